/*
 * Test helpers that prepare a Wine machine for a co-installer run and inspect what it leaves
 * behind. They set the reported Windows version, write and read package values under
 * HKEY_LOCAL_MACHINE, and fill the package folder from build-time paths. runInstaller points the
 * installer's virtual USB device at a tree file and a log file through environment variables. It
 * then waits for the installer and its helper tools to end before returning the log, so checks see
 * finished work. Later checks can list or delete the INF files left in the Windows inf folder.
 */
#include "WineCase.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace coinst {

namespace {

constexpr char kNtVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Opens the key, or creates it if missing, with full access. It returns null on failure so callers
// skip the write, and the caller must close any handle it returns.
HKEY createKey(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// GetTempPathA's result ends in a backslash, so the name is appended directly. If the call fails,
// dir stays empty and only the bare name is returned.
std::string tempPath(const char* name) {
  char dir[MAX_PATH] = {};
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name;
}

// An existing target is overwritten. A failure is only printed, so the test goes on and fails
// later on the missing file.
void copyInto(const std::string& from, const std::string& to) {
  if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) std::fprintf(stderr, "copy %s -> %s failed\n", from.c_str(), to.c_str());
}

// Traced: "/opt/x.dll" becomes "Z:\opt\x.dll".
std::string unixToWine(const char* unixPath) {
  std::string p = std::string("Z:") + unixPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Trailing carriage returns are dropped so CRLF log lines compare equal to plain strings. A
// missing file yields an empty list.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// CurrentBuildNumber and CurrentBuild get the same decimal text, for example 7601 gives "7601".
// CSDVersion is emptied so no service pack is reported.
void setWindowsVersion(const char* version, DWORD build) {
  HKEY wine = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine", 0, KEY_ALL_ACCESS, &wine) == ERROR_SUCCESS) {
    RegDeleteValueA(wine, "Version");  // a named version would hide the values below
    RegCloseKey(wine);
  }
  const std::string buildText = std::to_string(build);
  setText(kNtVersionKey, "CurrentVersion", version);
  setText(kNtVersionKey, "CurrentBuildNumber", buildText);
  setText(kNtVersionKey, "CurrentBuild", buildText);
  setText(kNtVersionKey, "CSDVersion", "");
}

// The service pack string must be written after setWindowsVersion, which empties it.
void restoreWindowsVersion() {
  setWindowsVersion("6.1", 7601);
  setText(kNtVersionKey, "CSDVersion", "Service Pack 1");
}

void setText(const char* key, const char* name, const std::string& value, DWORD type) {
  HKEY k = createKey(HKEY_LOCAL_MACHINE, key);
  if (!k) return;
  // The size counts the terminating null, so "6.1" is stored as 4 bytes.
  RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

void setDword(const char* key, const char* name, DWORD value) {
  HKEY k = createKey(HKEY_LOCAL_MACHINE, key);
  if (!k) return;
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

void deleteValue(const char* key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, name);
  RegCloseKey(k);
}

// Removes the key with all its subkeys. Errors, such as a missing key, are ignored.
void deleteTree(const char* key) { RegDeleteTreeA(HKEY_LOCAL_MACHINE, key); }

void ensureKey(const char* key) {
  if (HKEY k = createKey(HKEY_LOCAL_MACHINE, key)) RegCloseKey(k);
}

bool keyExists(const char* key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::optional<std::string> readText(const char* key, const char* name) {
  char data[4096] = {};
  // One byte of the zeroed buffer is held back, so the result stays terminated even if the stored
  // value lacks a null. Values longer than this buffer, or of another type, read as absent.
  DWORD size = sizeof data - 1;
  // RRF_NOEXPAND returns expandable strings exactly as stored.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, data,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(data);
}

std::optional<DWORD> readDword(const char* key, const char* name) {
  DWORD data = 0, size = sizeof data;
  // A missing value, or one that is not a DWORD, gives nullopt.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return data;
}

void makePackageFolder() {
  const std::string root = kPackageFolder;
  // CreateDirectoryA makes no parents, so C:\coinst comes first. Folders that already exist make
  // the calls fail harmlessly.
  CreateDirectoryA("C:\\coinst", nullptr);
  // The empty entry creates root itself. The other names are appended directly, so root must end
  // in a backslash.
  for (const char* sub : {"", "x64", "Driver", "DriverXP"}) CreateDirectoryA((root + sub).c_str(), nullptr);
  const std::string dll = unixToWine(COINST_ASIO_DLL);
  // One built DLL is copied under both names, into root and into x64.
  for (const char* name : {kAsioDll, kAsioWDll}) {
    copyInto(dll, root + name);
    copyInto(dll, root + "x64\\" + name);
  }
  // Each of the two driver folders receives the .inf and .cat of both packages.
  for (const char* folder : {"Driver\\", "DriverXP\\"})
    for (const char* base : {"TessUAD2", "TUad2iAP"}) {
      copyInto(unixToWine(COINST_INF_DIR) + "\\" + base + ".inf", root + folder + base + ".inf");
      copyInto(unixToWine(COINST_CAT_DIR) + "\\" + base + ".cat", root + folder + base + ".cat");
    }
}

void writePackageKey(const char* key, DWORD flags) {
  setText(key, "InstallPath", kPackageFolder);
  setDword(key, "CoInstallFlags", flags);
  setText(key, "AsioDllFileName", kAsioDll);
  setText(key, "AsioWDllFileName", kAsioWDll);
  setText(key, "AcplExecFileName", "TessalineUsbAudioDevice2ACPLUI.exe");
  setText(key, "AutoRunRegKeyName", "Tessaline USB 2 Control Panel");
}

void clearPackageKeys() {
  deleteTree(kPackageKey);
  deleteTree(kWow32Key);
}

// The condition is tested before the timeout, so even a zero timeout tries once. The unsigned tick
// difference stays right when GetTickCount wraps.
bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(100);
  }
}

bool waitForToolsToEnd(DWORD timeoutMs) {
  auto anyToolRuns = [] {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot counts as no tool running, so the wait ends at once.
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL ok = Process32First(snapshot, &entry); ok && !found; ok = Process32Next(snapshot, &entry))
      for (const char* tool : {"regsvr32.exe", "cmd.exe", "certmgr.exe"})
        if (_stricmp(entry.szExeFile, tool) == 0) found = true;
    CloseHandle(snapshot);
    return found;
  };
  return waitFor([&] { return !anyToolRuns(); }, timeoutMs);
}

