// Helpers for driving the virtual DAC's Core Audio face as a client program would.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <propsys.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceSeam.h"

namespace cakit {

// Owns one reference.
template <typename T>
class Com {
 public:
  Com() = default;
  // The moved-from wrapper is left holding nothing, so only one of the two ever calls Release.
  Com(Com&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  // Releases any interface already held before handing out the slot. This lets a loop reuse one
  // wrapper for each Item call without leaking.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The three keys here must equal kKeyHardwarePath, kKeyDeviceFormat, and kFmtDevice with pid 14 in
// CaWorld.h; otherwise lookups find nothing.
inline constexpr PROPERTYKEY kHardwarePath{{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};
inline constexpr PROPERTYKEY kFriendlyName{{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr PROPERTYKEY kDeviceFormat{{0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};

// The enumerator through the device seam.
inline HRESULT enumerator(Com<IMMDeviceEnumerator>& out) {
  // Creation goes through tess::devices() rather than calling COM directly.
  return tess::devices().coCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                          __uuidof(IMMDeviceEnumerator), out.putVoid());
}

// Returns an empty string when the store will not open, when the key is absent, or when the value
// is not VT_LPWSTR, so an empty result cannot tell a missing property from an empty one.
inline std::wstring textProperty(IMMDevice* device, const PROPERTYKEY& key) {
  Com<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) return L"";
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring text;
  if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR) text = value.pwszVal;
  PropVariantClear(&value);
  return text;
}

struct EndpointInfo {
  std::wstring id, hardwarePath, friendlyName;
  DWORD state = 0;
};

inline std::vector<EndpointInfo> listEndpoints(EDataFlow flow, DWORD states = DEVICE_STATE_ACTIVE) {
  std::vector<EndpointInfo> list;
  Com<IMMDeviceEnumerator> e;
  Com<IMMDeviceCollection> collection;
  // On any failure here the caller gets an empty list, not an error.
  if (FAILED(enumerator(e)) || FAILED(e->EnumAudioEndpoints(flow, states, collection.put()))) return list;
  UINT count = 0;
  collection->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    Com<IMMDevice> device;
    // An item that cannot be fetched is skipped, so the list may be shorter than the count.
    if (FAILED(collection->Item(i, device.put()))) continue;
    EndpointInfo info;
    LPWSTR id = nullptr;
    if (SUCCEEDED(device->GetId(&id))) info.id = id;
    // CoTaskMemFree accepts the null left behind when GetId fails.
    CoTaskMemFree(id);
    device->GetState(&info.state);
    info.hardwarePath = textProperty(device.get(), kHardwarePath);
    info.friendlyName = textProperty(device.get(), kFriendlyName);
    list.push_back(info);
  }
  return list;
}

// The first active endpoint of the direction whose hardware path names the DAC.
inline HRESULT dacEndpoint(EDataFlow flow, Com<IMMDevice>& out, int which = 0) {
  Com<IMMDeviceEnumerator> e;
  Com<IMMDeviceCollection> collection;
  HRESULT hr = enumerator(e);
  if (SUCCEEDED(hr)) hr = e->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put());
  if (FAILED(hr)) return hr;
  UINT count = 0;
  collection->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    if (FAILED(collection->Item(i, out.put()))) continue;
    // `which` is decremented only for matching endpoints, because && stops before it otherwise.
    // With which = 1, the first match takes it to 0 and the loop goes on; the second match
    // returns.
    if (textProperty(out.get(), kHardwarePath).find(L"VID_1209&PID_0007&MI_01") != std::wstring::npos && which-- == 0) {
      return S_OK;
    }
  }
  // When nothing matches, out holds nothing, even though the loop put each item into it.
  out.reset();
  return E_FAIL;
}

// A WAVEFORMATEXTENSIBLE of integer PCM.
inline WAVEFORMATEXTENSIBLE pcm(DWORD rate, WORD container, WORD valid, WORD channels = 2) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = container;
  // Block alignment is whole container bytes times channels. For 48000 Hz with 24 valid bits in 32
  // bits of stereo, that is 8 bytes per frame and 384000 bytes per second.
  f.Format.nBlockAlign = static_cast<WORD>(container / 8 * channels);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = valid;
  f.dwChannelMask = 3;
  f.SubFormat = GUID{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  return f;
}

inline REFERENCE_TIME durationOf(UINT32 frames, DWORD rate) {
  // The result is in 100-ns units. The multiply is done in 64 bits before the divide, so 480
  // frames at 48000 Hz gives exactly 100000, which is 10 ms. The rate must not be zero.
  return static_cast<REFERENCE_TIME>(uint64_t{frames} * 10'000'000 / rate);
}

// An exclusive event-driven stream on one of the DAC's endpoints.
struct Stream {
  Com<IAudioClient> client;
  Com<IAudioRenderClient> render;
  Com<IAudioCaptureClient> capture;
  // The event is auto-reset and unsignaled, and it is made when the Stream is constructed, before
  // open.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  UINT32 frames = 0;
  UINT32 blockAlign = 0;
  uint32_t discontinuities = 0;  // captured packets that said data was lost before them

