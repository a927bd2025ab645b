// The driver object against the virtual DAC: binding, the IASIO queries and their
// status-block publications, two instances, calls in the wrong order.
#include <cstring>
#include <string>

#include <windows.h>
#include <shlobj.h>

#include "DriverFixture.h"
#include "SampleRates.h"

using namespace tess;
using host::DriverRef;

namespace {
constexpr char kDacName[] = "Tessaline USB 2.0 Audio";
constexpr size_t kState = offsetof(StatusBlockLayout, state);
constexpr size_t kRate = offsetof(StatusBlockLayout, rate);
constexpr size_t kWidth = offsetof(StatusBlockLayout, widthInUse);
constexpr size_t kBuffer = offsetof(StatusBlockLayout, buffer);
constexpr size_t kRates = offsetof(StatusBlockLayout, supportedRates);
constexpr size_t kWidths = offsetof(StatusBlockLayout, supportedWidths);
}  // namespace

// Creating the object is enough to bind the device and claim the status block; this test never
// calls init, and the scope around the driver lets the end of the test check what its release left
// behind.
TEST_F(DriverTest, BindsToTheDeviceAndClaimsTheBlock) {
  CLSID clsid = host::freshClsid();
  {
    DriverRef d(clsid);
    ASSERT_EQ(d.created, S_OK);
    StatusBlockView b = block();
    // The block's owner is the class identifier the object was created under, compared byte for
    // byte by sameIdentity.
    EXPECT_TRUE(sameIdentity(b.owner(), clsid));
    // Creation alone publishes the Loaded state; Initialized only follows init.
    EXPECT_EQ(b.state(), uint32_t(kStateLoaded));
    char name[64];
    b.deviceName(name, sizeof name);
    EXPECT_STREQ(name, kDacName);
    // The name the driver is registered under, whatever the device calls itself.
    char driverName[32];
    d->getDriverName(driverName);
    EXPECT_STREQ(driverName, kDriverName);
    EXPECT_EQ(d->getDriverVersion(), 2);

    // Hosts query the interface under the class identifier too.
    IASIO* again = nullptr;
    // Asking for the interface by the class identifier must succeed and hand back a referenced
    // pointer, hence the Release below.
    EXPECT_EQ(d->QueryInterface(clsid, reinterpret_cast<void**>(&again)), S_OK);
    ASSERT_NE(again, nullptr);
    again->Release();
    // The output is seeded with a non-null value so the check below shows a refused query clears
    // it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Before init: no channels.
    int32_t in = -1, out = -1;
    // Before init the counts are still written, as 0 and 0, even though the call is refused.
    EXPECT_EQ(d->getChannels(&in, &out), ASE_NotPresent);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(d->start(), ASE_NotPresent);
  }
  // Releasing the only object frees the block and leaves the Unload state in it for the panel to
  // read.
  EXPECT_TRUE(block().free());
  EXPECT_EQ(block().state(), uint32_t(kStateUnload));
}

