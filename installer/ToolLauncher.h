// Starting the tools the flow uses (the system's registration tool, the certificate tool)
// without any window, and waiting for them: the flow's next step often depends on the
// last one having finished (unregister before register, files deleted after the DLLs are
// unregistered). Class 12 starts nothing.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tess::installer {

// How long a tool may run before the flow goes on without it.
inline constexpr DWORD kToolTimeoutMs = 60000;

struct ToolRun {
  bool started = false;           // false on class 12 or when the process could not start
  std::optional<DWORD> exitCode;  // nothing when it was still running at the time limit
};

// Runs "program" (a full path) with "parameters", hidden, and waits up to kToolTimeoutMs.
ToolRun runTool(int systemClass, const std::string& program, const std::string& parameters);

// The system folder's copy of a tool, e.g. "regsvr32.exe"; empty when the folder is unknown.
std::string systemTool(const char* file);

}  // namespace tess::installer
