/*
 * Changes the machine state a driver package install depends on: the DevicePath INF search path,
 * the device-install signing policy, and the devices and published INFs bound to the package.
 * Before the signing policy is changed, the earlier value is kept in the package key;
 * restoreSigningPolicy puts it back and drops that record. runDevicePass finds USB devices whose
 * hardware ID matches, removes them along with their OEM INF when it is ours, optionally installs
 * the package's INFs, then asks the system to rescan. An OEM INF counts as ours only after its
 * file in the Windows inf folder is scanned and found to name one of the package's base names, and
 * device calls go through the devices() table.
 */
#include "DriverBinding.h"

#include <windows.h>
#include <setupapi.h>

#include "DeviceSeam.h"
#include "InfScan.h"
#include "InstallRecord.h"
#include "PackageKey.h"
#include "RegistryText.h"
#include "SearchPath.h"
#include "TextRules.h"

namespace tess::installer {

namespace {

constexpr char kCurrentVersionPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kPoliciesPath[] = "SOFTWARE\\Policies\\Microsoft\\Windows";
constexpr char kSigningSettingsPath[] = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings";
constexpr char kDeviceInstallPath[] = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceInstall";
// The package key's record of "AllSigningEqual" before the install.
constexpr char kSigningRecord[] = "AllSigningEqualBefore";
constexpr DWORD kSigningValueMax = 256;
constexpr char kClassKeyPath[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
// A search path longer than this is not one the system wrote; it is left alone.
constexpr DWORD kDevicePathMax = 64 * 1024;
constexpr size_t kMaxMatchedDevices = 64;

class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() {
    if (m_key) RegCloseKey(m_key);
  }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  // A failed open leaves m_key null through the comma expression, so the destructor closes
  // nothing.
  bool open(HKEY root, const char* path, REGSAM access) {
    return RegOpenKeyExA(root, path, 0, access, &m_key) == ERROR_SUCCESS || (m_key = nullptr, false);
  }
  bool create(HKEY root, const char* path) {
    return RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr) == ERROR_SUCCESS ||
           (m_key = nullptr, false);
  }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

struct DevicePath {
  DWORD type = REG_EXPAND_SZ;
  std::string text;
};

// "DevicePath" as a string value; any other type or size is refused, not edited.
std::optional<DevicePath> readDevicePath(HKEY key) {
  // The size limit and registryText reject a value that is too large or not text, and the callers
  // then leave DevicePath untouched.
  std::optional<RegValue> value = readRegValue(key, "DevicePath", kDevicePathMax);
  if (!value) return std::nullopt;
  std::optional<std::string> text = registryText(
      value->type, reinterpret_cast<const uint8_t*>(value->bytes.data()), value->bytes.size(), kDevicePathMax);
  if (!text) return std::nullopt;
  return DevicePath{value->type, *text};
}

bool writeDevicePath(HKEY key, DWORD type, const std::string& text) {
  // The size counts the terminating null.
  return RegSetValueExA(key, "DevicePath", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// A key with neither values nor subkeys is deleted.
void deleteKeyIfEmpty(const char* path) {
  DWORD subkeys = 0, values = 0;
  {
    // The inner block closes the key before it is deleted; a failed query, a value or a subkey
    // keeps the key.
    CRegKey key;
    if (!key.open(HKEY_LOCAL_MACHINE, path, KEY_READ)) return;
    if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys || values)
      return;
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
}

bool setAllSigningEqual(HKEY key, DWORD value) {
  return RegSetValueExA(key, "AllSigningEqual", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value) == ERROR_SUCCESS;
}

class CDevInfoSet {
 public:
  explicit CDevInfoSet(HDEVINFO set) : m_set(set) {}
  ~CDevInfoSet() {
    if (valid()) devices().destroyDeviceInfoList(m_set);
  }
  CDevInfoSet(const CDevInfoSet&) = delete;
  CDevInfoSet& operator=(const CDevInfoSet&) = delete;
  bool valid() const { return m_set && m_set != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return m_set; }

 private:
  HDEVINFO m_set;
};

// A string device property, whole; for a list, its first string.
std::optional<std::string> deviceText(HDEVINFO set, SP_DEVINFO_DATA* devInfo, DWORD property) {
  DWORD type = 0, required = 0;
  // The first call only learns the size; a size of zero or more than 64 KiB is refused.
  devices().getDeviceRegistryProperty(set, devInfo, property, &type, nullptr, 0, &required);
  if (required == 0 || required > 64 * 1024) return std::nullopt;
  std::string bytes(required, '\0');
  if (!devices().getDeviceRegistryProperty(set, devInfo, property, &type, reinterpret_cast<BYTE*>(&bytes[0]),
                                           required, &required) ||
      (type != REG_SZ && type != REG_MULTI_SZ))
    return std::nullopt;
  // Everything before the first null: a list "A\0B\0\0" gives "A".
  return bytes.substr(0, bytes.find('\0'));
}

std::string windowsFolder() {
  char path[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(path, sizeof path);
  // A count equal to or above the buffer size means the path did not fit; the empty result makes
  // callers give up.
  return (n > 0 && n < sizeof path) ? std::string(path, n) : std::string();
}

// The device's OEM INF file name from its class key's "InfPath", or nothing.
std::optional<std::string> oemInfOf(HDEVINFO set, SP_DEVINFO_DATA* devInfo) {
  // SPDRP_DRIVER gives the device's subkey below the Class key, which is appended to kClassKeyPath
  // to read its InfPath.
  std::optional<std::string> driverKey = deviceText(set, devInfo, SPDRP_DRIVER);
  if (!driverKey || driverKey->empty()) return std::nullopt;
  CRegKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, (kClassKeyPath + *driverKey).c_str(), KEY_READ)) return std::nullopt;
  std::optional<RegValue> value = readRegValue(key.get(), "InfPath", MAX_PATH);
  if (!value) return std::nullopt;
  return infPathText(value->type, reinterpret_cast<const uint8_t*>(value->bytes.data()), value->bytes.size());
}

// Opens the OEM INF and scans it; nothing when the file cannot be opened.
std::optional<bool> infNamesPackage(const std::string& infFile, const std::vector<std::string>& baseNames) {
  const std::string folder = windowsFolder();
  if (folder.empty()) return std::nullopt;
  HANDLE file = CreateFileA((folder + "\\inf\\" + infFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  CInfScanner scanner(baseNames);
  char chunk[4096];
  // Reads 4096-byte chunks until the scanner has found a match or the file ends; finish() runs in
  // either case.
  DWORD got = 0;
  while (!scanner.found() && ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) scanner.feed(chunk, got);
  scanner.finish();
  CloseHandle(file);
  return scanner.found();
}

struct MatchedDevice {
  SP_DEVINFO_DATA devInfo;
  std::string oemInf;  // empty: the OEM INF is not one of ours
};

}  // namespace

// An unchanged path is not written back; a changed one keeps the value's original type.
bool addToSearchPath(const std::string& folder) {
  CRegKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, kCurrentVersionPath, KEY_ALL_ACCESS)) return false;
  std::optional<DevicePath> current = readDevicePath(key.get());
  if (!current) return false;
  const std::string updated = searchPathWithFolder(current->text, folder);
  return updated == current->text || writeDevicePath(key.get(), current->type, updated);
}

bool removeFromSearchPath(const std::string& folder) {
  CRegKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, kCurrentVersionPath, KEY_ALL_ACCESS)) return false;
  std::optional<DevicePath> current = readDevicePath(key.get());
  if (!current) return false;
  std::optional<std::string> updated = searchPathWithoutFolder(current->text, upperAscii(folder));
  // When searchPathWithoutFolder gives no result, nothing is written and the call returns true; a
  // changed path is written as REG_EXPAND_SZ whatever the old type was.
  return !updated || writeDevicePath(key.get(), REG_EXPAND_SZ, *updated);
}

