// What an install records in the package key so that removal can put the machine back:
// lists of names kept as REG_MULTI_SZ text, and the rules for the names it may act on.
// Portable: no system call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess::installer {

// REG_MULTI_SZ bytes (8-bit text) to its strings and back; empty strings are dropped and
// data without its closing NULs is read up to its end.
std::vector<std::string> multiStrings(std::string_view bytes);
std::string multiStringBytes(const std::vector<std::string>& strings);

// Adds an item unless the list holds it already (case-insensitive).
void addOnce(std::vector<std::string>* list, const std::string& item);

// A published driver package name as the system gives it: a bare "<name>.inf" in the
// Windows inf folder ("oem<n>.inf" on Windows), no folder part.
bool isBareInfName(std::string_view name);

// Whether a pending rename-at-restart list (source/target pairs as the system keeps them,
// "\??\C:\..." or empty) touches a file under one of the folders (case-insensitive).
bool pendingRenamesTouch(const std::vector<std::string>& entries, const std::vector<std::string>& folders);

// The logon task's definition in the scheduler's schema: at any member of BUILTIN\Users
// logging on, the program with the highest privileges the user has.
std::wstring logonTaskXml(const std::wstring& program, const std::wstring& workingFolder);

}  // namespace tess::installer