TEST_F(DriverTest, InitPublishesAndAnswersTheQueries) {
  // The panel's choice of 100 tenths of a millisecond (10 ms) and 24 bits is only taken when init
  // runs.
  choose(100, 24);
  CLSID clsid = host::freshClsid();
  DriverRef d(clsid);
  ASSERT_EQ(d.created, S_OK);
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  StatusBlockView b = block();
  EXPECT_EQ(b.field(kState), uint32_t(kStateInitialized));
  EXPECT_EQ(b.field(kWidth), 24u);
  EXPECT_EQ(b.field(kBuffer), 100u);
  // The rate field is published by init itself, before any setSampleRate.
  EXPECT_EQ(b.field(kRate), 44100u);  // no saved rate: the settings' default
  EXPECT_EQ(b.field(kRates), 0x1FFu);
  EXPECT_EQ(b.field(kWidths), 0xEu);

  int32_t in = 0, out = 0;
  EXPECT_EQ(d->getChannels(&in, &out), ASE_OK);
  EXPECT_EQ(in, 2);
  EXPECT_EQ(out, 2);
  // Null outputs are tolerated rather than refused.
  EXPECT_EQ(d->getChannels(nullptr, nullptr), ASE_OK);
  for (uint32_t rate : kSampleRates) EXPECT_EQ(d->canSampleRate(rate), ASE_OK) << rate;
  EXPECT_EQ(d->canSampleRate(12345), ASE_NotPresent);
  EXPECT_EQ(d->setSampleRate(12345), ASE_NotPresent);
  // Rates are matched exactly, so a fractional value next to a supported rate is refused.
  EXPECT_EQ(d->canSampleRate(44100.5), ASE_NotPresent);

  ASIOSampleRate rate = 0;
  ASSERT_EQ(d->setSampleRate(44100), ASE_OK);
  EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(b.field(kRate), 44100u);
  EXPECT_EQ(d->getSampleRate(nullptr), ASE_OK);

  int32_t mn = 0, mx = 0, pref = 0, gran = 0;
  ASSERT_EQ(d->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
  // At 44100 Hz, 88 frames are about 2 ms and 26460 frames are exactly 600 ms; the preferred 441
  // is 44100 × 0.010.
  EXPECT_EQ(mn, 88);
  EXPECT_EQ(mx, 26460);
  EXPECT_EQ(pref, 441);  // 10 ms from the block's BufferSize 100
  EXPECT_EQ(gran, 1);  // any size in range: hosts need pick no common multiple
  int32_t li = 0, lo = 0;
  EXPECT_EQ(d->getLatencies(&li, &lo), ASE_OK);
  // Before buffers exist, both latencies equal the preferred size.
  EXPECT_EQ(li, 441);
  EXPECT_EQ(lo, 441);

  ASIOChannelInfo info{};
  info.channel = 1;
  info.isInput = ASIOFalse;
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  // Channel names are the device name followed by a direction letter and a side letter.
  EXPECT_STREQ(info.name, "Tessaline USB 2.0 Audio_O_R");
  EXPECT_EQ(info.type, ASIOSTInt24LSB);
  // A channel only becomes active once createBuffers has claimed it.
  EXPECT_EQ(info.isActive, ASIOFalse);
  info.channel = 0;
  info.isInput = ASIOTrue;
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "Tessaline USB 2.0 Audio_I_L");
  info.channel = 2;
  // With two channels per direction, the valid indices are 0 and 1, so 2 and -1 are refused.
  EXPECT_EQ(d->getChannelInfo(&info), ASE_InvalidParameter);
  info.channel = -1;
  EXPECT_EQ(d->getChannelInfo(&info), ASE_InvalidParameter);
  EXPECT_EQ(d->getChannelInfo(nullptr), ASE_InvalidParameter);

  ASIOClockSource clocks[2]{};
  int32_t count = 2;
  EXPECT_EQ(d->getClockSources(clocks, &count), ASE_OK);
  // The count passed in is the capacity of the array; on return it holds the number actually
  // filled, here the one internal clock.
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(clocks[0].name, "Internal");
  EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
  EXPECT_EQ(clocks[0].associatedChannel, -1);
  EXPECT_EQ(d->setClockSource(0), ASE_OK);
  EXPECT_EQ(d->setClockSource(2), ASE_NotPresent);

  ASIOIoFormat io{};
  io.FormatType = 2;
  EXPECT_EQ(d->future(kAsioSetIoFormat, &io), ASE_NotPresent);
  // A refused format request rewrites FormatType to -1 rather than leaving the value the host
  // passed in.
  EXPECT_EQ(io.FormatType, -1);
  EXPECT_EQ(d->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
  EXPECT_EQ(d->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
  // controlPanel reports success even when it finds no panel to signal.
  EXPECT_EQ(d->controlPanel(), ASE_OK);  // no panel, no "ASIOCPL": nothing to start

  // stop in INITIALIZED leaves it so, and start then returns at once.
  EXPECT_EQ(d->stop(), ASE_OK);
  // start from Initialized, without buffers, reports success but leaves the state unchanged.
  EXPECT_EQ(d->start(), ASE_OK);
  EXPECT_EQ(b.field(kState), uint32_t(kStateInitialized));
}

TEST_F(DriverTest, NativeDsdRatesRideOnTheirCarriers) {
  choose(100, 24);
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  StatusBlockView b = block();
  struct Case {
    uint32_t dsd, carrier;
    int32_t sizes[4];
  } cases[] = {{kDsd64, 88200, {28224, 282240, 28224, 28224}},
               {kDsd128, 176400, {56448, 564480, 56448, 56448}},
               {kDsd256, 352800, {112896, 1128960, 112896, 112896}}};
  // Each native DSD rate is reported to the host as-is, while the block carries the PCM carrier
  // rate beside it. In every case the preferred size and the granularity equal the minimum, and
  // the maximum is ten times the minimum.
  for (const Case& c : cases) {
    ASSERT_EQ(d->canSampleRate(c.dsd), ASE_OK);
    ASSERT_EQ(d->setSampleRate(c.dsd), ASE_OK);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, double(c.dsd));
    EXPECT_EQ(b.field(kRate), c.carrier);
    int32_t s[4];
    ASSERT_EQ(d->getBufferSize(&s[0], &s[1], &s[2], &s[3]), ASE_OK);
    EXPECT_EQ(std::memcmp(s, c.sizes, sizeof s), 0) << c.dsd;
    // Latencies in the host's units (DSD samples), like the buffer sizes.
    int32_t in = 0, out = 0;
    ASSERT_EQ(d->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, c.sizes[2]);
    EXPECT_EQ(out, c.sizes[2]);
    ASIOChannelInfo info{};
    ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
    // While a DSD rate is set, every channel streams the one-bit type, and the block's width field
    // shows 32 instead of the user's 24.
    EXPECT_EQ(info.type, ASIOSTDSDInt8MSB1);
    EXPECT_EQ(b.field(kWidth), 32u);
  }
  // A PCM rate set on the same instance streams the width the user chose again.
  ASSERT_EQ(d->setSampleRate(48000), ASE_OK);
  ASIOChannelInfo info{};
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.type, ASIOSTInt24LSB);
  EXPECT_EQ(b.field(kWidth), 24u);
}

