#include "StatusBlockOwner.h"

#include "Settings.h"

namespace tess {

namespace {
// As the block: the interactive user's processes, SYSTEM and administrators, medium label.
// The mutex needs synchronize and modify rights, which its generic read and write lack.
constexpr char kTokenSecurity[] = "D:(A;;GA;;;IU)(A;;GA;;;SY)(A;;GA;;;BA)S:(ML;;NW;;;ME)";
}  // namespace

std::string NamedOwnerToken::nameFor(const char* blockName) { return std::string(blockName ? blockName : "") + " owner"; }

NamedOwnerToken::NamedOwnerToken(const char* blockName) {
  const std::string name = nameFor(blockName);
  BlockSecurity security(kTokenSecurity);
  m_mutex = CreateMutexA(security.attributes(), FALSE, name.c_str());
  if (!m_mutex) m_mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
}

NamedOwnerToken::~NamedOwnerToken() {
  letGo();
  if (m_mutex) CloseHandle(m_mutex);
}

DWORD WINAPI NamedOwnerToken::holderMain(void* self) {
  auto* token = static_cast<NamedOwnerToken*>(self);
  const DWORD got = WaitForSingleObject(token->m_mutex, kTakeWaitMs);
  // Abandoned: its last owner's process (or thread) ended without letting go; it is ours now.
  const bool ours = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  InterlockedExchange(&token->m_got, ours ? 1 : 0);
  SetEvent(token->m_decided);
  if (!ours) return 1;
  WaitForSingleObject(token->m_stop, INFINITE);
  ReleaseMutex(token->m_mutex);
  return 0;
}

void NamedOwnerToken::closeHolder() {
  if (m_holder) {
    SetEvent(m_stop);
    WaitForSingleObject(m_holder, INFINITE);
    CloseHandle(m_holder);
  }
  if (m_stop) CloseHandle(m_stop);
  if (m_decided) CloseHandle(m_decided);
  m_holder = m_stop = m_decided = nullptr;
  m_got = 0;
}

bool NamedOwnerToken::take() {
  if (!m_mutex) return false;
  AcquireSRWLockExclusive(&m_lock);
  bool ours = false;
  if (!m_holder) {
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_decided = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_stop && m_decided) m_holder = CreateThread(nullptr, 0, holderMain, this, 0, nullptr);
    HANDLE both[2] = {m_decided, m_holder};
    ours = m_holder && WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 && m_got == 1;
    if (!ours) closeHolder();
  }
  ReleaseSRWLockExclusive(&m_lock);
  return ours;
}

void NamedOwnerToken::letGo() {
  AcquireSRWLockExclusive(&m_lock);
  closeHolder();
  ReleaseSRWLockExclusive(&m_lock);
}

bool NamedOwnerToken::held() {
  AcquireSRWLockShared(&m_lock);
  bool alive = m_holder != nullptr;
  ReleaseSRWLockShared(&m_lock);
  if (alive) return true;
  if (!m_mutex) return true;  // cannot tell: the owner is taken for alive, as without a token
  const DWORD r = WaitForSingleObject(m_mutex, 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    ReleaseMutex(m_mutex);
    return false;
  }
  return r == WAIT_TIMEOUT || r == WAIT_FAILED;
}

}  // namespace tess