RunResult runInstaller(const RunOptions& options) {
  RunResult result;
  const std::string treePath = tempPath("coinst-usbtree.txt");
  const std::string logPath = tempPath("coinst-usblog.txt");
  // Old log and tree files are deleted first, so a failed run cannot show data from the previous
  // one.
  DeleteFileA(logPath.c_str());
  DeleteFileA(treePath.c_str());
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_DEVICE", "1");
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_USB_LOG", logPath.c_str());
  // Each tree entry is written as one newline-terminated line.
  if (!options.usbTree.empty()) {
    std::string text;
    for (const std::string& line : options.usbTree) text += line + "\n";
    writeFile(treePath, text);
  }
  // With no tree file the face presents no device: an empty tree.
  if (options.usbTree.empty()) writeFile(treePath, "");
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_USB_TREE", treePath.c_str());

  // The path is quoted so spaces cannot split it. CreateProcessA may write into the command line,
  // hence the mutable buffer instead of c_str.
  std::string commandLine = "\"" + unixToWine(COINST_EXE) + "\"";
  if (!options.arguments.empty()) commandLine += " " + options.arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Wine now and then refuses a process start right after the tools of the last run
  // ended: one more try, and the reason is shown when that fails too.
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    if (attempt) Sleep(500);
    started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process) != FALSE;
    if (!started) std::printf("starting the co-installer failed (error %lu)\n", GetLastError());
  }
  // When the process never started, the default result is returned and no log is read.
  if (!started) return result;
  CloseHandle(process.hThread);

  const DWORD start = GetTickCount();
  while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
    // After 180 seconds the installer is killed with exit code 99, so that code can also mean a
    // timeout.
    if (GetTickCount() - start > 180000) {
      TerminateProcess(process.hProcess, 99);
      break;
    }
    // Each 100 ms poll looks for the restart dialog by title and posts a click from the control
    // given by answerRestart. A zero answer leaves the dialog alone and restartQuestionSeen false.
    // The click is posted again on each poll while the dialog stays open.
    HWND question = FindWindowA(nullptr, "System restart required");
    if (question && options.answerRestart) {
      result.restartQuestionSeen = true;
      PostMessageA(question, WM_COMMAND, MAKEWPARAM(options.answerRestart, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(question, options.answerRestart)));
    }
  }
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hProcess);
  // The log is read only after regsvr32, cmd and certmgr have ended.
  waitForToolsToEnd();
  result.usbLog = readLines(logPath);
  return result;
}

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void writeFile(const std::string& path, const std::string& content) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(f);
}

std::string windowsFolder() {
  char path[MAX_PATH] = {};
  GetWindowsDirectoryA(path, sizeof path);
  return path;
}

std::string systemFolder() {
  char path[MAX_PATH] = {};
  GetSystemDirectoryA(path, sizeof path);
  return path;
}

namespace {

struct InfFile {
  FILETIME created;
  std::string name;
  std::string text;
};

// Loads every .inf in the Windows inf folder and sorts them by creation time, oldest first.
// installedPackageInfs therefore lists packages in install order.
std::vector<InfFile> infFiles() {
  std::vector<InfFile> found;
  const std::string folder = windowsFolder() + "\\inf\\";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "*.inf").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    std::ifstream in(folder + data.cFileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    found.push_back({data.ftCreationTime, data.cFileName, text.str()});
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(found.begin(), found.end(),
            [](const InfFile& a, const InfFile& b) { return CompareFileTime(&a.created, &b.created) < 0; });
  return found;
}

const char* packageOf(const InfFile& inf) {
  // A file belongs to a package when its text holds that package's section header, for example
  // "[TessUAD2]". TessUAD2 is tested first.
  for (const char* base : {"TessUAD2", "TUad2iAP"})
    if (inf.text.find(std::string("[") + base + "]") != std::string::npos) return base;
  return nullptr;
}

}  // namespace

std::vector<std::string> installedPackageInfs() {
  std::vector<std::string> bases;
  for (const InfFile& inf : infFiles())
    if (const char* base = packageOf(inf)) bases.push_back(base);
  return bases;
}

void removeInstalledInfs() {
  for (const InfFile& inf : infFiles()) {
    // Package INFs, and any file whose name starts with "oem" in any case, are deleted.
    if (!packageOf(inf) && _strnicmp(inf.name.c_str(), "oem", 3) != 0) continue;
    const std::string path = windowsFolder() + "\\inf\\" + inf.name;
    DeleteFileA(path.c_str());
    // The matching .pnf is found by swapping the last three characters, so "oem3.inf" also removes
    // "oem3.pnf".
    DeleteFileA((path.substr(0, path.size() - 3) + "pnf").c_str());
  }
}

}  // namespace coinst