bool setSigningPolicy() {
  // The machine's own setting is recorded once, before any install changes it: a record
  // kept from an earlier install already holds it.
  if (!readPackageValue(kSigningRecord, kSigningValueMax)) {
    RegValue before;  // REG_NONE: the value did not exist
    CRegKey settings;
    if (settings.open(HKEY_LOCAL_MACHINE, kSigningSettingsPath, KEY_READ)) {
      DWORD type = REG_NONE, size = 0;
      // A size-only query first tells a missing value (ERROR_FILE_NOT_FOUND, recorded as REG_NONE)
      // apart from any other error, which stops the change.
      const LONG rc = RegQueryValueExA(settings.get(), "AllSigningEqual", nullptr, &type, nullptr, &size);
      if (rc == ERROR_SUCCESS) {
        std::optional<RegValue> value = readRegValue(settings.get(), "AllSigningEqual", kSigningValueMax);
        if (!value || value->type == REG_NONE) return false;  // not one we could put back
        before = *value;
      } else if (rc != ERROR_FILE_NOT_FOUND) {
        return false;
      }
    }
    // If the record cannot be written, the function returns before setting anything, so the policy
    // is not changed without a value to put back.
    if (!writePackageValue(kSigningRecord, before)) return false;
  }
  CRegKey policies, deviceInstall, settings;
  // The Policies key has to exist already; DeviceInstall and Settings are created or opened below
  // it, and AllSigningEqual is set to 1.
  return policies.open(HKEY_LOCAL_MACHINE, kPoliciesPath, KEY_ALL_ACCESS) &&
         deviceInstall.create(policies.get(), "DeviceInstall") && settings.create(deviceInstall.get(), "Settings") &&
         setAllSigningEqual(settings.get(), 1);
}

