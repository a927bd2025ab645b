// An owning kernel handle: closed when it goes out of scope or is replaced. Null and
// INVALID_HANDLE_VALUE both mean "none" (the platform uses either, by function).
#pragma once

#include <windows.h>

namespace tess {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : m_h(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : m_h(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(m_h);
    m_h = h;
  }
  HANDLE release() {
    HANDLE h = m_h;
    m_h = nullptr;
    return h;
  }
  HANDLE get() const { return m_h; }
  bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

 private:
  HANDLE m_h = nullptr;
};

}  // namespace tess
