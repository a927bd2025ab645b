/*
 * Ties the panel to the Windows audio endpoints of one USB device. The constructor records the
 * system class and creates the Player, whose enumerator and device collections every later lookup
 * goes through. BindEndpoints builds a VID/PID/MI pattern, and BindDirection keeps up to
 * kMaxEndpoints active endpoints per direction whose upper-cased instance id contains it. Each
 * kept endpoint gets an EndpointRecord filled with properties, topology controls and level ranges.
 * Playback calls always use the first render record, and capture calls take an index below the
 * capture count. ReleaseBindings needs the Player, so it must run before ReleasePlayer.
 */
#include "AudioDeviceManager.h"

#include <propvarutil.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "EndpointKeys.h"
#include "Player.h"
#include "SystemClass.h"
#include "TopologyWalk.h"

using namespace endpoint;

namespace {

template <typename T>
void releaseAndClear(T*& p) {
  // Clearing the pointer makes a second release harmless. This matters because a failed walk
  // releases a record's controls and ReleaseBindings releases them again later.
  if (p) p->Release();
  p = nullptr;
}

// Copies a property by its type; another type leaves the destination unchanged.
void copyString(IPropertyStore* store, const PROPERTYKEY& key, wchar_t* out, size_t size) {
  PROPVARIANT value;
  ::PropVariantInit(&value);
  if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal) {
    // At most size - 1 characters are copied and the last slot is forced to zero, so the text
    // always ends even when the property is longer.
    std::wcsncpy(out, value.pwszVal, size - 1);
    out[size - 1] = 0;
  }
  ::PropVariantClear(&value);
}

void copyUInt(IPropertyStore* store, const PROPERTYKEY& key, uint32_t* out) {
  PROPVARIANT value;
  ::PropVariantInit(&value);
  // Only a VT_UI4 value is taken; any other type leaves *out as it was.
  if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_UI4) *out = value.ulVal;
  ::PropVariantClear(&value);
}

// A blob of at most `size` bytes; true when one was copied.
bool copyBlob(IPropertyStore* store, const PROPERTYKEY& key, void* out, size_t size) {
  PROPVARIANT value;
  ::PropVariantInit(&value);
  bool copied = false;
  if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_BLOB && value.blob.pBlobData) {
    // A blob shorter than size fills only its own length and leaves the rest of out as it was; a
    // longer one is cut to size.
    std::memcpy(out, value.blob.pBlobData, value.blob.cbSize < size ? value.blob.cbSize : size);
    copied = true;
  }
  ::PropVariantClear(&value);
  return copied;
}

void upperCase(wchar_t* text) {
  for (; *text; ++text) *text = static_cast<wchar_t>(std::towupper(*text));
}

// One write of the format under a key: the store is opened for it and released after.
HRESULT writeFormat(IMMDevice* device, const PROPERTYKEY& key, const WAVEFORMATEXTENSIBLE& format) {
  IPropertyStore* store = nullptr;
  HRESULT hr = device->OpenPropertyStore(STGM_READWRITE, &store);
  // A success that yields no store is turned into E_FAIL so callers see a failure.
  if (FAILED(hr) || !store) return FAILED(hr) ? hr : E_FAIL;
  PROPVARIANT value;
  ::PropVariantInit(&value);
  value.vt = VT_BLOB;
  value.blob.cbSize = sizeof format;
  value.blob.pBlobData = reinterpret_cast<BYTE*>(const_cast<WAVEFORMATEXTENSIBLE*>(&format));
  hr = store->SetValue(key, value);  // the store copies the value; ours is not freed
  store->Release();
  return hr;
}

}  // namespace

// Every slot and the selector end up null, so the record can be reset or released again.
void CAudioDeviceManager::EndpointRecord::ReleaseControls() {
  for (int i = 0; i < kControlSlots; ++i) {
    releaseAndClear(levels[i]);
    releaseAndClear(mutes[i]);
  }
  releaseAndClear(selector);
}

