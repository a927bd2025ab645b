// The status block's owner token on Windows: a named mutex beside the block ("<block name>
// owner"), held by a thread of the owning process for as long as it owns the block. A mutex
// belongs to the thread that took it and is let go when that thread ends, and host threads
// come and go (bind on one, release on another): so the token has a thread of its own, which
// takes the mutex, waits until the owner lets go, and releases it. When the process dies the
// system abandons the mutex, and any reader can take it at once: the owner is gone.
#pragma once

#include <windows.h>

#include <string>

#include "StatusBlock.h"

namespace tess {

class NamedOwnerToken : public OwnerToken {
 public:
  // How long take() waits for a token that another process is about to let go.
  static constexpr DWORD kTakeWaitMs = 2000;

  explicit NamedOwnerToken(const char* blockName);
  ~NamedOwnerToken() override;  // lets go
  NamedOwnerToken(const NamedOwnerToken&) = delete;
  NamedOwnerToken& operator=(const NamedOwnerToken&) = delete;

  bool take() override;
  void letGo() override;
  bool held() override;

  // The kernel object's name for a block's name.
  static std::string nameFor(const char* blockName);

 private:
  static DWORD WINAPI holderMain(void* self);
  void closeHolder();

  SRWLOCK m_lock = SRWLOCK_INIT;
  HANDLE m_mutex = nullptr;
  HANDLE m_holder = nullptr;  // the thread holding the mutex
  HANDLE m_stop = nullptr;    // set: the holder releases the mutex and ends
  HANDLE m_decided = nullptr; // set by the holder once it knows whether it got the mutex
  volatile LONG m_got = 0;
};

}  // namespace tess
