// The package key the setup program writes, HKLM "SOFTWARE\Tessaline\Tessaline USB 2",
// and its 32-bit view; values of the wrong type or size count as missing.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tess::installer {

enum class KeyView { Package, Wow32 };

std::optional<std::string> readPackageText(KeyView view, const char* name);
std::optional<DWORD> readPackageDword(KeyView view, const char* name);
// Package key first; the 32-bit view when the key cannot be opened or the write fails.
void writeCompletionStatus();

// The install's records (lists and saved values) in the package key, else its 32-bit
// view, as the completion status.
std::vector<std::string> readPackageList(const char* name);
bool writePackageList(const char* name, const std::vector<std::string>& items);

// A whole registry value under an open key (type and bytes), or nothing.
struct RegValue {
  DWORD type = REG_NONE;
  std::string bytes;
};
std::optional<RegValue> readRegValue(HKEY key, const char* name, DWORD maxBytes);

std::optional<RegValue> readPackageValue(const char* name, DWORD maxBytes);
bool writePackageValue(const char* name, const RegValue& value);
// From both views.
void deletePackageValue(const char* name);

}  // namespace tess::installer
