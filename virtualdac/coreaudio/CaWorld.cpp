// The endpoints of the Core Audio face, built from the device's configuration.
#include "CaWorld.h"

#include "CaCom.h"

#include <cstdio>

namespace tess::vdac::ca {

// The counter is a function-local static, so it is created on first use and shared by every caller
// in the program; coreAudioObjects at the end of this file reads it.
std::atomic<uint32_t>& liveObjects() {
  static std::atomic<uint32_t> count{0};
  return count;
}

namespace {

constexpr GUID kFmtDevice{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kFmtInterface{0x026E516E, 0xB814, 0x414B, {0x83, 0xCD, 0x85, 0x6D, 0x6F, 0xEF, 0x48, 0x22}};
constexpr GUID kFmtEndpoint{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
constexpr DWORD kPidFriendlyName = 14, kPidDeviceDesc = 2, kPidInterfaceName = 2;
constexpr DWORD kPidJackSubType = 8, kPidFormFactor = 0, kPidPhysicalSpeakers = 3, kPidFullRangeSpeakers = 6;
constexpr DWORD kPidEndpointGuid = 4;
constexpr uint32_t kFormSpeakers = 1, kFormLineLevel = 2, kFormMicrophone = 4;

// Each char becomes one wchar_t with the same code, so only ASCII text, such as device instance
// ids, comes through unchanged.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void setText(Endpoint& e, const GUID& fmtid, DWORD pid, const std::wstring& text) {
  // operator[] creates the entry on first use, so setting the same key again overwrites its type
  // and value: the last write wins.
  PropValue& v = e.properties[{fmtid, pid}];
  v.type = VT_LPWSTR;
  v.text = text;
}
void setNumber(Endpoint& e, const GUID& fmtid, DWORD pid, uint32_t number) {
  PropValue& v = e.properties[{fmtid, pid}];
  v.type = VT_UI4;
  v.number = number;
}
void setBlob(Endpoint& e, const PROPERTYKEY& key, std::vector<uint8_t> blob) {
  PropValue& v = e.properties[keyOf(key)];
  v.type = VT_BLOB;
  v.blob = std::move(blob);
}

// Returns the index of the first pin that can be created and has the given data flow, or -1 if
// there is none. For example, pins {not creatable, In} and {creatable, In} give 1.
int streamingPin(const FilterSpec& shape, uint32_t dataFlow) {
  for (uint32_t id = 0; id < shape.pins.size(); ++id) {
    if (shape.pins[id].creatable && shape.pins[id].dataFlow == dataFlow) return static_cast<int>(id);
  }
  return -1;
}

struct EndpointNames {
  std::wstring description;  // "Speakers", "Line", "Microphone"
  std::wstring adapter;      // the device's own name
  uint32_t formFactor;
};

// The first two endpoints added to a world get serials 1 and 2.
Endpoint& addEndpoint(World& world, const std::string& instanceId, bool render, const EndpointNames& names,
                      int device, int filter, int pinId, bool isDac, const EndpointFormats& formats,
                      uint32_t formatBits) {
  Endpoint e;
  // The serial is one more than the number of endpoints already built, so each endpoint of a world
  // gets its own id.
  const unsigned serial = static_cast<unsigned>(world.endpoints.size()) + 1;
  wchar_t id[96];
  // Render ids start "{0.0.0." and capture ids "{0.0.1.", and the serial is written in hex twice.
  // For example, the first endpoint as render gives
  // "{0.0.0.00000000}.{7a1e0c01-5d3b-4c2e-9f60-000000000001}".
  std::swprintf(id, 96, L"{0.0.%d.00000000}.{7a1e0c%02x-5d3b-4c2e-9f60-%012x}", render ? 0 : 1, serial, serial);
  e.id = id;
  // PKEY_AudioEndpoint_GUID: the endpoint's own GUID, the braced part after the flow.
  setText(e, kFmtEndpoint, kPidEndpointGuid, e.id.substr(e.id.find(L"}.") + 2));
  e.render = render;
  e.device = device;
  // A pin id below zero means the filter has no pin for this flow. The endpoint then gets filter
  // -1, which marks it as one that cannot stream, and pin 0.
  e.filter = pinId >= 0 ? filter : -1;
  e.pinId = pinId >= 0 ? static_cast<uint32_t>(pinId) : 0;
  e.isDac = isDac;
  e.formats = formats;
  setText(e, kKeyHardwarePath.fmtid, kKeyHardwarePath.pid, L"{1}." + widen(instanceId));
  setText(e, kFmtDevice, kPidFriendlyName, names.description + L" (" + names.adapter + L")");
  setText(e, kFmtDevice, kPidDeviceDesc, names.description);
  setText(e, kFmtInterface, kPidInterfaceName, names.adapter);
  setNumber(e, kFmtEndpoint, kPidFormFactor, names.formFactor);
  if (render) {
    setNumber(e, kFmtEndpoint, kPidPhysicalSpeakers, 3);
    setNumber(e, kFmtEndpoint, kPidFullRangeSpeakers, 3);
  }
  // Unpacked 24-bit samples sit in a 32-bit container. With formatBits 24 and packed24 false the
  // device format is 32/24; packed 24 stays 24/24; 16 stays 16/16.
  const uint32_t container = formatBits == 24 && !formats.packed24 ? 32 : formatBits;
  setBlob(e, kKeyDeviceFormat, extensibleFormat(2, 48000, container, formatBits, false));
  // The mix format is always stereo 48000 Hz with 32-bit samples, whatever the device format is.
  setBlob(e, kKeyMixFormat, extensibleFormat(2, 48000, 32, 32, true));
  // Capture endpoints default to the line connector; the DAC's capture endpoints overwrite this
  // afterwards. Render endpoints keep an empty GUID, which buildCoreAudio never turns into text.
  e.jack = render ? GUID{} : kNodeLineConnector;
  world.endpoints.push_back(std::move(e));
  // The reference points into world.endpoints, so the next addEndpoint can invalidate it; callers
  // use it at once, before adding again.
  return world.endpoints.back();
}

std::wstring numbered(const wchar_t* name, size_t index) {
  // Index 0 keeps the bare name and later ones are numbered from 2: "Speakers", "Speakers 2",
  // "Speakers 3".
  return index == 0 ? std::wstring(name) : std::wstring(name) + L" " + std::to_wstring(index + 1);
}

}  // namespace

DWORD endpointState(const detail::Dac& dac, const Endpoint& endpoint) {
  return dac.familyRemoved(endpoint.device) ? DEVICE_STATE_UNPLUGGED : DEVICE_STATE_ACTIVE;
}

}  // namespace tess::vdac::ca

namespace tess::vdac::detail {

// Endpoints go in this order: the onboard pair, then each filter's endpoints in filter order. An
// endpoint's index in world->endpoints is its place in that order.
std::shared_ptr<ca::World> buildCoreAudio(const Dac& dac) {
  using namespace ca;
  auto world = std::make_shared<World>();
  const CoreAudioShape& shape = dac.config.coreAudio;
  world->shape = shape;

  EndpointFormats plain;  // other makers' devices: the usual 16 and 24 bits
  plain.ranges.widths = {16, 24};
  // Onboard endpoints have no device, filter or pin (-1). They stay present whatever happens to
  // the DAC, and they cannot stream.
  if (shape.onboardEndpoints) {
    // Both onboard endpoints share this instance id, so their hardware paths are the same.
    const std::string codec = "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0892&SUBSYS_10438436&REV_1003\\4&2A6A1B4C&0&0001";
    addEndpoint(*world, codec, true, {L"Speakers", L"High Definition Audio Device", kFormSpeakers}, -1, -1, -1, false,
                plain, 16);
    addEndpoint(*world, codec, false, {L"Microphone", L"High Definition Audio Device", kFormMicrophone}, -1, -1, -1,
                false, plain, 16);
  }

  for (size_t f = 0; f < dac.filters.size(); ++f) {
    const FilterDevice& filter = dac.filters[f];
    // With shape.endpoints off, the DAC filter gets no endpoints; other filters are still built.
    if (filter.isDac && !shape.endpoints) continue;
    const DeviceNode& node = dac.devices[filter.device];
    // Only the first interface entry of this filter with this category counts, and it counts only
    // if it is Enabled; a filter with no such entry gets no endpoint of that flow.
    auto registered = [&](const Guid& category) {
      for (const InterfaceEntry& e : dac.interfaces) {
        if (e.filter == static_cast<int>(f) && e.category == category) return e.state == AliasState::Enabled;
      }
      return false;
    };
    EndpointFormats formats = plain;
    // The interface's own friendly name wins; the device node's description is used only when that
    // name is empty.
    std::wstring adapter = widen(filter.interfaceFriendlyName.empty() ? node.description : filter.interfaceFriendlyName);
    if (filter.isDac) {
      formats.ranges = dac.config.ranges;
      formats.packed24 = shape.packed24;
      formats.accepts24In32 = shape.accepts24In32;
    }
    const int device = filter.device;
    const int index = static_cast<int>(f);
    // Render endpoints use a pin whose data flow is In, and capture endpoints a pin whose flow is
    // Out.
    const int renderPin = streamingPin(filter.shape, kDataFlowIn), capturePin = streamingPin(filter.shape, kDataFlowOut);
    // A filter that is not the DAC gets at most one Speakers and one Microphone endpoint, both
    // with the usual formats and a 16-bit device format.
    if (!filter.isDac) {
      if (registered(kCategoryRender)) {
        addEndpoint(*world, node.instanceId, true, {L"Speakers", adapter, kFormSpeakers}, device, index, renderPin,
                    false, formats, 16);
      }
      if (registered(kCategoryCapture)) {
        addEndpoint(*world, node.instanceId, false, {L"Microphone", adapter, kFormMicrophone}, device, index,
                    capturePin, false, formats, 16);
      }
      continue;
    }
    // The DAC: its render endpoints, then its capture endpoints, each jack one endpoint;
    // they all stream through the filter's one render or capture pin.
    for (size_t r = 0; registered(kCategoryRender) && r < shape.renderEndpoints.size(); ++r) {
      Endpoint& e = addEndpoint(*world, node.instanceId, true, {numbered(L"Speakers", r), adapter, kFormSpeakers},
                                device, index, renderPin, true, formats, 24);
      // Only jacks shaped Usual count as connected.
      e.connected = shape.renderEndpoints[r] == TopologyShape::Usual;
    }
    EndpointFormats capture = formats;
    // Refused rates apply to capture endpoints only; the render endpoints above were built before
    // this copy.
    capture.refusedRates = shape.captureRefusedRates;
    for (size_t c = 0; registered(kCategoryCapture) && c < shape.captureEndpoints.size(); ++c) {
      const CaptureEndpointShape& wanted = shape.captureEndpoints[c];
      const bool line = wanted.jack == CaptureJack::Line;
      Endpoint& e = addEndpoint(*world, node.instanceId, false,
                                {numbered(line ? L"Line" : L"SPDIF Interface", c), adapter, kFormLineLevel}, device,
                                index, capturePin, true, capture, 24);
      e.jack = line ? kNodeLineConnector : kNodeSpdifInterface;
      e.connected = wanted.topology == TopologyShape::Usual;
    }
  }
  // This runs after every endpoint is built, so the jack subtypes set by the DAC loop are the ones
  // written.
  for (Endpoint& e : world->endpoints) {
    if (e.render) continue;
    wchar_t jack[40];
    // StringFromGUID2 writes a braced GUID of 38 characters plus the terminator, which fits in 40.
    // It returns 0 on failure, and then the property is left unset.
    if (StringFromGUID2(e.jack, jack, 40)) setText(e, kFmtEndpoint, kPidJackSubType, jack);
  }
  for (Endpoint& e : world->endpoints) {
    // Planned create failures are armed only on DAC endpoints.
    if (e.isDac) e.createFailuresLeft = shape.endpointCreateFailures;
  }
  // Topologies are built last because buildTopologies covers only the endpoints that exist when it
  // is called.
  buildTopologies(*world);
  return world;
}

}  // namespace tess::vdac::detail

namespace tess::vdac {

uint32_t coreAudioObjects() { return ca::liveObjects().load(); }

}  // namespace tess::vdac
