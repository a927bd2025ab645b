// The control panel's start at logon. Its manifest asks for administrator rights, and
// where UAC exists (Vista on) Windows does not start such a program from the Run key:
// there a logon task runs it with highest privileges for whoever logs on (Task Scheduler
// 2.0). Earlier systems get the Run value. Removal takes both away.
#pragma once

#include <string>

namespace tess::installer {

// Classes 2 to 11 (Vista and later) have UAC.
bool hasUac(int systemClass);

// The task "\<name>": at any user's logon, "program" (quoted) with highest privileges.
bool registerLogonTask(const std::string& name, const std::string& program);
// True also when there was no such task.
bool deleteLogonTask(const std::string& name);

// HKLM Run value "<name>" = "\"program\"".
bool setRunValue(const std::string& name, const std::string& program);
void deleteRunValue(const std::string& name);

}  // namespace tess::installer
