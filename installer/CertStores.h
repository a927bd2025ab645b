// The package certificate in the local machine's system stores, read and removed here
// directly (adding it is the certificate tool's job).
#pragma once

#include <optional>
#include <string>

namespace tess::installer {

// Whether the store holds this certificate (DER); nothing when the store or the
// certificate cannot be read.
std::optional<bool> machineStoreHolds(const char* store, const std::string& der);
// Deletes the certificate from the store; true also when it was not there.
bool removeFromMachineStore(const char* store, const std::string& der);

}  // namespace tess::installer
