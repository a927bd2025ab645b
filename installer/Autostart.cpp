/*
 * Starts a program at logon in one of two ways, and undoes both. The task route enters COM on the
 * calling thread, connects to the local Task Scheduler and takes its root folder. It then
 * registers the XML from logonTaskXml under the task name for the Users group as a group logon,
 * replacing any task of that name. The Run route writes the program's quoted path as an HKLM Run
 * value. Deleting a task that does not exist counts as success, and deleting the Run value ignores
 * every failure.
 */
#include "Autostart.h"

#include <windows.h>
#include <taskschd.h>

#include "InstallRecord.h"


namespace tess::installer {

namespace {

constexpr char kRunKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// BUILTIN\Users: the task runs for whoever logs on interactively, elevated where that
// user is an administrator.
const wchar_t kUsersGroupSid[] = L"S-1-5-32-545";

// Holds one interface reference and releases it on destruction; out() hands its slot to a COM call
// that fills it.
template <typename T>
class CCom {
 public:
  CCom() = default;
  ~CCom() {
    if (m_p) m_p->Release();
  }
  CCom(const CCom&) = delete;
  CCom& operator=(const CCom&) = delete;
  T** out() { return &m_p; }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

// The text is copied with its exact length; a failed allocation leaves null, which valid()
// reports.
class CBstr {
 public:
  explicit CBstr(const std::wstring& text) : m_b(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~CBstr() { SysFreeString(m_b); }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  operator BSTR() const { return m_b; }
  bool valid() const { return m_b != nullptr; }

 private:
  BSTR m_b;
};

// Converts from the ANSI code page, asking for the size first; empty input or a failed conversion
// gives an empty string.
std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// COM for this thread for as long as the object lives; a thread already in another
// apartment keeps it.
class CComScope {
 public:
  CComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~CComScope() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CComScope(const CComScope&) = delete;
  CComScope& operator=(const CComScope&) = delete;
  // RPC_E_CHANGED_MODE means the thread is already in another apartment: COM is usable, but the
  // destructor sees a failed code and does not uninitialise what this object did not start.
  bool ok() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }

 private:
  HRESULT m_hr;
};

// The root task folder of the local scheduler.
bool rootFolder(ITaskService** service, ITaskFolder** folder) {
  if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                              reinterpret_cast<void**>(service))))
    return false;
  VARIANT empty;
  VariantInit(&empty);
  CBstr root(L"\\");
  // Empty VARIANTs connect to the local machine as the current user; service is already filled
  // when a later step fails, and the caller's holders release it.
  return SUCCEEDED((*service)->Connect(empty, empty, empty, empty)) && root.valid() &&
         SUCCEEDED((*service)->GetFolder(root, folder));
}

}  // namespace

bool hasUac(int systemClass) { return systemClass >= 2 && systemClass <= 11; }

bool registerLogonTask(const std::string& name, const std::string& program) {
  CComScope com;
  if (!com.ok()) return false;
  CCom<ITaskService> service;
  CCom<ITaskFolder> folder;
  if (!rootFolder(service.out(), folder.out())) return false;
  const std::wstring wideProgram = wide(program);
  const size_t slash = wideProgram.find_last_of(L'\\');
  // The text before the last backslash: "C:\Tess\panel.exe" gives "C:\Tess", and a bare file name
  // gives an empty folder.
  const std::wstring programFolder = slash == std::wstring::npos ? std::wstring() : wideProgram.substr(0, slash);
  CBstr taskName(wide(name)), xml(logonTaskXml(wideProgram, programFolder)), group(kUsersGroupSid);
  if (!taskName.valid() || !xml.valid() || !group.valid()) return false;
  VARIANT user, empty;
  VariantInit(&empty);
  VariantInit(&user);
  user.vt = VT_BSTR;
  // The VARIANT only borrows the group string; group still owns and frees it, so user is never
  // cleared.
  user.bstrVal = group;
  CCom<IRegisteredTask> registered;
  return SUCCEEDED(folder->RegisterTask(taskName, xml, TASK_CREATE_OR_UPDATE, user, empty, TASK_LOGON_GROUP, empty,
                                        registered.out()));
}

bool deleteLogonTask(const std::string& name) {
  CComScope com;
  if (!com.ok()) return false;
  CCom<ITaskService> service;
  CCom<ITaskFolder> folder;
  if (!rootFolder(service.out(), folder.out())) return false;
  CBstr taskName(wide(name));
  if (!taskName.valid()) return false;
  const HRESULT hr = folder->DeleteTask(taskName, 0);
  return SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

bool setRunValue(const std::string& name, const std::string& program) {
  HKEY run = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKeyPath, 0, KEY_SET_VALUE, &run) != ERROR_SUCCESS) return false;
  // Quoted: a path with spaces is otherwise read up to its first space.
  const std::string command = "\"" + program + "\"";
  const bool ok = RegSetValueExA(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(run);
  return ok;
}

void deleteRunValue(const std::string& name) {
  HKEY run = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKeyPath, 0, KEY_SET_VALUE, &run) != ERROR_SUCCESS) return;
  RegDeleteValueA(run, name.c_str());
  RegCloseKey(run);
}

}  // namespace tess::installer
