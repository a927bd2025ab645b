// Loading the system's own DLLs. A bare name would let a DLL of that name in the host's
// folder (or the current one) be loaded into every host and into the elevated panel: the
// system's DLLs are loaded by their full path in the system folder only.
#pragma once

#include <windows.h>

namespace tess {

// The DLL `name` (a file name such as L"avrt.dll") from the system folder; null when it is
// not there (GetLastError tells why). Release it with FreeLibrary.
HMODULE loadSystemLibrary(const wchar_t* name);

}  // namespace tess