  ~Stream() {
    // The render and capture services are released before the client they came from; the event is
    // closed last.
    render.reset();
    capture.reset();
    client.reset();
    CloseHandle(event);
  }
  // Steps run in order, and the first failure skips the rest and is returned. Buffer duration and
  // periodicity are passed as the same value, as exclusive event-driven mode requires, so frames
  // then holds one period.
  HRESULT open(EDataFlow flow, const WAVEFORMATEXTENSIBLE& f, UINT32 periodFrames) {
    Com<IMMDevice> device;
    HRESULT hr = dacEndpoint(flow, device);
    if (SUCCEEDED(hr)) hr = device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.putVoid());
    const REFERENCE_TIME d = durationOf(periodFrames, f.Format.nSamplesPerSec);
    if (SUCCEEDED(hr)) {
      hr = client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, d, d, &f.Format, nullptr);
    }
    if (SUCCEEDED(hr)) hr = client->GetBufferSize(&frames);
    if (SUCCEEDED(hr)) hr = client->SetEventHandle(event);
    if (SUCCEEDED(hr)) hr = client->Reset();
    if (SUCCEEDED(hr) && flow == eRender) hr = client->GetService(__uuidof(IAudioRenderClient), render.putVoid());
    if (SUCCEEDED(hr) && flow == eCapture) hr = client->GetService(__uuidof(IAudioCaptureClient), capture.putVoid());
    // blockAlign is set even when open fails.
    blockAlign = f.Format.nBlockAlign;
    return hr;
  }
  // Writes one period from src (or silence); the HRESULT of the first failing call.
  HRESULT write(const uint8_t* src) {
    BYTE* data = nullptr;
    // Each write fills the whole buffer, so src must hold frames × blockAlign bytes.
    HRESULT hr = render->GetBuffer(frames, &data);
    if (FAILED(hr)) return hr;
    if (src) std::memcpy(data, src, size_t{frames} * blockAlign);
    // With no src, the buffer is left unwritten and released as silent.
    return render->ReleaseBuffer(frames, src ? 0 : AUDCLNT_BUFFERFLAGS_SILENT);
  }
  // Appends every recorded period to out.
  void drain(std::vector<uint8_t>& out) {
    BYTE* data = nullptr;
    UINT32 n = 0;
    DWORD flags = 0;
    // AUDCLNT_S_BUFFER_EMPTY is a success code but not S_OK, so the loop ends once no packet is
    // waiting as well as on an error.
    while (capture->GetBuffer(&data, &n, &flags, nullptr, nullptr) == S_OK) {
      if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) ++discontinuities;
      out.insert(out.end(), data, data + size_t{n} * blockAlign);
      capture->ReleaseBuffer(n);
    }
  }
};

}  // namespace cakit
