// The render, capture and clock services of an audio client: each holds its client and
// passes its calls on.
#include "CaAudioClient.h"

namespace tess::vdac::ca {

namespace {

// Wraps an audio client in the three services it hands out, render, capture and clock, each a
// separate COM object that forwards its calls to the client's matching method. No service keeps
// state of its own: buffers, positions and errors all come from the client. The rules on the order
// of GetBuffer and ReleaseBuffer calls are therefore the client's alone.
class RenderService final : public IAudioRenderClient, RefCounted {
 public:
  explicit RenderService(AudioClient* client) : client_(client) {}
  TESS_CA_IUNKNOWN
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    return client_->renderGetBuffer(frames, data);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
    return client_->renderReleaseBuffer(frames, flags);
  }

 private:
  // IID_IUnknown maps to the service's own interface, so each service is a COM identity distinct
  // from its client.
  void* interfaceFor(REFIID iid) override {
    return iid == IID_IUnknown || iid == __uuidof(IAudioRenderClient) ? static_cast<IAudioRenderClient*>(this)
                                                                       : nullptr;
  }
  Ref<AudioClient> client_;
};

class CaptureService final : public IAudioCaptureClient, RefCounted {
 public:
  explicit CaptureService(AudioClient* client) : client_(client) {}
  TESS_CA_IUNKNOWN
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                      UINT64* qpcPosition) override {
    return client_->captureGetBuffer(data, frames, flags, devicePosition, qpcPosition);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override { return client_->captureReleaseBuffer(frames); }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    return client_->captureNextPacketSize(frames);
  }

 private:
  void* interfaceFor(REFIID iid) override {
    return iid == IID_IUnknown || iid == __uuidof(IAudioCaptureClient) ? static_cast<IAudioCaptureClient*>(this)
                                                                        : nullptr;
  }
  Ref<AudioClient> client_;
};

class ClockService final : public IAudioClock, RefCounted {
 public:
  explicit ClockService(AudioClient* client) : client_(client) {}
  TESS_CA_IUNKNOWN
  HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override { return client_->clockFrequency(frequency); }
  HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* qpcPosition) override {
    return client_->clockPosition(position, qpcPosition);
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
    // The characteristics never change, so this answers without calling the client; only a null
    // pointer fails.
    if (!characteristics) return E_POINTER;
    *characteristics = AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ;
    return S_OK;
  }

 private:
  void* interfaceFor(REFIID iid) override {
    return iid == IID_IUnknown || iid == __uuidof(IAudioClock) ? static_cast<IAudioClock*>(this) : nullptr;
  }
  Ref<AudioClient> client_;
};

}  // namespace

// Allocation uses nothrow new, so each factory returns null instead of throwing when memory runs
// out.
IAudioClock* newClockService(AudioClient* client) { return new (std::nothrow) ClockService(client); }
IAudioRenderClient* newRenderService(AudioClient* client) { return new (std::nothrow) RenderService(client); }
IAudioCaptureClient* newCaptureService(AudioClient* client) { return new (std::nothrow) CaptureService(client); }

}  // namespace tess::vdac::ca
