// The device-facing half of the co-installer: the driver search path, the signing
// policy, and the device pass that removes matching devices with their OEM packages,
// pre-installs the package INFs and re-enumerates. Results are informative only: the
// flow ignores them.
#pragma once

#include <string>
#include <vector>

#include "PackageLists.h"

namespace tess::installer {

bool addToSearchPath(const std::string& folder);
bool removeFromSearchPath(const std::string& folder);
// Records "AllSigningEqual" in the package key unless a record is there already, then
// sets it to 1; false, changing nothing, when the present value cannot be recorded.
bool setSigningPolicy();
// Puts the recorded value back, or deletes the value (and the policy keys left empty)
// when there was none, and drops the record; without a record nothing changes.
bool restoreSigningPolicy();

struct DevicePassInput {
  int systemClass = 0;
  bool install = false;
  bool atThreshold = false;
  std::vector<std::string> hardwareIds;
  std::vector<InfRow> infs;
};
struct DevicePassOutput {
  std::vector<std::string> published;  // OEM INF names the system gave the package INFs
};
bool runDevicePass(const DevicePassInput& input, DevicePassOutput* output);

// Removes the driver packages published under these names, each only while its file
// still names one of the packages of the INF table.
void removePublishedInfs(const std::vector<std::string>& names, const std::vector<InfRow>& infs);

// Pre-installs one INF (classes 2 to 11 only): its base-name section's files, then the
// INF into the system's OEM driver store. Returns the published name, or "".
std::string installInf(int systemClass, const std::string& baseName, const std::string& infPath);

}  // namespace tess::installer
