// What the control panel relies on in the virtual DAC's Core Audio face, under Wine:
// several capture endpoints with their jacks, device topologies that the endpoint walks
// of a USB audio device get through (and one they do not), hardware controls, endpoint
// volume callbacks, endpoint notifications and WM_DEVICECHANGE on removal and return.
#include <gtest/gtest.h>

#include "CaKit.h"
#include "VirtualDac.h"

#include <dbt.h>
#include <devicetopology.h>
#include <endpointvolume.h>

#include <atomic>
#include <cstring>

using namespace cakit;
namespace vdac = tess::vdac;

namespace {

// These are the two jack subtypes the capture walk compares against, the part subtype that marks
// the input selector, and the interface class the removal test registers windows for.
constexpr GUID kLineConnector{0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID kSpdifInterface{0xDFF21FE5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID kMux{0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID kUsbDevice{0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

class CoreAudioPanelTest : public testing::Test {
 protected:
  // Each test runs in a multithreaded COM apartment. TearDown expects coreAudioObjects to read
  // zero, which means every Com object a test body held has already gone out of scope.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    EXPECT_EQ(vdac::coreAudioObjects(), 0u);
    vdac::stopUsingVirtualDac();
    CoUninitialize();
  }
};

// What a walk of an endpoint's topology found.
struct Walk {
  // Stays E_FAIL until a walk finishes. Any early return stores the HRESULT that stopped the walk.
  HRESULT result = E_FAIL;
  // Set only by capture walks.
  GUID jack{};
  // level, mute and selector stay empty when the part found there is not a subunit or the
  // activation failed. Callers check them before use.
  Com<IAudioVolumeLevel> level;
  Com<IAudioMute> mute;
  Com<IAudioInputSelector> selector;
  // For a capture walk, the local ID of the part just before the selector, which the selector's
  // selection is expected to name.
  UINT localId = 0;
};

// One step along the signal (outgoing) or against it: the first entry of the list.
HRESULT step(Com<IPart>& part, bool withSignal) {
  // Replaces part with the first neighbour in the chosen direction. A part with no neighbour ends
  // the walk with the enumeration's or GetPart's failure.
  Com<IPartsList> list;
  HRESULT hr = withSignal ? part->EnumPartsOutgoing(list.put()) : part->EnumPartsIncoming(list.put());
  if (FAILED(hr)) return hr;
  return list->GetPart(0, part.put());
}

bool isSubunit(IPart* part) {
  // Starts as Connector, so a failed GetPartType reads as not a subunit.
  PartType type = Connector;
  return SUCCEEDED(part->GetPartType(&type)) && type == Subunit;
}

// The endpoint walks as the panel makes them: from the endpoint's connector to the jack
// it is connected to, then part by part.
Walk walk(IMMDevice* endpoint, bool render) {
  Walk w;
  Com<IDeviceTopology> topology;
  Com<IConnector> connector, other;
  Com<IPart> part;
  HRESULT hr = endpoint->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.putVoid());
  if (SUCCEEDED(hr)) hr = topology->GetConnector(0, connector.put());
  DataFlow flow = In;
  if (SUCCEEDED(hr)) hr = connector->GetDataFlow(&flow);
  // A render endpoint's connector must carry data in and a capture endpoint's must carry it out. A
  // mismatch ends the walk with AUDCLNT_E_WRONG_ENDPOINT_TYPE, which the
  // speakers-walked-as-capture check expects.
  if (SUCCEEDED(hr) && flow != (render ? In : Out)) hr = AUDCLNT_E_WRONG_ENDPOINT_TYPE;
  // The connected connector is the jack in the device's topology. E_NOTFOUND, the
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) that the Unconnected shapes are expected to give, is what
  // Windows documents for an unconnected connector.
  if (SUCCEEDED(hr)) hr = connector->GetConnectedTo(other.put());
  if (SUCCEEDED(hr)) hr = other->QueryInterface(__uuidof(IPart), part.putVoid());
  // The comma expression stores the failure in result and returns the Walk in one statement.
  if (FAILED(hr)) return w.result = hr, std::move(w);
  // A render walk goes against the signal from the jack. The second part upstream carries the
  // volume and the third carries the mute.
  if (render) {
    if (FAILED(hr = step(part, false))) return w.result = hr, std::move(w);
    if (FAILED(hr = step(part, false))) return w.result = hr, std::move(w);
    if (isSubunit(part.get())) part->Activate(CLSCTX_ALL, __uuidof(IAudioVolumeLevel), w.level.putVoid());
    if (FAILED(hr = step(part, false))) return w.result = hr, std::move(w);
    if (isSubunit(part.get())) part->Activate(CLSCTX_ALL, __uuidof(IAudioMute), w.mute.putVoid());
    w.result = S_OK;
    return w;
  }
  // The jack's subtype decides the shape of the rest of the walk.
  part->GetSubType(&w.jack);
  const bool line = w.jack == kLineConnector;
  // Two steps with the signal lead to the mute.
  if (FAILED(hr = step(part, true))) return w.result = hr, std::move(w);
  if (FAILED(hr = step(part, true))) return w.result = hr, std::move(w);
  if (isSubunit(part.get())) part->Activate(CLSCTX_ALL, __uuidof(IAudioMute), w.mute.putVoid());
  // An input without a line jack has no volume stage, so its mute part is the one just before the
  // selector.
  if (!line) part->GetLocalId(&w.localId);
  // A line input has one more part, its volume, and that part's local ID is the one the selector
  // names.
  if (line) {
    if (FAILED(hr = step(part, true))) return w.result = hr, std::move(w);
    if (isSubunit(part.get())) {
      part->Activate(CLSCTX_ALL, __uuidof(IAudioVolumeLevel), w.level.putVoid());
      part->GetLocalId(&w.localId);
    }
  }
  if (FAILED(hr = step(part, true))) return w.result = hr, std::move(w);
  GUID subtype{};
  // The selector is taken only from a subunit whose subtype is kMux.
  if (isSubunit(part.get()) && SUCCEEDED(part->GetSubType(&subtype)) && subtype == kMux) {
    part->Activate(CLSCTX_ALL, __uuidof(IAudioInputSelector), w.selector.putVoid());
  }
  w.result = S_OK;
  return w;
}

// Records the latest endpoint volume notification. Release never frees the object, because it
// lives on the test's stack and the count only lets the test see whether the face took references.
class VolumeCallback final : public IAudioEndpointVolumeCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // COM requires the output to be null when an interface is refused.
    if (iid != IID_IUnknown && iid != __uuidof(IAudioEndpointVolumeCallback)) return *out = nullptr, E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    ++calls;
    muted = data->bMuted != FALSE;
    channels = data->nChannels;
    // Keeps the first two channel volumes; the render endpoint notifies two channels.
    std::memcpy(levels, data->afChannelVolumes, sizeof levels);
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  int calls = 0;
  bool muted = false;
  UINT channels = 0;
  float levels[2] = {};
};

// Records each state change as an ID and state pair, in the order received. All other
// notifications are accepted and ignored.
class NotificationClient final : public IMMNotificationClient {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != __uuidof(IMMNotificationClient)) return *out = nullptr, E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
    changes.push_back({id, state});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
  std::atomic<ULONG> refs{1};
  std::vector<std::pair<std::wstring, DWORD>> changes;
};

}  // namespace