CAudioDeviceManager::CAudioDeviceManager(HWND window) : m_hWnd(window) {
  const tess::SystemClass system = tess::querySystemClass();
  // When the query fails, the defaults stay: system class 4, x86 true, build 0.
  if (system.ok) {
    m_systemClass = system.systemClass;
    m_x86 = system.x86;
    m_build = system.build;
  }
  // Later uses check m_pPlayer for null before calling it.
  m_pPlayer = Player::Create(window);
}

CAudioDeviceManager::~CAudioDeviceManager() {
  // Bindings go first because ReleaseBindings asks the Player to drop its endpoint-volume
  // registrations.
  ReleaseBindings();
  ReleasePlayer();
}

void CAudioDeviceManager::ReleasePlayer() {
  if (m_pPlayer) {
    m_pPlayer->Unregister();  // no callback can reach it once it is released
    m_pPlayer->Release();
  }
  // Nulling the pointer lets the destructor call this again after an explicit shutdown call
  // without a second Release.
  m_pPlayer = nullptr;
}

HRESULT CAudioDeviceManager::BindEndpoints(uint16_t vendorId, uint16_t productId, uint16_t interfaceNumber,
                                           BindResult* result) {
  if (!result) return E_POINTER;
  // A bound manager returns at once without writing *result, so the caller's earlier result
  // stands; ReleaseBindings clears m_bound so that a rebind is possible.
  if (m_bound) return S_OK;
  *result = BindResult{};
  // On a system class that is not endpoint-capable, nothing is bound and m_bound stays false, so
  // every call takes this branch again.
  if (!tess::isEndpointCapable(m_systemClass)) {
    // Legacy systems: kernel-streaming filters only; the ASIO page may still exist.
    result->asioAvailable = true;
    return S_OK;
  }
  m_vendorId = vendorId;
  m_productId = productId;
  // Old records and registrations are dropped before the new search, so both counts start from
  // zero.
  ReleaseBindings();
  wchar_t pattern[32];
  // For example, vendor 0x1209, product 0x0008 and interface 1 give VID_1209&PID_0008&MI_01.
  std::swprintf(pattern, 32, L"VID_%04X&PID_%04X&MI_%02X", vendorId, productId, interfaceNumber);
  result->renderFound = SUCCEEDED(BindDirection(eRender, pattern));
  result->captureFound = SUCCEEDED(BindDirection(eCapture, pattern));
  // The ASIO page is offered only when a render endpoint was bound.
  result->asioAvailable = result->renderFound;
  // With neither direction found, the manager stays unbound and both counts are zero.
  if (!result->renderFound && !result->captureFound) return E_FAIL;
  m_bound = true;
  return S_OK;
}

void CAudioDeviceManager::ReleaseBindings() {
  m_bound = false;
  // Only records below each count hold controls, and they are released before the arrays are
  // overwritten.
  for (int i = 0; i < m_renderCount; ++i) m_render[i].ReleaseControls();
  for (int i = 0; i < m_captureCount; ++i) m_capture[i].ReleaseControls();
  if (m_pPlayer) {
    m_pPlayer->ReleaseEndpointVolume(eRender);
    m_pPlayer->ReleaseEndpointVolume(eCapture);
  }
  // Every record, bound or not, is reset to defaults so that no stale id or format survives.
  for (auto& r : m_render) r = EndpointRecord{};
  for (auto& r : m_capture) r = EndpointRecord{};
  m_renderCount = 0;
  m_captureCount = 0;
}

IMMDevice* CAudioDeviceManager::Endpoint(EDataFlow flow, UINT index) const {
  IMMDeviceCollection* collection = m_pPlayer ? m_pPlayer->Collection(flow) : nullptr;
  IMMDevice* device = nullptr;
  // A failed Item leaves nothing to release; on success the caller owns the returned reference.
  if (!collection || FAILED(collection->Item(index, &device))) return nullptr;
  return device;
}

