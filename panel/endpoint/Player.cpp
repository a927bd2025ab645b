/*
 * Player is a reference-counted COM object that serves both as the endpoint notification client
 * and as the endpoint-volume callback; its count starts at 1 for the creator. The constructor
 * joins the multithreaded apartment, gets the enumerator through the device seam and registers for
 * endpoint notifications. EnumerateActive keeps one collection per direction, and
 * RegisterEndpointVolume keeps one volume object per direction under m_volumeLock. Every callback
 * only posts a message to m_hWnd. Each live registration holds one reference of its own, so
 * Unregister must run before the creator's final Release for the count to reach zero.
 */
#include "Player.h"

#include "DeviceSeam.h"
#include "PanelMessages.h"

namespace {
// Tolerates null and always leaves the pointer null, so releasing twice does nothing more.
template <typename T>
void releaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}
}  // namespace

// The caller gets the constructor's single reference and gives it back with Release.
Player* Player::Create(HWND window) { return new Player(window); }

Player::Player(HWND window) : m_hWnd(window) {
  ::InitializeCriticalSection(&m_volumeLock);
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A failure such as RPC_E_CHANGED_MODE leaves m_comInitialised false, so the destructor makes no
  // unbalanced CoUninitialize.
  m_comInitialised = SUCCEEDED(init);  // S_FALSE too: each success is balanced at the end
  void* enumerator = nullptr;
  // Both a success code and a non-null out pointer are needed; otherwise the object runs without
  // an enumerator and EnumerateActive returns E_FAIL.
  if (SUCCEEDED(tess::devices().coCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                                 __uuidof(IMMDeviceEnumerator), &enumerator)) &&
      enumerator) {
    m_pEnumerator = static_cast<IMMDeviceEnumerator*>(enumerator);
    // The system does not take a reference on a registered client: the registration holds
    // one of this object's own until it is undone.
    m_notificationsRegistered = SUCCEEDED(m_pEnumerator->RegisterEndpointNotificationCallback(this));
    // Taken only on success, so Unregister releases exactly what was added.
    if (m_notificationsRegistered) AddRef();
  }
}

// Example: the creator's 1, plus the notification registration and a render-volume registration,
// make 3; this brings it back to 1, and the creator's Release then deletes the object.
void Player::Unregister() {
  ReleaseEndpointVolume(eRender);
  ReleaseEndpointVolume(eCapture);
  if (m_notificationsRegistered && m_pEnumerator) {
    m_pEnumerator->UnregisterEndpointNotificationCallback(this);
    m_notificationsRegistered = false;
    Release();  // the registration's reference; the caller still holds its own
  }
}

Player::~Player() {
  // Every registration held a reference: none is left when the last one goes.
  ReleaseEndpointVolume(eRender);
  ReleaseEndpointVolume(eCapture);
  // The collections and the enumerator are let go only after both volume callbacks have been
  // unregistered.
  releaseAndClear(m_pRender);
  releaseAndClear(m_pCapture);
  releaseAndClear(m_pEnumerator);
  ::DeleteCriticalSection(&m_volumeLock);
  if (m_comInitialised) ::CoUninitialize();
}

HRESULT Player::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is answered through the IMMNotificationClient base, so every IUnknown query yields
  // the same pointer.
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
    *out = static_cast<IMMNotificationClient*>(this);
  } else if (iid == __uuidof(IAudioEndpointVolumeCallback)) {
    *out = static_cast<IAudioEndpointVolumeCallback*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Interlocked, because callbacks and their reference traffic come from system threads as well as
// from the window's thread.
ULONG Player::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }

ULONG Player::Release() {
  const LONG refs = ::InterlockedDecrement(&m_refs);
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

HRESULT Player::OnDeviceStateChanged(LPCWSTR, DWORD state) {
  // Only a move to the active state is reported; the message is posted, so the system thread never
  // waits on the window.
  if (state == DEVICE_STATE_ACTIVE) ::PostMessageA(m_hWnd, WM_CPL_ENDPOINT_ACTIVE, 0, 0);
  return S_OK;
}
HRESULT Player::OnDeviceAdded(LPCWSTR) { return S_OK; }
HRESULT Player::OnDeviceRemoved(LPCWSTR) { return S_OK; }
HRESULT Player::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }
HRESULT Player::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

// The notification data is dropped; the window rereads the levels when the message arrives.
HRESULT Player::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) {
  ::PostMessageA(m_hWnd, WM_CPL_VOLUME_CHANGED, 0, 0);
  return S_OK;
}

// The count is zeroed first, so on any failure the caller reads 0. The direction's old collection
// is released before the new enumeration, and after a failed enumeration the slot is null.
HRESULT Player::EnumerateActive(EDataFlow flow, UINT* count) {
  if (!m_pEnumerator || !count) return E_FAIL;
  *count = 0;
  // A reference to the member, so a release or an enumeration through it updates the member
  // itself.
  IMMDeviceCollection*& slot = flow == eRender ? m_pRender : m_pCapture;
  releaseAndClear(slot);
  HRESULT hr = m_pEnumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &slot);
  if (FAILED(hr) || !slot) {
    slot = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = slot->GetCount(count);
  if (FAILED(hr)) *count = 0;
  return hr;
}

// The slot and its flag change only under the lock. AddRef comes before Release, so replacing an
// old registration never lets the count touch zero. Both happen after leaving the lock, because a
// Release that reaches zero destroys the object and its lock.
HRESULT Player::RegisterEndpointVolume(IMMDevice* endpoint, EDataFlow flow) {
  if (!endpoint) return E_POINTER;
  ::EnterCriticalSection(&m_volumeLock);
  IAudioEndpointVolume*& slot = flow == eRender ? m_pRenderVolume : m_pCaptureVolume;
  bool& registered = flow == eRender ? m_renderVolumeRegistered : m_captureVolumeRegistered;
  // The slot holds one endpoint: a previous one lets go of the callback first.
  const bool wasRegistered = slot && registered;
  if (wasRegistered) slot->UnregisterControlChangeNotify(this);
  registered = false;
  releaseAndClear(slot);
  void* volume = nullptr;
  HRESULT hr = endpoint->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr, &volume);
  if (SUCCEEDED(hr) && volume) {
    slot = static_cast<IAudioEndpointVolume*>(volume);
    hr = slot->RegisterControlChangeNotify(this);
    registered = SUCCEEDED(hr);
  } else if (SUCCEEDED(hr)) {
    // A success that yields no interface counts as a failure, and the slot stays empty.
    hr = E_FAIL;
  }
  const bool nowRegistered = registered;
  ::LeaveCriticalSection(&m_volumeLock);
  // The registration holds a reference of this object's own (the system takes none).
  if (nowRegistered) AddRef();
  if (wasRegistered) Release();
  return hr;
}

// The flag is cleared, so a second call finds nothing registered and releases no second reference.
void Player::ReleaseEndpointVolume(EDataFlow flow) {
  ::EnterCriticalSection(&m_volumeLock);
  IAudioEndpointVolume*& slot = flow == eRender ? m_pRenderVolume : m_pCaptureVolume;
  bool& registered = flow == eRender ? m_renderVolumeRegistered : m_captureVolumeRegistered;
  const bool wasRegistered = slot && registered;
  if (wasRegistered) slot->UnregisterControlChangeNotify(this);
  registered = false;
  releaseAndClear(slot);
  ::LeaveCriticalSection(&m_volumeLock);
  if (wasRegistered) Release();  // the registration's reference
}