bool restoreSigningPolicy() {
  std::optional<RegValue> before = readPackageValue(kSigningRecord, kSigningValueMax);
  if (!before) return false;  // nothing recorded: the setting is left as it is
  // A recorded value goes back with its own type and bytes; the record is dropped only once that
  // write succeeds, so a failed restore can be tried again.
  if (before->type != REG_NONE) {
    CRegKey policies, deviceInstall, settings;
    if (!policies.open(HKEY_LOCAL_MACHINE, kPoliciesPath, KEY_ALL_ACCESS) ||
        !deviceInstall.create(policies.get(), "DeviceInstall") || !settings.create(deviceInstall.get(), "Settings") ||
        RegSetValueExA(settings.get(), "AllSigningEqual", 0, before->type,
                       reinterpret_cast<const BYTE*>(before->bytes.data()),
                       static_cast<DWORD>(before->bytes.size())) != ERROR_SUCCESS)
      return false;
    deletePackageValue(kSigningRecord);
    return true;
  }
  {
    // REG_NONE means there was no value before, so the one the install set is deleted.
    CRegKey settings;
    if (settings.open(HKEY_LOCAL_MACHINE, kSigningSettingsPath, KEY_ALL_ACCESS))
      RegDeleteValueA(settings.get(), "AllSigningEqual");
  }
  // The keys the install created go too, when nothing else lives in them.
  deleteKeyIfEmpty(kSigningSettingsPath);
  deleteKeyIfEmpty(kDeviceInstallPath);
  deletePackageValue(kSigningRecord);
  return true;
}

void removePublishedInfs(const std::vector<std::string>& names, const std::vector<InfRow>& infs) {
  std::vector<std::string> baseNames;
  // Base names are upper-cased once, here, for the scanner.
  for (const InfRow& row : infs) baseNames.push_back(upperAscii(row.baseName));
  // Only a file in the inf folder that still is one of our packages: the record is data
  // anyone with access to the key could have changed.
  for (const std::string& name : names)
    if (isBareInfName(name) && infNamesPackage(name, baseNames) == true)
      SetupUninstallOEMInfA(name.c_str(), SUOI_FORCEDELETE, nullptr);
}