void CAudioDeviceManager::ReadEndpointProperties(IMMDevice* device, EndpointRecord& record) {
  LPWSTR id = nullptr;
  if (SUCCEEDED(device->GetId(&id)) && id) {
    // At most 259 characters are copied; the record was reset just before, so slot 259 is still
    // zero and ends the string.
    std::wcsncpy(record.id, id, 259);
    ::CoTaskMemFree(id);
  }
  IPropertyStore* store = nullptr;
  // Without a store only the id is filled, and the other fields keep their defaults.
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store)) || !store) return;
  copyString(store, kKeyFriendlyName, record.friendlyName, 260);
  copyString(store, kKeyDeviceDesc, record.description, 260);
  copyUInt(store, kKeyPhysicalSpeakers, &record.physicalSpeakers);
  copyUInt(store, kKeyFullRangeSpeakers, &record.fullRangeSpeakers);
  copyBlob(store, kKeyDeviceFormat, &record.format, sizeof record.format);
  store->Release();
}

HRESULT CAudioDeviceManager::BindDirection(EDataFlow flow, const wchar_t* pattern) {
  if (!m_pPlayer || !m_pPlayer->Enumerator()) return E_FAIL;
  UINT count = 0;
  // bound aliases the direction's count, so the loop updates m_renderCount or m_captureCount
  // directly.
  int& bound = flow == eRender ? m_renderCount : m_captureCount;
  EndpointRecord* records = flow == eRender ? m_render : m_capture;
  bound = 0;
  bool captureVolumeBound = false;
  if (FAILED(m_pPlayer->EnumerateActive(flow, &count))) return E_FAIL;
  wchar_t wanted[32];
  // The pattern is cut to 31 characters, ended, and upper-cased so that the search compares like
  // with like.
  std::wcsncpy(wanted, pattern, 31);
  wanted[31] = 0;
  upperCase(wanted);
  // Stops after kMaxEndpoints matches; any further matching endpoints are ignored.
  for (UINT e = 0; e < count && bound < kMaxEndpoints; ++e) {
    IMMDevice* device = Endpoint(flow, e);
    if (!device) continue;
    // An endpoint without an instance id keeps this text, which contains no VID_ and so never
    // matches.
    wchar_t instance[260] = L"<Device not available>";
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store)) && store) {
      copyString(store, kKeyInstanceId, instance, 260);
      store->Release();
    }
    upperCase(instance);
    // Non-matching devices get no record and are released here.
    if (!std::wcsstr(instance, wanted)) {
      device->Release();
      continue;
    }
    // The slot at the current count is reset before use, so fields from an earlier bind never leak
    // in.
    EndpointRecord& record = records[bound];
    record = EndpointRecord{};
    ReadEndpointProperties(device, record);
    const HRESULT walk = flow == eRender ? RenderControlWalk(device, record) : CaptureControlWalk(device, record);
    if (FAILED(walk)) {
      // A topology without the parts we look for (no volume, a connector that leads nowhere)
      // leaves the endpoint without hardware controls; its formats, and the pages that show
      // them, still work.
      record.ReleaseControls();
      // A zero source id, with controlsFound still false, keeps this record out of
      // GetSelectedCaptureEndpoint's match.
      record.selectorSourceId = 0;
    } else {
      record.controlsFound = true;
    }
    // Runs even after a failed walk; with no level controls, every channelCount stays 0.
    ReadLevelRanges(record);
    // The callback listens where the pages take their levels from: the first render endpoint
    // and the first line input (the record page's volume endpoint). Registering each later
    // line input would leave the slot on the last one, whose changes the page never shows.
    if (flow == eRender ? bound == 0 : IsEqualGUID(record.jackSubtype, kNodeLineConnector) && !captureVolumeBound) {
      // For render this is reached only when bound is 0, the first record. For capture it is
      // reached only for the first record whose jack is a line connector, since captureVolumeBound
      // then blocks later ones.
      m_pPlayer->RegisterEndpointVolume(device, flow);
      if (flow == eCapture) captureVolumeBound = true;
    }
    // The enumeration index is kept so later calls can reopen the device through Endpoint.
    record.index = e;
    ++bound;
    device->Release();
  }
  // No match in this direction gives E_FAIL, which BindEndpoints reads as not found.
  return bound ? S_OK : E_FAIL;
}