// A host that reads the sizes before it sets the rate may ask for a size the rate it then
// sets cannot stream glitch-free: refused, with a message, and nothing made.
TEST_F(DriverTest, BuffersOutsideTheRatesRangeAreRefusedWithAMessage) {
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  ASSERT_EQ(d->setSampleRate(44100), ASE_OK);
  int32_t mn = 0, mx = 0, pref = 0, gran = 0;
  ASSERT_EQ(d->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
  EXPECT_EQ(pref, 441);  // no stored BufferSize: 10 ms
  host::Harness h;
  h.makeInfos(2, 2);
  // 64 is below the 88-frame minimum at 44100 Hz; mn - 1 and mx + 1 lie just outside the range
  // reported above.
  for (int32_t size : {64, mn - 1, mx + 1}) {
    SCOPED_TRACE(size);
    // The refusal happens before anything is allocated, which the state check below confirms.
    EXPECT_EQ(h.create(d.driver, size, uint32_t(size) * 4), ASE_InvalidParameter);
    char message[124] = {};
    d->getErrorMessage(message);
    EXPECT_NE(std::strstr(message, "buffer size"), nullptr) << message;
    EXPECT_EQ(block().field(kState), uint32_t(kStateInitialized));
  }
  // The minimum itself is accepted, so the range is inclusive.
  EXPECT_EQ(h.create(d.driver, mn, uint32_t(mn) * 4), ASE_OK);
  EXPECT_EQ(d->disposeBuffers(), ASE_OK);
}

TEST_F(DriverTest, ASecondInstancePublishesOnlyAnyInstanceFields) {
  choose(100, 32);
  // Both from one registration, as hosts create them: one class id, two objects.
  CLSID first = host::freshClsid(), second = first;
  DriverRef a(first);
  ASSERT_EQ(a.created, S_OK);
  ASSERT_EQ(a->init(nullptr), ASIOTrue);
  ASSERT_EQ(a->setSampleRate(48000), ASE_OK);
  StatusBlockView b = block();
  {
    DriverRef other(second);
    ASSERT_EQ(other.created, S_OK);
    // Creating the second object leaves the owner unchanged.
    EXPECT_TRUE(sameIdentity(b.owner(), first));
    ASSERT_EQ(other->init(nullptr), ASIOTrue);
    EXPECT_EQ(b.field(kState), uint32_t(kStateInitialized));
    // DSD needs the block: the second instance does not own it.
    EXPECT_EQ(other->canSampleRate(kDsd64), ASE_NoClock);
    ASSERT_EQ(other->setSampleRate(96000), ASE_OK);
    EXPECT_EQ(b.field(kRate), 96000u);  // any instance writes the rate
  }
  // Releasing the non-owner neither frees the block nor resets its state.
  EXPECT_TRUE(sameIdentity(b.owner(), first));  // the second's end frees nothing of the first
  EXPECT_EQ(b.field(kState), uint32_t(kStateInitialized));
  EXPECT_EQ(a->canSampleRate(kDsd64), ASE_OK);  // the owner still offers DSD
}

TEST_F(DriverTest, CallsInTheWrongOrderOrWithBadArgumentsAreRefused) {
  choose(100, 32);
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  host::Harness h;
  h.makeInfos(2, 2);
  // Before init, buffer calls answer ASE_NotPresent; after init, the same mistakes answer
  // ASE_InvalidParameter.
  EXPECT_EQ(d->createBuffers(h.infos.data(), 4, 480, &h.callbacks), ASE_NotPresent);  // before init
  EXPECT_EQ(d->disposeBuffers(), ASE_NotPresent);
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  // A second init returns true without rebuilding anything.
  EXPECT_EQ(d->init(nullptr), ASIOTrue);  // again: nothing rebuilt
  ASSERT_EQ(d->setSampleRate(48000), ASE_OK);
  EXPECT_EQ(d->disposeBuffers(), ASE_InvalidParameter);  // no buffers yet

  // Output channel 2 lies past the device's two outputs.
  ASIOBufferInfo beyond[1] = {{ASIOFalse, 2, {nullptr, nullptr}}};
  EXPECT_EQ(d->createBuffers(beyond, 1, 480, &h.callbacks), ASE_InvalidParameter);
  // The same channel listed twice is refused.
  ASIOBufferInfo twice[2] = {{ASIOFalse, 0, {nullptr, nullptr}}, {ASIOFalse, 0, {nullptr, nullptr}}};
  EXPECT_EQ(d->createBuffers(twice, 2, 480, &h.callbacks), ASE_InvalidParameter);
  ASIOBufferInfo negative[1] = {{ASIOTrue, -1, {nullptr, nullptr}}};
  EXPECT_EQ(d->createBuffers(negative, 1, 480, &h.callbacks), ASE_InvalidParameter);
  EXPECT_EQ(d->createBuffers(h.infos.data(), 4, 480, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(d->createBuffers(nullptr, 4, 480, &h.callbacks), ASE_InvalidParameter);
  EXPECT_EQ(d->createBuffers(h.infos.data(), 4, 0, &h.callbacks), ASE_InvalidParameter);
  EXPECT_EQ(d->createBuffers(h.infos.data(), -1, 480, &h.callbacks), ASE_InvalidParameter);
  // No refused createBuffers moves the state away from Initialized.
  EXPECT_EQ(block().field(kState), uint32_t(kStateInitialized));

  ASSERT_EQ(h.create(d.driver, 480, 480 * 4), ASE_OK);
  EXPECT_EQ(block().field(kState), uint32_t(kStatePrepared));
  // Once buffers exist, the buffer field holds the created frame count, 480, where after init it
  // held the panel's 100.
  EXPECT_EQ(block().field(kBuffer), 480u);
  EXPECT_EQ(d->createBuffers(h.infos.data(), 4, 480, &h.callbacks), ASE_InvalidParameter);  // twice
  ASIOChannelInfo info{};
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  // Channel 0 is now active because the harness infos include it.
  EXPECT_EQ(info.isActive, ASIOTrue);
  int32_t li = 0, lo = 0;
  EXPECT_EQ(d->getLatencies(&li, &lo), ASE_OK);
  // Once buffers exist, latency equals the created size rather than the preferred one.
  EXPECT_EQ(li, 480);
  EXPECT_EQ(d->disposeBuffers(), ASE_OK);
  EXPECT_EQ(block().field(kState), uint32_t(kStateInitialized));
}

// Each fixture subclass changes one field of the virtual DAC's default configuration; the Windows
// shapes are still applied on top in SetUp.
class RenderOnlyDriverTest : public DriverTest {
  tess::vdac::DacConfig dacConfig() override {
    tess::vdac::DacConfig c;
    c.renderOnly = true;
    return c;
  }
};

TEST_F(RenderOnlyDriverTest, ReportsNoInputsAndEveryRenderRate) {
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  int32_t in = -1, out = -1;
  EXPECT_EQ(d->getChannels(&in, &out), ASE_OK);
  EXPECT_EQ(in, 0);
  EXPECT_EQ(out, 2);
  // A device without capture still offers every rate in the table.
  for (uint32_t rate : kSampleRates) EXPECT_EQ(d->canSampleRate(rate), ASE_OK) << rate;
}

class NoDeviceDriverTest : public DriverTest {
  tess::vdac::DacConfig dacConfig() override {
    tess::vdac::DacConfig c;
    c.productId = 0x0009;  // not in the supported-device table
    return c;
  }
};

TEST_F(NoDeviceDriverTest, CreationFailsAndLeavesTheBlockFree) {
  DriverRef d(host::freshClsid());
  // An unsupported device fails creation with E_FAIL and hands out no object.
  EXPECT_EQ(d.created, E_FAIL);
  EXPECT_EQ(d.driver, nullptr);
  EXPECT_TRUE(block().free());
  // No object or lock remains after the failed creation, so the module may unload.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(DriverTest, ControlPanelRaisesTheShowFlagWhenThePanelRuns) {
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  // The show flag is taken first so that only a raise caused by the next call is seen.
  block().takeShowPanel();
  ASSERT_EQ(d->controlPanel(), ASE_OK);
  EXPECT_FALSE(block().takeShowPanel());  // no panel window, no "ASIOCPL"
  // A window with the panel's title stands in for a running panel; controlPanel finds it and
  // raises both the show flag and the changed flag.
  HWND panel = CreateWindowExA(0, "STATIC", kPanelWindowTitle, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(panel, nullptr);
  // Clearing the changed flag first isolates the raise caused by controlPanel.
  block().takeChanged();
  EXPECT_EQ(d->controlPanel(), ASE_OK);
  EXPECT_TRUE(block().takeShowPanel());
  EXPECT_TRUE(block().takeChanged());
  DestroyWindow(panel);
}

class NoHidDriverTest : public DriverTest {
  tess::vdac::DacConfig dacConfig() override {
    tess::vdac::DacConfig c;
    c.hid = false;
    return c;
  }
};

TEST_F(NoHidDriverTest, DsdModeCommandsAreDroppedSilently) {
  choose(100, 32);
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  ASSERT_EQ(d->setSampleRate(kDsd64), ASE_OK);
  host::Harness h;
  h.makeInfos(2, 0);
  // The buffer size is 28224 / 8 bytes because the one-bit DSD type packs eight samples per byte.
  ASSERT_EQ(h.create(d.driver, 28224, 28224 / 8), ASE_OK);
  // Without a HID interface, no DSD mode report is sent, yet buffers are made and streaming
  // proceeds below.
  EXPECT_TRUE(tess::vdac::hidReports().empty());
  ASSERT_EQ(d->start(), ASE_OK);
  EXPECT_TRUE(h.waitForSwitches(3, 5000));
  EXPECT_EQ(d->stop(), ASE_OK);
  EXPECT_EQ(d->disposeBuffers(), ASE_OK);
}

// Every refused call leaves a message naming it, and a failed init says why.
TEST_F(DriverTest, EveryFailureLeavesAMessage) {
  DriverRef d(host::freshClsid());
  ASSERT_EQ(d.created, S_OK);
  host::Harness h;
  h.makeInfos(2, 0);
  char message[124];
  // Each refused call stores "<call> failed: <error code>" for getErrorMessage.
  EXPECT_EQ(d->start(), ASE_NotPresent);  // before init
  d->getErrorMessage(message);
  EXPECT_STREQ(message, "start failed: ASE_NotPresent");
  EXPECT_EQ(d->createBuffers(h.infos.data(), 2, 480, &h.callbacks), ASE_NotPresent);
  d->getErrorMessage(message);
  EXPECT_STREQ(message, "createBuffers failed: ASE_NotPresent");
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  // A probe the driver answers "no" to is an answer, not an error.
  EXPECT_EQ(d->future(kAsioCanInputGain, nullptr), ASE_NotPresent);
  d->getErrorMessage(message);
  EXPECT_STREQ(message, "createBuffers failed: ASE_NotPresent");
}

namespace {

// Returns an empty path if the folder cannot be found, which the log test asserts against.
std::wstring localAppDataLog() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
  return std::wstring(folder) + L"\\Tessaline\\Tessaline USB 2 ASIO.log";
}

std::string readAll(const std::wstring& path) {
  std::string text;
  // The wide share mode lets the file be read while the driver may still hold it open for writing
  // or deletion.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(f);
  return text;
}

// Creates the settings key if needed; switching off deletes only the value, and TearDown deletes
// the whole key later.
void setLogSwitch(bool on) {
  tess::RegKey asio, key;
  ASSERT_EQ(asio.create(HKEY_CURRENT_USER, tess::kAsioKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(key.create(asio.get(), tess::kDriverName, KEY_ALL_ACCESS), ERROR_SUCCESS);
  if (on) {
    ASSERT_TRUE(key.writeDword("DiagnosticLog", 1));
  } else {
    RegDeleteValueA(key.get(), "DiagnosticLog");
  }
}

// A short stream as a host runs it.
void streamBriefly(DriverRef& d) {
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  ASSERT_EQ(d->setSampleRate(48000), ASE_OK);
  host::Harness h;
  h.makeInfos(2, 2);
  ASSERT_EQ(h.create(d.driver, 480, 480 * 4), ASE_OK);
  ASSERT_EQ(d->start(), ASE_OK);
  // Five buffer switches within 5000 ms show that the stream really ran before it is stopped.
  ASSERT_TRUE(h.waitForSwitches(5, 5000));
  ASSERT_EQ(d->stop(), ASE_OK);
  ASSERT_EQ(d->disposeBuffers(), ASE_OK);
}

}  // namespace

// Off unless switched on under the settings key; then the calls, their results and what
// the pump saw, in the user's local application data folder; a long file is rotated.
TEST_F(DriverTest, TheDiagnosticLogIsOptInAndRotated) {
  const std::wstring path = localAppDataLog();
  ASSERT_FALSE(path.empty());
  // Leftover logs from earlier runs are removed so the absence check below means something.
  DeleteFileW(path.c_str());
  DeleteFileW((path + L".1").c_str());
  {
    DriverRef d(host::freshClsid());
    streamBriefly(d);
  }
  // Without the switch, a whole stream must leave no file behind.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "written without the switch";

  setLogSwitch(true);
  {
    DriverRef d(host::freshClsid());
    streamBriefly(d);
    // A deliberately failing call puts a result and its message into the log.
    EXPECT_EQ(d->createBuffers(nullptr, 0, 480, nullptr), ASE_InvalidParameter);
  }
  const std::string log = readAll(path);
  for (const char* line : {"bound to \"Tessaline USB 2.0 Audio\"", "init -> ASIOTrue", "createBuffers -> ASE_OK",
                           "start -> ASE_OK", "pump: the device streams", "pump: halted after", "stop -> ASE_OK",
                           "createBuffers -> ASE_InvalidParameter: createBuffers failed: ASE_InvalidParameter"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // Calls a host makes every period are not logged, even while logging is switched on.
  EXPECT_EQ(log.find("getSamplePosition"), std::string::npos);  // calls made every period stay out

  // Past its limit the file becomes ".1" and a new one begins.
  {
    // Appending 1 MiB pushes the file past the size at which creating the next object rotates it.
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const std::string filler(1 << 20, 'x');
    DWORD written = 0;
    WriteFile(f, filler.data(), static_cast<DWORD>(filler.size()), &written, nullptr);
    CloseHandle(f);
  }
  {
    DriverRef d(host::freshClsid());
    ASSERT_EQ(d.created, S_OK);
  }
  // The rotated file keeps the earlier log plus the filler.
  EXPECT_GT(readAll(path + L".1").size(), size_t{1} << 20);
  const std::string fresh = readAll(path);
  // The new file holds only what creating one object writes.
  EXPECT_LT(fresh.size(), 4096u);
  EXPECT_NE(fresh.find("driver object created"), std::string::npos);
  // The switch is turned off and both files are removed so later tests start without a log.
  setLogSwitch(false);
  DeleteFileW(path.c_str());
  DeleteFileW((path + L".1").c_str());
}