TEST_F(CoreAudioPanelTest, TopologiesWalkAsAUsbAudioDevicesDo) {
  vdac::DacConfig config;
  // The second render endpoint's topology leads nowhere.
  config.coreAudio.renderEndpoints = {vdac::TopologyShape::Usual, vdac::TopologyShape::Unconnected};
  // Line, S/PDIF, and a line input whose topology is not connected.
  config.coreAudio.captureEndpoints = {{vdac::CaptureJack::Line, vdac::TopologyShape::Usual},
                                       {vdac::CaptureJack::Spdif, vdac::TopologyShape::Usual},
                                       {vdac::CaptureJack::Line, vdac::TopologyShape::Unconnected}};
  ASSERT_TRUE(vdac::useVirtualDac(config));

  Com<IMMDevice> speakers, speakers2, line, spdif, line3;
  ASSERT_EQ(dacEndpoint(eRender, speakers, 0), S_OK);
  ASSERT_EQ(dacEndpoint(eRender, speakers2, 1), S_OK);
  ASSERT_EQ(dacEndpoint(eCapture, line, 0), S_OK);
  ASSERT_EQ(dacEndpoint(eCapture, spdif, 1), S_OK);
  ASSERT_EQ(dacEndpoint(eCapture, line3, 2), S_OK);
  EXPECT_EQ(textProperty(spdif.get(), kFriendlyName), L"SPDIF Interface 2 (Tessaline USB 2.0 Audio)");
  // The value under this key for the line input is the same GUID as kLineConnector, in braces.
  EXPECT_EQ(textProperty(line.get(), PROPERTYKEY{{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE,
                                                                              0x7F, 0x0E}}, 8}),
            L"{DFF21FE3-F70F-11D0-B917-00A0C9223196}");

  Walk render = walk(speakers.get(), true);
  ASSERT_EQ(render.result, S_OK);
  ASSERT_TRUE(render.level);
  ASSERT_TRUE(render.mute);
  float minimum = 0, maximum = 0, stepDb = 0, level = 1;
  // The hardware range of the render volume runs from −60 dB to 0 dB.
  EXPECT_EQ(render.level->GetLevelRange(1, &minimum, &maximum, &stepDb), S_OK);
  EXPECT_EQ(minimum, -60.0f);
  EXPECT_EQ(maximum, 0.0f);
  // Within the range, so the level is kept exactly as set.
  EXPECT_EQ(render.level->SetLevel(0, -12.5f, nullptr), S_OK);
  EXPECT_EQ(render.level->SetLevel(1, 3.0f, nullptr), E_INVALIDARG);  // beyond the hardware's range
  EXPECT_EQ(render.level->GetLevel(0, &level), S_OK);
  EXPECT_EQ(level, -12.5f);
  EXPECT_EQ(walk(speakers2.get(), true).result, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));  // leads nowhere
  // A render endpoint walked as capture stops at the data-flow check.
  EXPECT_EQ(walk(speakers.get(), false).result, AUDCLNT_E_WRONG_ENDPOINT_TYPE);

  Walk lineWalk = walk(line.get(), false), spdifWalk = walk(spdif.get(), false);
  ASSERT_EQ(lineWalk.result, S_OK);
  EXPECT_EQ(lineWalk.jack, kLineConnector);
  EXPECT_TRUE(lineWalk.mute && lineWalk.level && lineWalk.selector);
  ASSERT_EQ(spdifWalk.result, S_OK);
  EXPECT_EQ(spdifWalk.jack, kSpdifInterface);
  EXPECT_TRUE(spdifWalk.mute && spdifWalk.selector);
  EXPECT_FALSE(spdifWalk.level);  // an S/PDIF input has no hardware volume
  // Each input ends on a part of its own.
  EXPECT_NE(lineWalk.localId, spdifWalk.localId);
  EXPECT_EQ(walk(line3.get(), false).result, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

  // One input selector for the device: its selection names the part an input's walk ends on.
  UINT selected = 0;
  // At the start the selection names the line input's part.
  EXPECT_EQ(lineWalk.selector->GetSelection(&selected), S_OK);
  EXPECT_EQ(selected, lineWalk.localId);
  // Setting the selection through the S/PDIF walk's selector changes what the line walk's selector
  // reads, so there is a single selector.
  EXPECT_EQ(spdifWalk.selector->SetSelection(spdifWalk.localId, nullptr), S_OK);
  EXPECT_EQ(lineWalk.selector->GetSelection(&selected), S_OK);
  EXPECT_EQ(selected, spdifWalk.localId);
  // An ID that names no input's part is refused.
  EXPECT_EQ(lineWalk.selector->SetSelection(0x12345, nullptr), E_INVALIDARG);

  // Removal takes the controls away.
  vdac::setRemoved(true);
  // Controls obtained before the removal now answer AUDCLNT_E_DEVICE_INVALIDATED.
  EXPECT_EQ(render.level->GetLevel(0, &level), AUDCLNT_E_DEVICE_INVALIDATED);
  WINBOOL muted = FALSE;
  EXPECT_EQ(lineWalk.mute->GetMute(&muted), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST_F(CoreAudioPanelTest, EndpointVolumeCallbacksFollowLevelAndMute) {
  ASSERT_TRUE(vdac::useVirtualDac());
  Com<IMMDevice> speakers;
  ASSERT_EQ(dacEndpoint(eRender, speakers), S_OK);
  Com<IAudioEndpointVolume> volume;
  // The endpoint volume whose callbacks this test follows.
  ASSERT_EQ(speakers->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr, volume.putVoid()), S_OK);
  VolumeCallback callback;
  ASSERT_EQ(volume->RegisterControlChangeNotify(&callback), S_OK);
  // The destructor also runs after the explicit unregistration below, and then its second call
  // fails harmlessly with ERROR_NOT_FOUND.
  struct Unregister {  // also when a check below fails: the callback lives on this stack
    IAudioEndpointVolume* volume;
    VolumeCallback* callback;
    ~Unregister() { volume->UnregisterControlChangeNotify(callback); }
  } unregister{volume.get(), &callback};
  EXPECT_EQ(callback.refs, 1u);  // as Windows, the face takes no reference: the client keeps it alive

  // A change made through the hardware control reaches the endpoint volume.
  Walk w = walk(speakers.get(), true);
  ASSERT_EQ(w.result, S_OK);
  ASSERT_TRUE(w.level && w.mute);
  // The range runs from −60 dB to 0 dB, so −30 dB on channel 1 is scalar (−30 + 60) / 60 = 0.5,
  // while channel 0 is still at 0 dB, scalar 1.0.
  ASSERT_EQ(w.level->SetLevel(1, -30.0f, nullptr), S_OK);
  // Exactly one notification for each hardware change.
  EXPECT_EQ(callback.calls, 1);
  EXPECT_EQ(callback.channels, 2u);
  EXPECT_FLOAT_EQ(callback.levels[0], 1.0f);
  EXPECT_FLOAT_EQ(callback.levels[1], 0.5f);
  float db = 0;
  EXPECT_EQ(volume->GetChannelVolumeLevel(1, &db), S_OK);
  EXPECT_EQ(db, -30.0f);
  // A mute made through the hardware control reaches the endpoint volume's callback as well.
  ASSERT_EQ(w.mute->SetMute(TRUE, nullptr), S_OK);
  EXPECT_EQ(callback.calls, 2);
  EXPECT_TRUE(callback.muted);
  // And the other way round.
  EXPECT_EQ(volume->SetMute(TRUE, nullptr), S_FALSE);  // already muted: nothing changes
  EXPECT_EQ(callback.calls, 2);
  // A scalar of 0.25 maps to −60 + 0.25 × 60 = −45 dB, which the hardware control reads on channel
  // 0.
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.25f, nullptr), S_OK);
  EXPECT_EQ(callback.calls, 3);
  float level = 0;
  EXPECT_EQ(w.level->GetLevel(0, &level), S_OK);
  EXPECT_EQ(level, -45.0f);
  // −61 dB is below the −60 dB floor. It is refused and no notification is sent.
  EXPECT_EQ(volume->SetMasterVolumeLevel(-61.0f, nullptr), E_INVALIDARG);
  EXPECT_EQ(callback.calls, 3);
  DWORD hardware = 0;
  EXPECT_EQ(volume->QueryHardwareSupport(&hardware), S_OK);
  // The endpoint reports both hardware volume and hardware mute.
  EXPECT_EQ(hardware, static_cast<DWORD>(ENDPOINT_HARDWARE_SUPPORT_VOLUME | ENDPOINT_HARDWARE_SUPPORT_MUTE));

  ASSERT_EQ(volume->UnregisterControlChangeNotify(&callback), S_OK);
  // A second unregistration finds nothing to remove.
  EXPECT_EQ(volume->UnregisterControlChangeNotify(&callback), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // After unregistering, changes made through the hardware control no longer call back.
  EXPECT_EQ(w.mute->SetMute(FALSE, nullptr), S_OK);
  EXPECT_EQ(callback.calls, 3);
  EXPECT_EQ(callback.refs, 1u);
}