void CAudioDeviceManager::ReadLevelRanges(EndpointRecord& record) {
  for (int slot = 0; slot < kControlSlots; ++slot) {
    record.channelCount[slot] = 0;
    if (IAudioVolumeLevel* control = record.levels[slot]) {
      for (UINT ch = 0; ch < kMaxChannels; ++ch) {
        float level = 0;
        // Channels are counted from 0 until a range or level read fails, up to kMaxChannels. For
        // example, if channel 2's read fails, the count is 2.
        if (FAILED(control->GetLevelRange(ch, &record.minLevel[slot][ch], &record.maxLevel[slot][ch],
                                          &record.step[slot][ch])) ||
            FAILED(control->GetLevel(ch, &level)))
          break;
        ++record.channelCount[slot];
      }
    }
    if (IAudioMute* mute = record.mutes[slot]) {
      BOOL muted = FALSE;
      mute->GetMute(&muted);
    }
  }
}

HRESULT CAudioDeviceManager::RenderControlWalk(IMMDevice* device, EndpointRecord& record) {
  // The walkers fill the record's level and mute slots starting at slot 0. The capture walk also
  // gives the jack subtype and the selector with its source id.
  return endpoint::walkRenderControls(device, &record.levels[0], &record.mutes[0]);
}

HRESULT CAudioDeviceManager::CaptureControlWalk(IMMDevice* device, EndpointRecord& record) {
  return endpoint::walkCaptureControls(device, &record.jackSubtype, &record.mutes[0], &record.levels[0],
                                       &record.selector, &record.selectorSourceId);
}

// Formats -------------------------------------------------------------------------------------

HRESULT CAudioDeviceManager::GetFormat(EDataFlow flow, EndpointRecord& record, EndpointFormat* format) {
  if (!format) return E_POINTER;
  // The device is reopened by its stored enumeration index and released as soon as its store is
  // open.
  IMMDevice* device = Endpoint(flow, record.index);
  if (!device) return E_FAIL;
  IPropertyStore* store = nullptr;
  HRESULT hr = device->OpenPropertyStore(STGM_READ, &store);
  device->Release();
  if (FAILED(hr) || !store) return FAILED(hr) ? hr : E_FAIL;
  // Zero-filled, so a short blob leaves the unread fields zero.
  WAVEFORMATEXTENSIBLE read{};
  const bool got = copyBlob(store, kKeyDeviceFormat, &read, sizeof read);
  store->Release();
  if (!got) return E_FAIL;
  // The cached format is refreshed here, and SetFormat starts from it.
  record.format = read;
  format->channels = read.Format.nChannels;
  format->rate = read.Format.nSamplesPerSec;
  format->bits = read.Format.wBitsPerSample;
  // 22 is the extension size of a WAVEFORMATEXTENSIBLE. A plain WAVEFORMATEX (cbSize 0) has no
  // channel mask, so 0 is reported.
  format->channelMask = read.Format.cbSize >= 22 ? read.dwChannelMask : 0;
  return S_OK;
}

