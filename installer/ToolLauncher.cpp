/*
 * Starts a tool with no visible window and waits a bounded time for its exit code. It also builds
 * the path to a tool in the system folder.
 */
#include "ToolLauncher.h"

namespace tess::installer {

ToolRun runTool(int systemClass, const std::string& program, const std::string& parameters) {
  ToolRun run;
  // Only classes 0 to 11 start anything, and an empty program starts nothing. Both cases return
  // started == false.
  if (systemClass < 0 || systemClass > 11 || program.empty()) return run;
  // The command line is writable for CreateProcess; the program goes first, quoted.
  std::string commandLine = "\"" + program + "\" " + parameters;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return run;
  run.started = true;
  // Only the process handle is needed, for the wait.
  CloseHandle(process.hThread);
  DWORD code = 0;
  // After the 60-second limit the process is left running: exitCode stays empty and only the
  // handle is closed.
  if (WaitForSingleObject(process.hProcess, kToolTimeoutMs) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.hProcess, &code))
    run.exitCode = code;
  CloseHandle(process.hProcess);
  return run;
}

std::string systemTool(const char* file) {
  char path[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryA(path, sizeof path);
  // GetSystemDirectoryA returns the required size when the buffer is too small, so n >= MAX_PATH
  // means the path did not fit.
  if (n == 0 || n >= sizeof path) return std::string();
  return std::string(path, n) + "\\" + file;
}

}  // namespace tess::installer
