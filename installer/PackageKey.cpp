/*
 * Reads and writes the install's values under an HKLM package key, and under a second path below
 * Wow6432Node when the first cannot be used. Each function opens its key through CKey for that one
 * call, and the handle is closed when the function returns. readRegValue does the bounded,
 * size-checked read that the text, list and generic readers build on. Reads and writes try the
 * package path first and the second path only on failure, while deletion acts on both.
 * writeCompletionStatus stores 80 as the DWORD "CoInstallStatus".
 */
#include "PackageKey.h"

#include "InstallRecord.h"
#include "RegistryText.h"
#include "TessConstants.h"

namespace tess::installer {

namespace {

// Second view of the key, tried only after the package path cannot be opened or does not hold the
// value.
constexpr char kWow32KeyPath[] = "SOFTWARE\\Wow6432Node\\Tessaline\\Tessaline USB 2";
// Byte limit for a text value, used both as the read cap and as registryText's limit.
constexpr DWORD kPackageTextMax = 260;
constexpr DWORD kCompletionStatus = 80;
// 16 KiB cap on a list value, checked on read and again before a write, so a list that was written
// can always be read back.
constexpr DWORD kPackageListMax = 16 * 1024;

// Every view other than Package maps to the Wow6432Node path.
const char* pathOf(KeyView view) { return view == KeyView::Package ? kPackageKeyPath : kWow32KeyPath; }

// Owns one opened key. get() is null when the open failed, and copying is deleted so the handle is
// closed exactly once.
class CKey {
 public:
  CKey(HKEY root, const char* path, REGSAM access) {
    // On failure the handle is set to null, so the destructor closes nothing.
    if (RegOpenKeyExA(root, path, 0, access, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~CKey() {
    if (m_key) RegCloseKey(m_key);
  }
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

// The first query asks only for the size and refuses values over maxBytes. Each retry uses the
// size the last call reported: a value that grows from 10 to 14 bytes gives ERROR_MORE_DATA with
// got = 14, and the next try reads 14. After four tries it gives up.
std::optional<RegValue> readRegValue(HKEY key, const char* name, DWORD maxBytes) {
  DWORD type = REG_NONE, size = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS || size > maxBytes) return std::nullopt;
  // The value may grow between the two calls: a few tries with the new size.
  for (int attempt = 0; attempt < 4; ++attempt) {
    RegValue value;
    value.bytes.resize(size);
    DWORD got = size;
    rc = RegQueryValueExA(key, name, nullptr, &value.type,
                          size ? reinterpret_cast<BYTE*>(&value.bytes[0]) : nullptr, &got);
    // The value can also shrink, so the buffer is cut to the bytes actually returned.
    if (rc == ERROR_SUCCESS && got <= size) {
      value.bytes.resize(got);
      return value;
    }
    if (rc != ERROR_MORE_DATA || got > maxBytes) return std::nullopt;
    size = got;
  }
  return std::nullopt;
}

// Reads one view only, with no fallback. registryText decides which types and byte layouts count
// as text.
std::optional<std::string> readPackageText(KeyView view, const char* name) {
  CKey key(HKEY_LOCAL_MACHINE, pathOf(view), KEY_ALL_ACCESS);
  if (!key.get()) return std::nullopt;
  std::optional<RegValue> value = readRegValue(key.get(), name, kPackageTextMax);
  if (!value) return std::nullopt;
  return registryText(value->type, reinterpret_cast<const uint8_t*>(value->bytes.data()), value->bytes.size(),
                      kPackageTextMax);
}

// Only a REG_DWORD of exactly four bytes counts, so the text "8" stored under the same name gives
// nothing.
std::optional<DWORD> readPackageDword(KeyView view, const char* name) {
  CKey key(HKEY_LOCAL_MACHINE, pathOf(view), KEY_ALL_ACCESS);
  if (!key.get()) return std::nullopt;
  DWORD type = REG_NONE, data = 0, size = sizeof data;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return std::nullopt;
  return data;
}

// Returns true at the first view that both opens and accepts the value, so the second path is
// written only when the first fails.
bool writePackageValue(const char* name, const RegValue& value) {
  for (KeyView view : {KeyView::Package, KeyView::Wow32}) {
    CKey key(HKEY_LOCAL_MACHINE, pathOf(view), KEY_ALL_ACCESS);
    if (key.get() && RegSetValueExA(key.get(), name, 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                                    static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS)
      return true;
  }
  return false;
}

// The first view that opens and holds a value within maxBytes wins. A value missing or too big in
// the package key falls through to the second path.
std::optional<RegValue> readPackageValue(const char* name, DWORD maxBytes) {
  for (KeyView view : {KeyView::Package, KeyView::Wow32}) {
    CKey key(HKEY_LOCAL_MACHINE, pathOf(view), KEY_READ);
    if (!key.get()) continue;
    if (std::optional<RegValue> value = readRegValue(key.get(), name, maxBytes)) return value;
  }
  return std::nullopt;
}

// Deletes from both views and ignores every error, including a missing key or value.
void deletePackageValue(const char* name) {
  for (KeyView view : {KeyView::Package, KeyView::Wow32}) {
    CKey key(HKEY_LOCAL_MACHINE, pathOf(view), KEY_ALL_ACCESS);
    if (key.get()) RegDeleteValueA(key.get(), name);
  }
}

// A missing value, a wrong type, or more than 16 KiB all give an empty list.
std::vector<std::string> readPackageList(const char* name) {
  std::optional<RegValue> value = readPackageValue(name, kPackageListMax);
  if (!value || value->type != REG_MULTI_SZ) return {};
  return multiStrings(value->bytes);
}

// An oversized list is refused before anything is written.
bool writePackageList(const char* name, const std::vector<std::string>& items) {
  RegValue value;
  value.type = REG_MULTI_SZ;
  value.bytes = multiStringBytes(items);
  return value.bytes.size() <= kPackageListMax && writePackageValue(name, value);
}

void writeCompletionStatus() {
  RegValue status;
  status.type = REG_DWORD;
  const DWORD data = kCompletionStatus;
  // The value is the DWORD's own four bytes. A failed write is not reported.
  status.bytes.assign(reinterpret_cast<const char*>(&data), sizeof data);
  writePackageValue("CoInstallStatus", status);
}

}  // namespace tess::installer