HRESULT CAudioDeviceManager::SetFormat(EDataFlow flow, EndpointRecord& record, uint32_t rate, uint16_t bits) {
  IMMDevice* device = Endpoint(flow, record.index);
  if (!device) return E_FAIL;
  // From the format Windows stored, so that its tag and extension size stay as they were.
  WAVEFORMATEXTENSIBLE format = record.format;
  // Always written as stereo. For 24 bits, nBlockAlign is 24/8*2 = 6, and nAvgBytesPerSec at 48000
  // Hz is 288000.
  format.Format.nChannels = 2;
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * rate;
  format.Samples.wValidBitsPerSample = bits;
  format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  format.SubFormat = kSubtypePcm;
  HRESULT hr = writeFormat(device, kKeyDeviceFormat, format);
  // The mix format is written only after the device format, and always as 32-bit float stereo:
  // 8-byte blocks and 8 * rate bytes per second.
  if (SUCCEEDED(hr)) {
    format.Format.wBitsPerSample = 32;
    format.Samples.wValidBitsPerSample = 32;
    format.Format.nBlockAlign = 8;
    format.Format.nAvgBytesPerSec = 8 * rate;
    format.SubFormat = kSubtypeFloat;
    hr = writeFormat(device, kKeyMixFormat, format);
  }
  // The engine keys are written only for system classes 6, 7 and 10, and the render key only for
  // playback. Each write runs only if every write before it succeeded.
  if (SUCCEEDED(hr) && (m_systemClass == 6 || m_systemClass == 7 || m_systemClass == 10)) {
    hr = writeFormat(device, kKeyEngineFormat3, format);
    if (SUCCEEDED(hr)) hr = writeFormat(device, kKeyEngineFormat2, format);
    if (SUCCEEDED(hr) && flow == eRender) hr = writeFormat(device, kKeyRenderFormat3, format);
  }
  // On full success the record caches the last format written, the float one. A failure partway
  // keeps the old cache, although earlier keys may already hold the new values.
  if (SUCCEEDED(hr)) record.format = format;
  device->Release();
  return hr;
}

HRESULT CAudioDeviceManager::GetPlaybackFormat(EndpointFormat* format) {
  // Playback always uses the first render record.
  if (m_renderCount < 1) return E_FAIL;
  return GetFormat(eRender, m_render[0], format);
}

HRESULT CAudioDeviceManager::SetPlaybackFormat(uint32_t rate, uint16_t bits) {
  if (m_renderCount < 1) return E_FAIL;
  return SetFormat(eRender, m_render[0], rate, bits);
}

HRESULT CAudioDeviceManager::GetCaptureFormat(int index, EndpointFormat* format) {
  if (index < 0 || index >= m_captureCount) return E_FAIL;
  return GetFormat(eCapture, m_capture[index], format);
}

HRESULT CAudioDeviceManager::SetCaptureFormat(int index, uint32_t rate, uint16_t bits) {
  if (index < 0 || index >= m_captureCount) return E_FAIL;
  return SetFormat(eCapture, m_capture[index], rate, bits);
}

// Levels and mute -----------------------------------------------------------------------------

HRESULT CAudioDeviceManager::GetLevels(EndpointRecord& record, ChannelLevels* levels) {
  if (!levels) return E_FAIL;
  IAudioVolumeLevel* control = record.levels[0];
  levels->read = false;
  // A missing control is a success with read false, so the page shows nothing rather than an
  // error.
  if (!control) return S_OK;  // no level control: nothing to show
  float values[2] = {};
  for (UINT ch = 0; ch < 2; ++ch) {
    // Both channels read their range into the same fields, so afterwards they hold channel 1's
    // range. A failure on either channel returns early with read still false.
    HRESULT hr = control->GetLevelRange(ch, &levels->minLevel, &levels->maxLevel, &levels->step);
    if (SUCCEEDED(hr)) hr = control->GetLevel(ch, &values[ch]);
    if (FAILED(hr)) return hr;
  }
  levels->left = values[0];
  levels->right = values[1];
  levels->read = true;
  return S_OK;
}

HRESULT CAudioDeviceManager::GuardedSetLevel(IAudioVolumeLevel* control, UINT channel, float value) {
  float minLevel = 0, maxLevel = 0, step = 0;
  HRESULT hr = control->GetLevelRange(channel, &minLevel, &maxLevel, &step);
  if (FAILED(hr)) return hr;
  // S_FALSE is a success code, so SetLevels does not count a skipped value as a failure.
  if (value < minLevel || value > maxLevel) return S_FALSE;  // outside the current range: not set
  return control->SetLevel(channel, value, nullptr);
}