namespace {

// A message-only window registered for device-interface notifications through the seam,
// recording what it receives; everything it registered goes, also when a check fails.
class DeviceChangeWindow {
 public:
  // The second window in a test finds the class already registered, and RegisterClassA failing
  // then does no harm. In the same way, UnregisterClassA succeeds only once the last window of the
  // class is gone.
  explicit DeviceChangeWindow(const GUID& interfaceClass) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = record;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CaDeviceChangeTest";
    RegisterClassA(&wc);
    // A message-only window. record looks the object up through GWLP_USERDATA and does not use the
    // creation parameter.
    window_ = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    // The pointer is stored only after creation, so messages sent during CreateWindowA find null
    // and go to DefWindowProcA.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    // registration stays null if the registration was refused, and the destructor then has nothing
    // to unregister.
    registration = tess::devices().registerDeviceNotification(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~DeviceChangeWindow() {
    if (registration) tess::devices().unregisterDeviceNotification(registration);
    DestroyWindow(window_);
    UnregisterClassA("CaDeviceChangeTest", GetModuleHandleA(nullptr));
  }
  // Public, so a test can unregister early and clear the handle; the destructor then skips it.
  HDEVNOTIFY registration = nullptr;
  // Each WM_DEVICECHANGE received: its event code and the interface name, which is empty when the
  // broadcast is not for a device interface.
  std::vector<std::pair<WPARAM, std::string>> changes;

 private:
  static LRESULT CALLBACK record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<DeviceChangeWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message != WM_DEVICECHANGE || !self) return DefWindowProcA(window, message, wParam, lParam);
    // lParam can be null for some WM_DEVICECHANGE events, so the header is checked before it is
    // read.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    std::string name;
    if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name;
    }
    self->changes.push_back({wParam, name});
    // Every WM_DEVICECHANGE is answered with TRUE and recorded, whatever the event.
    return TRUE;
  }
  HWND window_ = nullptr;
};

}  // namespace

