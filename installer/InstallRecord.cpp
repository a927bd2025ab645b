/*
 * Pure string helpers for the package-key records: REG_MULTI_SZ bytes to and from string lists,
 * case-insensitive de-duplication, a check for bare INF names, a prefix scan of the pending-rename
 * list, and the logon task's XML. Flow reads the pending renames through multiStrings and keeps
 * its records free of repeats with addOnce. Nothing here touches the registry or files.
 */
#include "InstallRecord.h"

#include "TextRules.h"

namespace tess::installer {

std::vector<std::string> multiStrings(std::string_view bytes) {
  std::vector<std::string> strings;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    // Consecutive NULs give empty pieces, which are skipped, e.g. "a\0\0b" gives {"a", "b"}, and a
    // last piece without a NUL is read to the end.
    if (end > start) strings.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

std::string multiStringBytes(const std::vector<std::string>& strings) {
  std::string bytes;
  for (const std::string& s : strings) {
    // An empty string or one with an embedded NUL would end or split the list when read back, so
    // it is left out.
    if (s.empty() || s.find('\0') != std::string::npos) continue;
    bytes += s;
    bytes += '\0';
  }
  // The final NUL closes the list: {"a"} gives "a\0\0" and an empty list gives "\0".
  bytes += '\0';
  return bytes;
}

void addOnce(std::vector<std::string>* list, const std::string& item) {
  // Compared through upperAscii; the first spelling added is kept.
  const std::string upper = upperAscii(item);
  for (const std::string& s : *list)
    if (upperAscii(s) == upper) return;
  list->push_back(item);
}

bool isBareInfName(std::string_view name) {
  const std::string upper = upperAscii(name);
  // At least one character must come before ".INF".
  if (upper.size() < 5 || upper.compare(upper.size() - 4, 4, ".INF") != 0) return false;
  // Separators, wildcards, a drive colon and ".." are refused, so "oem12.inf" passes and
  // "..\x.inf" fails.
  if (upper.find_first_of("\\/:*?\"<>|") != std::string::npos || upper.find("..") != std::string::npos) return false;
  return true;
}

bool pendingRenamesTouch(const std::vector<std::string>& entries, const std::vector<std::string>& folders) {
  for (const std::string& entry : entries) {
    std::string path = upperAscii(entry);
    if (!path.empty() && path[0] == '!') path.erase(0, 1);  // "replace existing" marker
    if (path.compare(0, 4, "\\??\\") == 0) path.erase(0, 4);
    for (const std::string& folder : folders) {
      std::string prefix = upperAscii(folder);
      if (prefix.empty()) continue;
      // The trailing backslash keeps "C:\PkgOld\x" from matching "C:\Pkg".
      if (prefix.back() != '\\') prefix += '\\';
      if (path.compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  return false;
}

namespace {

// Escapes the five XML special characters, so a path containing "&" or a quote cannot break the
// document.
std::wstring xmlEscaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Schema version 1.2 (Vista on). A tray program runs until the user ends it: no time
// limit, batteries do not matter, normal priority (the scheduler's default, 7, is below
// normal).
std::wstring logonTaskXml(const std::wstring& program, const std::wstring& workingFolder) {
  // The program and working folder are the only text inserted, both escaped. Context="Author" runs
  // the action as the principal with id "Author".
  return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         L"  <RegistrationInfo>\n"
         L"    <Author>Tessaline</Author>\n"
         L"    <Description>Starts the Tessaline USB 2 control panel at logon.</Description>\n"
         L"  </RegistrationInfo>\n"
         L"  <Triggers>\n"
         L"    <LogonTrigger>\n"
         L"      <Enabled>true</Enabled>\n"
         L"    </LogonTrigger>\n"
         L"  </Triggers>\n"
         L"  <Principals>\n"
         L"    <Principal id=\"Author\">\n"
         L"      <GroupId>S-1-5-32-545</GroupId>\n"
         L"      <RunLevel>HighestAvailable</RunLevel>\n"
         L"    </Principal>\n"
         L"  </Principals>\n"
         L"  <Settings>\n"
         L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         L"    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
         L"    <Priority>5</Priority>\n"
         L"  </Settings>\n"
         L"  <Actions Context=\"Author\">\n"
         L"    <Exec>\n"
         L"      <Command>" + xmlEscaped(program) + L"</Command>\n"
         L"      <WorkingDirectory>" + xmlEscaped(workingFolder) + L"</WorkingDirectory>\n"
         L"    </Exec>\n"
         L"  </Actions>\n"
         L"</Task>\n";
}

}  // namespace tess::installer