HRESULT CAudioDeviceManager::SetLevels(EndpointRecord& record, float left, float right) {
  IAudioVolumeLevel* control = record.levels[0];
  if (!control) return E_FAIL;
  const float wanted[2] = {left, right};
  HRESULT result = S_OK;
  for (UINT ch = 0; ch < 2; ++ch) {
    float v = wanted[ch];
    // The cached range clamps the value only for channels ReadLevelRanges covered; for example, 5
    // dB on a -60..0 channel becomes 0. GuardedSetLevel then checks it against the range read now.
    if (ch < record.channelCount[0]) {
      if (v < record.minLevel[0][ch]) v = record.minLevel[0][ch];
      if (v > record.maxLevel[0][ch]) v = record.maxLevel[0][ch];
    }
    const HRESULT hr = GuardedSetLevel(control, ch, v);
    // Both channels are tried, and the first failure becomes the result.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CAudioDeviceManager::GetPlaybackLevels(ChannelLevels* levels) {
  if (m_renderCount < 1) return E_FAIL;
  return GetLevels(m_render[0], levels);
}

HRESULT CAudioDeviceManager::SetPlaybackLevels(float left, float right) {
  if (m_renderCount < 1) return E_FAIL;
  return SetLevels(m_render[0], left, right);
}

HRESULT CAudioDeviceManager::GetCaptureLevels(int index, ChannelLevels* levels) {
  if (index < 0 || index >= m_captureCount) return E_FAIL;
  return GetLevels(m_capture[index], levels);
}

HRESULT CAudioDeviceManager::SetCaptureLevels(int index, float left, float right) {
  if (index < 0 || index >= m_captureCount) return E_FAIL;
  return SetLevels(m_capture[index], left, right);
}

HRESULT CAudioDeviceManager::GetPlaybackMute(BOOL* mute) {
  // Only slot 0 of the first render record is used, and a null out pointer is refused too.
  if (m_renderCount < 1 || !m_render[0].mutes[0] || !mute) return E_FAIL;
  return m_render[0].mutes[0]->GetMute(mute);
}

HRESULT CAudioDeviceManager::SetPlaybackMute(BOOL mute) {
  if (m_renderCount < 1 || !m_render[0].mutes[0]) return E_FAIL;
  return m_render[0].mutes[0]->SetMute(mute, nullptr);
}

HRESULT CAudioDeviceManager::GetCaptureMute(int index, BOOL* mute) {
  if (index < 0 || index >= m_captureCount || !m_capture[index].mutes[0] || !mute) return E_FAIL;
  return m_capture[index].mutes[0]->GetMute(mute);
}

HRESULT CAudioDeviceManager::SetCaptureMute(int index, BOOL mute) {
  if (index < 0 || index >= m_captureCount || !m_capture[index].mutes[0]) return E_FAIL;
  return m_capture[index].mutes[0]->SetMute(mute, nullptr);
}

HRESULT CAudioDeviceManager::GetSelectedCaptureEndpoint(int* index) {
  // Only the first capture record's selector is read.
  if (!index || m_captureCount < 1 || !m_capture[0].selector) return E_FAIL;
  UINT selected = 0;
  const HRESULT hr = m_capture[0].selector->GetSelection(&selected);
  if (FAILED(hr)) return hr;
  *index = 0;
  // The selected source id maps to the first record with found controls and the same id; with no
  // match, index stays 0.
  for (int i = 0; i < m_captureCount; ++i) {
    if (m_capture[i].controlsFound && m_capture[i].selectorSourceId == selected) {
      *index = i;
      break;
    }
  }
  return S_OK;
}

GUID CAudioDeviceManager::CaptureJackSubtype(int index) const {
  // An out-of-range index gives an all-zero GUID.
  if (index < 0 || index >= m_captureCount) return GUID{};
  return m_capture[index].jackSubtype;
}