TEST_F(CoreAudioPanelTest, RemovalAndReturnReachNotificationClientsAndWindows) {
  ASSERT_TRUE(vdac::useVirtualDac());
  DeviceChangeWindow usb(kUsbDevice);
  GUID otherClass = kUsbDevice;
  otherClass.Data1 ^= 1;  // a class the DAC has no interface of
  DeviceChangeWindow other(otherClass);
  ASSERT_NE(usb.registration, nullptr);
  ASSERT_NE(other.registration, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // A window handle that no window in this test has, with a filter that names no class, must not
  // be registered.
  EXPECT_EQ(tess::devices().registerDeviceNotification(reinterpret_cast<HWND>(0x1234), &filter, 0), nullptr);

  Com<IMMDeviceEnumerator> e;
  ASSERT_EQ(enumerator(e), S_OK);
  NotificationClient client;
  ASSERT_EQ(e->RegisterEndpointNotificationCallback(&client), S_OK);
  struct Unregister {
    IMMDeviceEnumerator* e;
    NotificationClient* client;
    ~Unregister() { e->UnregisterEndpointNotificationCallback(client); }
  } unregister{e.get(), &client};
  // Taken before removal. Index 1 in each list is the DAC's endpoint, as the state changes below
  // show.
  const std::vector<EndpointInfo> render = listEndpoints(eRender), capture = listEndpoints(eCapture);
  ASSERT_EQ(render.size(), 2u);
  ASSERT_EQ(capture.size(), 2u);

  vdac::setRemoved(true);
  vdac::setRemoved(true);  // told once
  // One state change for each DAC endpoint, render first. The second call to setRemoved adds
  // nothing.
  ASSERT_EQ(client.changes.size(), 2u);
  EXPECT_EQ(client.changes[0].first, render[1].id);
  EXPECT_EQ(client.changes[0].second, static_cast<DWORD>(DEVICE_STATE_UNPLUGGED));
  EXPECT_EQ(client.changes[1].first, capture[1].id);
  // One removal broadcast, and only to the window registered for the USB class.
  ASSERT_EQ(usb.changes.size(), 1u);
  EXPECT_EQ(usb.changes[0].first, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_NE(usb.changes[0].second.find("USB#VID_1209&PID_0007#"), std::string::npos) << usb.changes[0].second;
  EXPECT_TRUE(other.changes.empty());

  vdac::setRemoved(false);
  ASSERT_EQ(client.changes.size(), 4u);
  EXPECT_EQ(client.changes[2].second, static_cast<DWORD>(DEVICE_STATE_ACTIVE));
  ASSERT_EQ(usb.changes.size(), 2u);
  EXPECT_EQ(usb.changes[1].first, static_cast<WPARAM>(DBT_DEVICEARRIVAL));

  // Once unregistered, nothing more arrives, and the client's references are given back.
  EXPECT_EQ(e->UnregisterEndpointNotificationCallback(&client), S_OK);
  // Every reference the enumerator took has been given back.
  EXPECT_EQ(client.refs, 1u);
  // Unregisters through the same seam it was registered with.
  EXPECT_TRUE(tess::devices().unregisterDeviceNotification(usb.registration));
  // Cleared so that the destructor does not unregister it a second time.
  usb.registration = nullptr;
  // A further removal reaches neither the client nor the window.
  vdac::setRemoved(true);
  EXPECT_EQ(client.changes.size(), 4u);
  EXPECT_EQ(usb.changes.size(), 2u);
}

TEST_F(CoreAudioPanelTest, WrittenFormatsAreWhatTheClientReads) {
  ASSERT_TRUE(vdac::useVirtualDac());
  Com<IMMDevice> speakers;
  ASSERT_EQ(dacEndpoint(eRender, speakers), S_OK);
  WAVEFORMATEXTENSIBLE floating = pcm(96000, 32, 32);
  floating.SubFormat.Data1 = 3;  // IEEE float
  PROPVARIANT blob;
  PropVariantInit(&blob);
  blob.vt = VT_BLOB;
  // 40 bytes is the size of a WAVEFORMATEXTENSIBLE.
  blob.blob.cbSize = 40;
  // The blob points at the local format and is not owned, so it is never passed to
  // PropVariantClear.
  blob.blob.pBlobData = reinterpret_cast<BYTE*>(&floating);
  Com<IPropertyStore> store;
  ASSERT_EQ(speakers->OpenPropertyStore(STGM_READWRITE, store.put()), S_OK);
  // Written under the key from which, as the checks below show, the mix format is read.
  ASSERT_EQ(store->SetValue(PROPERTYKEY{{0xE4870E26, 0x3CC5, 0x4CD2, {0xBA, 0x46, 0xCA, 0x0A, 0x9A, 0x70, 0xED, 0x04}}, 0},
                            blob),
            S_OK);
  Com<IAudioClient> client;
  ASSERT_EQ(speakers->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.putVoid()), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  // The mix format now has the written rate.
  EXPECT_EQ(mix->nSamplesPerSec, 96000u);
  WAVEFORMATEX* closest = nullptr;
  // S_OK means the written format is taken as it is, with no closest match returned.
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &floating.Format, &closest), S_OK);
  CoTaskMemFree(mix);
}

