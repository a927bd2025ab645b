#include "SystemLibrary.h"

#include <cwchar>

namespace tess {

HMODULE loadSystemLibrary(const wchar_t* name) {
  if (!name || !name[0] || std::wcschr(name, L'\\') || std::wcschr(name, L'/')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  wchar_t path[MAX_PATH];
  const UINT folder = GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return nullptr;
  const size_t length = std::wcslen(name);
  if (folder + 1 + length >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  path[folder] = L'\\';
  std::wmemcpy(path + folder + 1, name, length + 1);
  // The full path alone: LOAD_LIBRARY_SEARCH_SYSTEM32 is unknown to older systems. Its own
  // imports are then looked for beside it first.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace tess
