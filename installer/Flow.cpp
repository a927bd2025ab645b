/*
 * Reads the package folder and step flags from the package key, trying the package view and then
 * the 32-bit view, classifies the system, then runs the steps the flags select in a fixed order:
 * certificate trust, driver binding, ASIO DLL registration, autostart, file cleanup and an
 * optional restart question. Install and removal share these steps, and the command-line mode
 * decides whether each step adds or takes back. Install records what it added (trusted stores,
 * published INF names) as lists in the package key, so removal undoes only those. A missing
 * folder, flags, system class or required name ends the flow before any step runs, and a finished
 * flow always writes its completion status.
 */
#include "Flow.h"

#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

#include "Autostart.h"
#include "CertStores.h"
#include "DeviceSeam.h"
#include "DeviceTable.h"
#include "DriverBinding.h"
#include "InstallRecord.h"
#include "PackageKey.h"
#include "PackageLists.h"
#include "Resources.h"
#include "SystemClass.h"
#include "TessConstants.h"
#include "TextRules.h"
#include "ToolLauncher.h"

namespace tess::installer {

namespace {

// What the install records in the package key for its removal.
constexpr char kTrustRecord[] = "CertificateAddedTo";
constexpr char kPublishedRecord[] = "PublishedInfs";
constexpr const char* kTrustStores[] = {"Root", "TrustedPublisher"};
constexpr char kSessionManagerPath[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Read cap for PendingFileRenameOperations; restartNeeded passes it to readRegValue.
constexpr DWORD kPendingRenamesMax = 1024 * 1024;
constexpr char kCertificateFile[] = "NewCert.cer";
constexpr char kCertToolFile[] = "CertMgr.EXE";
constexpr char kRestartTitle[] = "System restart required";
constexpr char kRestartText[] =
    "If you want to complete the installation of this software package, "
    "you have to restart the system!\n"
    "Please click button \"Yes\" to restart the system right now.\n"
    "If you want to restart the system later, please click button \"No\".\n";
constexpr char kRestartMessage[] = "System will be restarted!";

// The package key's value, else the 32-bit view's when the value is mandatory.
// Nothing means: mandatory and in neither view.
std::optional<std::string> readName(const char* name, bool mandatory, bool* missing) {
  // The 32-bit view is read only for mandatory names, so an optional name missing from the package
  // view returns nothing without setting missing.
  std::optional<std::string> value = readPackageText(KeyView::Package, name);
  if (!value && mandatory) {
    value = readPackageText(KeyView::Wow32, name);
    if (!value) *missing = true;
  }
  return value;
}

// An embedded resource's bytes; empty when it cannot be found.
std::string resourceBytes(int id) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // A resource that is found but cannot be locked or has no bytes gives an empty string, the same
  // as one that is not found.
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!data || size == 0) return std::string();
  return std::string(static_cast<const char*>(data), size);
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
  // Empty bytes fail before any file is created, so a missing resource makes trustCertificate fail
  // instead of leaving an empty certificate or tool behind.
  if (bytes.empty()) return false;
  // CREATE_ALWAYS overwrites a file left by an earlier run; share mode 0 keeps other openers out
  // while the file is written.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  // The handle is closed even after a failed write, and true needs both the write and the close to
  // succeed.
  return CloseHandle(file) && ok;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string systemFolder() {
  char path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(path, sizeof path);
  // A return of 0 means failure and one of MAX_PATH or more is the size the buffer would need;
  // both give "".
  return (n > 0 && n < sizeof path) ? std::string(path, n) : std::string();
}

// Deletes a file now, or at the next restart when it is in use.
void deleteFileNowOrAtRestart(const std::string& path) {
  // A missing file counts as deleted. Any other failure, such as a file in use, schedules the
  // delete for restart, which adds a PendingFileRenameOperations entry that restartNeeded later
  // sees.
  if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
  MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The files a wildcard pattern names in its folder (no subfolders); none is not an error.
void deleteMatching(const std::string& pattern) {
  const size_t slash = pattern.find_last_of('\\');
  // FindFirstFileA returns bare names, so the folder part with its backslash is kept to rebuild
  // full paths, e.g. "C:\Pkg\drv\*.pnf" gives "C:\Pkg\drv\".
  const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) deleteFileNowOrAtRestart(folder + found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

// Certificate trust: false ends the flow (a file that cannot be written, or class 12).
// The stores the certificate was not in before are recorded, so removal takes it out of
// those and only those.
bool trustCertificate(const std::string& packageFolder, const SystemClass& system) {
  const std::string der = resourceBytes(IDR_PACKAGE_CERTIFICATE);
  const std::string certificate = packageFolder + kCertificateFile;
  const std::string tool = packageFolder + kCertToolFile;
  if (!writeFileBytes(certificate, der)) return false;
  if (!writeFileBytes(tool, resourceBytes(system.x86 ? IDR_CERT_TOOL_X86 : IDR_CERT_TOOL_X64))) return false;
  // Only classes 0 to 11 go on. The two files are already written at this point.
  if (system.systemClass < 0 || system.systemClass > 11) return false;
  // Stores recorded by an earlier install stay on the list, e.g. a reinstall finds Root already
  // holding the certificate, skips recording it and still keeps Root from the first install.
  std::vector<std::string> added = readPackageList(kTrustRecord);
  for (const char* store : kTrustStores) {
    const std::optional<bool> before = machineStoreHolds(store, der);
    const ToolRun run = runTool(system.systemClass, tool, "-add " + quoted(certificate) + " -s -r localmachine " + store);
    // A store is recorded only when it is known not to have held the certificate (nullopt is not
    // false), the tool exited 0 and the store now holds it.
    if (before == false && run.exitCode == 0u && machineStoreHolds(store, der) == true) addOnce(&added, store);
  }
  writePackageList(kTrustRecord, added);
  return true;
}

// Removal: the certificate leaves the stores this install put it in.
void untrustCertificate() {
  const std::string der = resourceBytes(IDR_PACKAGE_CERTIFICATE);
  // Stores are matched case-insensitively against kTrustStores, so a record entry that names
  // neither store is ignored. The record is deleted in every case.
  for (const std::string& recorded : readPackageList(kTrustRecord))
    for (const char* store : kTrustStores)
      if (upperAscii(recorded) == upperAscii(store)) removeFromMachineStore(store, der);
  deletePackageValue(kTrustRecord);
}

void bindDrivers(Mode mode, const std::string& folder, const SystemClass& system, bool atThreshold,
                 const std::vector<PackageRow>& mainList, const std::vector<PackageRow>& secondList) {
  // The search path and signing policy change before the device pass, so the pre-install runs
  // under the new policy. The folder is added only below the threshold but removed in every
  // removal.
  if (mode == Mode::Removal) {
    removeFromSearchPath(folder);
    restoreSigningPolicy();
  } else {
    if (!atThreshold) addToSearchPath(folder);
    setSigningPolicy();
  }
  std::vector<PackageRow> rows = mainList;
  // Both lists are merged, so the hardware IDs and the INF table cover every supported device.
  rows.insert(rows.end(), secondList.begin(), secondList.end());
  DevicePassInput pass;
  pass.systemClass = system.systemClass;
  pass.install = mode == Mode::Install;
  pass.atThreshold = atThreshold;
  for (const PackageRow& row : rows) pass.hardwareIds.push_back(row.hardwareId);
  pass.infs = infTable(rows, folder);
  DevicePassOutput output;
  // The result is not checked. Only output.published is used, and only on install.
  runDevicePass(pass, &output);
  // Packages the system staged stay until removed by name: no device may ever take them.
  std::vector<std::string> published = readPackageList(kPublishedRecord);
  if (mode == Mode::Removal) {
    removePublishedInfs(published, pass.infs);
    deletePackageValue(kPublishedRecord);
  } else {
    // addOnce merges the new names into the earlier record, so a reinstall does not list a package
    // twice.
    for (const std::string& name : output.published) addOnce(&published, name);
    writePackageList(kPublishedRecord, published);
  }
}

// The installing account's driver settings ("BufferSize", "ASIOCPL", ...), which the
// driver's unregistration deletes: a reinstall puts them back after registering.
class UserSettingsKept {
 public:
  // The snapshot is taken at construction, so the object must exist before regsvr32 unregisters
  // the driver.
  UserSettingsKept() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, settingsPath().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = sizeof name;
      // The loop ends when RegEnumValueA fails for any reason, including no more values or a name
      // too long for the 256-byte buffer.
      if (RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // Values that readRegValue does not return within kSettingMaxBytes are left out of the
      // snapshot.
      if (std::optional<RegValue> value = readRegValue(key, name, kSettingMaxBytes))
        m_values.emplace_back(name, std::move(*value));
    }
    RegCloseKey(key);
  }
  void restore() const {
    // With nothing captured, the key is not recreated.
    if (m_values.empty()) return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, settingsPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return;
    for (const auto& [name, value] : m_values)
      RegSetValueExA(key, name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                     static_cast<DWORD>(value.bytes.size()));
    RegCloseKey(key);
  }

 private:
  static constexpr DWORD kSettingMaxBytes = 64 * 1024;
  static std::string settingsPath() { return std::string(kAsioKeyPath) + "\\" + kDriverName; }
  std::vector<std::pair<std::string, RegValue>> m_values;
};

// Each registration makes a new class id, so the last one is taken away first: a
// reinstall leaves one class key, not one per install.
void registerDll(Mode mode, int systemClass, const std::string& path) {
  const std::string regsvr32 = systemTool("regsvr32.exe");
  // Unregistration runs on install too. The registry values it deletes are the ones
  // UserSettingsKept puts back.
  runTool(systemClass, regsvr32, "/u /s " + quoted(path));
  if (mode == Mode::Install) runTool(systemClass, regsvr32, "/s " + quoted(path));
}

void setAutostart(Mode mode, int systemClass, const std::string& name, const std::string& program) {
  if (mode == Mode::Removal) {
    // Removal deletes both forms, whichever one the install used.
    deleteLogonTask(name);
    deleteRunValue(name);
  } else if (hasUac(systemClass)) {
    // A Run value from an earlier install would be blocked at logon anyway.
    if (registerLogonTask(name, program)) deleteRunValue(name);
  } else {
    setRunValue(name, program);
  }
}

// A restart is needed when a file of the package or a driver file waits for it.
bool restartNeeded(const std::string& packageFolder) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::optional<RegValue> pending = readRegValue(key, "PendingFileRenameOperations", kPendingRenamesMax);
  RegCloseKey(key);
  // Pending renames that are absent or not REG_MULTI_SZ mean no restart is needed.
  if (!pending || pending->type != REG_MULTI_SZ) return false;
  return pendingRenamesTouch(multiStrings(pending->bytes), {packageFolder, systemFolder() + "\\drivers"});
}

// Turns the shutdown privilege on or off; false when the token refuses.
bool setShutdownPrivilege(bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  bool ok = LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
            GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return ok;
}

void askForRestart() {
  const int answer = MessageBoxA(nullptr, kRestartText, kRestartTitle, MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL);
  if (answer == IDNO) return;
  if (!setShutdownPrivilege(true)) return;
  std::string message = kRestartMessage;
  // The message is copied into a mutable string because the call takes a non-const buffer.
  devices().initiateShutdown(nullptr, &message[0], 5, FALSE, TRUE);
  // The privilege is turned back off only after a shutdown was requested, since a failed enable
  // returns earlier.
  setShutdownPrivilege(false);
}

}  // namespace

void runFlow(const std::string& commandLine) {
  std::optional<std::string> packageFolder = readPackageText(KeyView::Package, "InstallPath");
  if (!packageFolder) packageFolder = readPackageText(KeyView::Wow32, "InstallPath");
  if (!packageFolder) return;
  std::optional<DWORD> storedFlags = readPackageDword(KeyView::Package, "CoInstallFlags");
  if (!storedFlags) storedFlags = readPackageDword(KeyView::Wow32, "CoInstallFlags");
  if (!storedFlags) return;
  // Only the low eight bits carry step flags.
  const unsigned flags = *storedFlags & 0xFF;

  const SystemClass system = querySystemClass();
  if (!system.ok) return;
  const bool atThreshold = isWin10Creators(system);

  const std::vector<PackageRow> mainList = mainPackageList(kSupportedDevices);
  const std::vector<PackageRow> secondList = secondPackageList(kSupportedDevices);

  bool missing = false;
  // All three names are read before missing is checked, so any required name that is absent stops
  // the flow. The panel program is required for autostart or when kStepNeedsPanelName is set.
  const std::optional<std::string> asioDll =
      readName(atThreshold ? "AsioWDllFileName" : "AsioDllFileName", flags & kStepAsioDll, &missing);
  const std::optional<std::string> panelProgram =
      readName("AcplExecFileName", flags & (kStepAutostart | kStepNeedsPanelName), &missing);
  const std::optional<std::string> autorunName = readName("AutoRunRegKeyName", flags & kStepAutostart, &missing);
  if (missing) return;

  const Mode mode = modeFromCommandLine(commandLine);
  const std::string& folder = *packageFolder;
  const std::string drivers = driverFolder(folder, system.systemClass);

  if (flags & kStepCertificate) {
    // Only install can end the flow here. Removal always takes the certificate out of its recorded
    // stores.
    if (mode == Mode::Install && !trustCertificate(folder, system)) return;
    if (mode == Mode::Removal) untrustCertificate();
  }

  if (flags & (kStepDrivers | kStepDriversToo))
    bindDrivers(mode, drivers, system, atThreshold, mainList, secondList);

  if (flags & kStepAsioDll) {
    // On 64-bit systems the x64 copy is registered or unregistered as well, and the snapshot taken
    // before both runs is restored once after them.
    const UserSettingsKept settings;
    registerDll(mode, system.systemClass, folder + *asioDll);
    if (!system.x86) registerDll(mode, system.systemClass, folder + "x64\\" + *asioDll);
    if (mode == Mode::Install) settings.restore();
  }

  if (flags & kStepAutostart) setAutostart(mode, system.systemClass, *autorunName, folder + *panelProgram);

  if (mode == Mode::Removal) {
    // Removal deletes the driver folder's .pnf and Inf* files and each listed driver file in the
    // system drivers folder, each now or at restart.
    deleteMatching(drivers + "\\*.pnf");
    deleteMatching(drivers + "\\Inf*.*");
    const std::string systemDrivers = systemFolder() + "\\drivers\\";
    for (const std::vector<PackageRow>* list : {&mainList, &secondList})
      for (const PackageRow& row : *list) deleteFileNowOrAtRestart(systemDrivers + row.driverFile);
  } else if (flags & kStepCertificate) {
    // Install deletes the certificate and tool that trustCertificate wrote. A file still in use is
    // deleted at restart, which then makes restartNeeded return true.
    deleteFileNowOrAtRestart(folder + kCertToolFile);
    deleteFileNowOrAtRestart(folder + kCertificateFile);
  }

  if (mode == Mode::Install && (flags & kStepRestartQuestion) && restartNeeded(folder)) askForRestart();

  // Written in both modes, after every step that ran.
  writeCompletionStatus();
}

}  // namespace tess::installer