TEST_F(CoreAudioPanelTest, EnvironmentShapesTheEndpoints) {
  // Five items: the empty one and the one the names do not match are dropped, leaving three jacks
  // in order.
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_DEVICE_CAPTURE_JACKS", "line,spdif,,bogus,line");
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_DEVICE_24IN32", "1");
  const vdac::DacConfig config = vdac::configFromEnvironment();
  // Both variables are cleared before the checks, so later reads of the environment see neither.
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_DEVICE_CAPTURE_JACKS", nullptr);
  SetEnvironmentVariableA("TESSALINE_VIRTUAL_DEVICE_24IN32", nullptr);
  ASSERT_EQ(config.coreAudio.captureEndpoints.size(), 3u);
  EXPECT_EQ(config.coreAudio.captureEndpoints[1].jack, vdac::CaptureJack::Spdif);
  EXPECT_EQ(config.coreAudio.captureEndpoints[2].jack, vdac::CaptureJack::Line);
  // Read while the variable was "1", packed24 is off; the next line shows it is on when the
  // variable is absent.
  EXPECT_FALSE(config.coreAudio.packed24);
  EXPECT_TRUE(vdac::configFromEnvironment().coreAudio.packed24);
  ASSERT_TRUE(vdac::useVirtualDac(config));
  // The default capture endpoint counts as one of the four listed.
  EXPECT_EQ(listEndpoints(eCapture).size(), 4u);  // the onboard microphone and the three
}