bool runDevicePass(const DevicePassInput& input, DevicePassOutput* output) {
  std::vector<std::string> baseNames;
  for (const InfRow& row : input.infs) baseNames.push_back(upperAscii(row.baseName));

  // Devices of all classes whose enumerator is "USB".
  CDevInfoSet set(devices().getClassDevs(nullptr, "USB", nullptr, DIGCF_ALLCLASSES));
  if (!set.valid()) return false;

  std::vector<MatchedDevice> matched;
  // Stops at 64 matched devices or when the list runs out; any other enumeration error skips that
  // index.
  for (DWORD index = 0; matched.size() < kMaxMatchedDevices; ++index) {
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    if (!devices().enumDeviceInfo(set.get(), index, &devInfo)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    std::optional<std::string> hardwareId = deviceText(set.get(), &devInfo, SPDRP_HARDWAREID);
    if (!hardwareId) continue;
    // The ID is cut to MAX_PATH - 1 characters before it is normalised.
    std::optional<std::string> normalised = normaliseHardwareId(hardwareId->substr(0, MAX_PATH - 1));
    if (!normalised) continue;
    for (const std::string& id : input.hardwareIds) {
      if (!hardwareIdMatches(*normalised, id)) continue;
      std::optional<std::string> oemInf = oemInfOf(set.get(), &devInfo);
      // A device whose OEM INF cannot be found or read is not recorded and so is not removed; a
      // matching device is recorded once, as the inner loop ends at its first matching ID.
      if (!oemInf) break;
      std::optional<bool> ours = infNamesPackage(*oemInf, baseNames);
      if (!ours) break;
      // A matched device whose INF is not ours is recorded with an empty name, so the device is
      // removed but the INF stays.
      matched.push_back({devInfo, *ours ? *oemInf : std::string()});
      break;
    }
  }

  // All matched devices are removed, with their INFs, before any INF is installed, and only then
  // is the tree rescanned.
  for (MatchedDevice& device : matched) {
    devices().callClassInstaller(DIF_REMOVE, set.get(), &device.devInfo);
    if (!device.oemInf.empty()) SetupUninstallOEMInfA(device.oemInf.c_str(), SUOI_FORCEDELETE, nullptr);
  }

  if (input.install) {
    for (const InfRow& row : input.infs) {
      if (installsInf(row.baseName, input.atThreshold)) {
        std::string published = installInf(input.systemClass, row.baseName, row.path);
        // Only a non-empty published name goes into the output list, once.
        if (!published.empty() && output) addOnce(&output->published, published);
      }
      // A 100 ms pause follows every row, installed or not.
      Sleep(100);
    }
  }

  DEVINST root = 0;
  // A null device ID locates the root devnode; reenumerating from it asks Plug and Play to find
  // devices again.
  if (devices().locateDevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS)
    devices().reenumerateDevNode(root, CM_REENUMERATE_NORMAL);
  return true;
}

std::string installInf(int systemClass, const std::string& baseName, const std::string& infPath) {
  // Only classes 2 to 11 install; any other class gets an empty name and nothing is touched.
  if (systemClass < 2 || systemClass > 11) return std::string();
  HINF inf = SetupOpenInfFileA(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (inf != INVALID_HANDLE_VALUE) {
    HSPFILEQ queue = SetupOpenFileQueue();
    if (queue != INVALID_HANDLE_VALUE) {
      // Copies the files of the INF section named by the base name, replacing only older ones;
      // this step's outcome does not change the result, and the INF is published below in any
      // case.
      if (SetupInstallFilesFromInfSectionA(inf, nullptr, queue, baseName.c_str(), nullptr, SP_COPY_FORCE_NEWER)) {
        PVOID context = SetupInitDefaultQueueCallback(nullptr);
        if (context) {
          SetupCommitFileQueueA(nullptr, queue, SetupDefaultQueueCallbackA, context);
          Sleep(1500);
          SetupTermDefaultQueueCallback(context);
        }
      }
      SetupCloseFileQueue(queue);
    }
    SetupCloseInfFile(inf);
  }
  char published[MAX_PATH] = {};
  char* component = nullptr;
  // component points at the file-name part of the published path, which is what is returned; on
  // failure the result is empty.
  if (!SetupCopyOEMInfA(infPath.c_str(), nullptr, SPOST_PATH, 0, published, sizeof published, nullptr, &component) ||
      !component)
    return std::string();
  return component;
}

}  // namespace tess::installer