TEST_F(CoreAudioPanelTest, EnvironmentSetsTheWindowsShapes) {
  const struct {
    const char* name;
    const char* value;
  } variables[] = {
      {"TESSALINE_VIRTUAL_DEVICE_ALIGN_BYTES", "128"},   {"TESSALINE_VIRTUAL_DEVICE_BUFFER_GRANULE", "1024"},
      {"TESSALINE_VIRTUAL_DEVICE_FIRST_CAPTURE_DISCONTINUOUS", "1"}, {"TESSALINE_VIRTUAL_DEVICE_ZERO_PADDING", "1"},
      {"TESSALINE_VIRTUAL_DEVICE_NO_EXCLUSIVE", "1"},    {"TESSALINE_VIRTUAL_DEVICE_CREATE_FAILS", "2"},
      {"TESSALINE_VIRTUAL_DEVICE_BUSY_AFTER_FAIL_MS", "500"}, {"TESSALINE_VIRTUAL_DEVICE_CAPTURE_STALL_MS", "3000"},
  };
  // Read before any variable is set, for comparison with the defaults.
  const vdac::DacConfig plain = vdac::configFromEnvironment();
  for (const auto& v : variables) SetEnvironmentVariableA(v.name, v.value);
  // Every variable is set to a value in range.
  const vdac::DacConfig shaped = vdac::configFromEnvironment();
  for (const auto& v : variables) SetEnvironmentVariableA(v.name, "-1");  // out of range: ignored
  const vdac::DacConfig refused = vdac::configFromEnvironment();
  // Clears every variable so that no later test sees them.
  for (const auto& v : variables) SetEnvironmentVariableA(v.name, nullptr);
  const vdac::CoreAudioShape& s = shaped.coreAudio;
  EXPECT_EQ(s.bufferAlignBytes, 128u);
  EXPECT_EQ(s.bufferGranuleFrames, 1024u);
  EXPECT_TRUE(s.firstCaptureDiscontinuous);
  EXPECT_TRUE(s.renderPaddingZero);
  EXPECT_TRUE(s.exclusiveNotAllowed);
  EXPECT_EQ(s.endpointCreateFailures, 2u);
  EXPECT_EQ(s.busyAfterFailureMs, 500u);
  EXPECT_EQ(shaped.captureStallAfterMs, 3000u);
  // Both the unset reading and the out-of-range reading leave every shape at its default.
  for (const vdac::DacConfig* c : {&plain, &refused}) {
    EXPECT_EQ(c->coreAudio.bufferAlignBytes, 0u);
    EXPECT_EQ(c->coreAudio.bufferGranuleFrames, 0u);
    EXPECT_FALSE(c->coreAudio.firstCaptureDiscontinuous);
    EXPECT_FALSE(c->coreAudio.renderPaddingZero);
    EXPECT_FALSE(c->coreAudio.exclusiveNotAllowed);
    EXPECT_EQ(c->coreAudio.endpointCreateFailures, 0u);
    EXPECT_EQ(c->captureStallAfterMs, 0u);
  }
}
