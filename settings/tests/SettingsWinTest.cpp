// The settings key and the status block against the real registry and real named
// file mappings under Wine, including a second process of this program as the peer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <aclapi.h>
#include <sddl.h>

#include "AsioPageText.h"
#include "RegKey.h"
#include "Settings.h"

using namespace tess;

namespace {

// Two distinct identities, neither all zero, so a block claimed by one is neither free nor owned
// by the other; the parent process uses kParent and the peer process uses kPeer.
const Identity kPeer = {{0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 1, 2, 3, 4, 5, 6}};
const Identity kParent = {{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55,
                           0x55, 0x55}};

// Removes the driver's subkey under the ASIO key in the current user's hive and ignores any
// failure, so each test starts with no stored values whether or not an earlier run left some.
void deleteSettingsKey() {
  RegKey asio;
  if (asio.open(HKEY_CURRENT_USER, kAsioKeyPath, KEY_ALL_ACCESS) == ERROR_SUCCESS)
    RegDeleteKeyA(asio.get(), kDriverName);
}

// The ASSERTs here return only from this helper, not from the calling test; a failure still marks
// the test failed, but the caller goes on with an unopened key.
void createSettingsKey(RegKey& key) {
  RegKey asio;
  ASSERT_EQ(asio.create(HKEY_CURRENT_USER, kAsioKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(key.create(asio.get(), kDriverName, KEY_ALL_ACCESS), ERROR_SUCCESS);
}

// Writes a value of any type and size directly, so the tests can store the malformed values that a
// DWORD writer could not produce.
void setRaw(const RegKey& key, const char* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

// The process id keeps names apart between concurrent runs, and the tag keeps them apart between
// tests, because a named mapping outlives the test while any handle to it is open.
std::string uniqueBlockName(const char* tag) {
  char name[96];
  std::snprintf(name, sizeof name, "TessTestBlock_%s_%lu", tag, GetCurrentProcessId());
  return name;
}

// Every test in this fixture runs between two deletions of the settings key, so stored values
// never leak from one test into the next.
class SettingsKey : public ::testing::Test {
 protected:
  void SetUp() override { deleteSettingsKey(); }
  void TearDown() override { deleteSettingsKey(); }
};

// A block in plain memory with no owner token, so any recorded owner counts as alive. The
// constructor writes the magic so that valid() holds, and alignas keeps each 32-bit word naturally
// aligned.
struct LocalBlock {
  alignas(8) uint8_t bytes[kStatusBlockSize] = {};
  LocalBlock() { view().initialiseCreated(); }
  // Each call makes a new view of the same bytes; views do not own memory, so all of them see one
  // block.
  StatusBlockView view() { return StatusBlockView(bytes); }
};

// Starts this program again as the peer with the given arguments.
struct Peer {
  PROCESS_INFORMATION pi{};
  // Relaunches this same executable with "--peer" and the arguments, and main sends it to the
  // matching peer function.
  bool start(const std::string& args) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // A return of MAX_PATH or more means the path was truncated, which would start the wrong
    // program.
    if (n == 0 || n >= MAX_PATH) return false;
    // The path is quoted so that spaces in it do not split the command line.
    std::string cmd = std::string("\"") + self + "\" --peer " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // CreateProcessA needs a writable command-line buffer, so the string's own storage is passed
    // rather than c_str().
    return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
  }
  // Returns 0xFFFFFFFF when the peer has not exited within 30 s. That matches none of the peer's
  // codes (0 to 99), so a hung peer fails the test's exit-code check.
  DWORD wait() {
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Peer() {
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
  }
};

struct Event {
  HANDLE h;
  // A named, manual-reset event that starts unset; the peer opens it by the same name. h is null
  // on failure, and the tests assert on it before use.
  explicit Event(const std::string& name) : h(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {}
  ~Event() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

// --- Registry values ---------------------------------------------------------

TEST_F(SettingsKey, MissingKeyChangesNothing) {
  LocalBlock b;
  uint32_t rate = 0;
  // With no key, loadSettings reports false and leaves both the rate and the block's loaded flag
  // alone.
  EXPECT_FALSE(loadSettings(b.view(), rate));
  EXPECT_EQ(rate, 0u);
  EXPECT_FALSE(b.view().settingsLoaded());
  BlockSettings s = readBlockSettings();  // the panel takes all four defaults
  EXPECT_EQ(s.bufferSize, 100u);           // 10 ms, a size the panel shows
  EXPECT_EQ(s.bitsPerSample, 32u);
  EXPECT_EQ(s.supportedRates, 2u);
  EXPECT_EQ(s.supportedWidths, 2u);
}

// Each case stores all five values with the same type and size. Only a 4-byte REG_DWORD is
// accepted; every other combination falls back to the defaults, with 44100 Hz for the rate.
TEST_F(SettingsKey, ValuesOfWrongTypeOrSizeTakeTheirDefaults) {
  RegKey key;
  createSettingsKey(key);
  const DWORD good = 7;
  const uint16_t twoBytes = 0x30;
  const uint64_t eightBytes = 0x30;
  const char text[] = "48000";
  struct Case {
    DWORD type;
    const void* data;
    DWORD size;
    bool accepted;
  } cases[] = {
      {REG_DWORD, &good, 4, true},
      {REG_SZ, text, sizeof text, false},
      {REG_DWORD, &twoBytes, 2, false},
      {REG_BINARY, &good, 4, false},
      {REG_QWORD, &eightBytes, 8, false},
      {REG_DWORD_BIG_ENDIAN, &good, 4, false},
  };
  for (const Case& c : cases) {
    for (const char* name : {kValueSampleRate, kValueBufferSize, kValueBitsPerSample, kValueSupportSampleRate,
                             kValueSupportBitsPerSample})
      setRaw(key, name, c.type, c.data, c.size);
    // A fresh block per case, because the settings are copied only while the block is not marked
    // loaded.
    LocalBlock b;
    uint32_t rate = 0;
    // loadSettings still succeeds when every value is rejected, because the key itself exists.
    ASSERT_TRUE(loadSettings(b.view(), rate));
    BlockSettings s;
    ASSERT_TRUE(b.view().readSettings(s));
    // Tags failures with type * 100 + size; for example, REG_DWORD (4) stored with 2 bytes shows
    // as 402.
    SCOPED_TRACE(c.type * 100 + c.size);
    EXPECT_EQ(rate, c.accepted ? 7u : 44100u);
    EXPECT_EQ(s.bufferSize, c.accepted ? 7u : 100u);
    EXPECT_EQ(s.bitsPerSample, c.accepted ? 7u : 32u);
    EXPECT_EQ(s.supportedRates, c.accepted ? 7u : 2u);
    EXPECT_EQ(s.supportedWidths, c.accepted ? 7u : 2u);
    EXPECT_TRUE(b.view().settingsLoaded());
  }
}

TEST_F(SettingsKey, BlockSettingsAreTakenOnlyWhileNotLoaded) {
  RegKey key;
  createSettingsKey(key);
  ASSERT_TRUE(key.writeDword(kValueSampleRate, 96000));
  ASSERT_TRUE(key.writeDword(kValueBufferSize, 50));
  LocalBlock b;
  // The panel loaded the block first, so the driver's load below must keep these four values and
  // take only its own rate from the key.
  ASSERT_TRUE(b.view().loadSettingsOnce(BlockSettings{30, 24, 0x1FF, 0xE}));  // the panel was first
  uint32_t rate = 0;
  ASSERT_TRUE(loadSettings(b.view(), rate));
  EXPECT_EQ(rate, 96000u);  // the driver still reads its rate
  // Offset 36 is bufferSizeSetting: it stays 30, not the key's 50.
  EXPECT_EQ(b.view().field(36), 30u);
}

TEST_F(SettingsKey, SaveCreatesTheKeyAndRoundTrips) {
  LocalBlock b;
  ASSERT_TRUE(b.view().loadSettingsOnce(BlockSettings{70, 24, 0x7F, 0xC}));
  // Saves the rate and the four block settings, creating the key because SetUp deleted it. A fresh
  // block loaded from that key must read back the same five values.
  ASSERT_TRUE(saveSettings(b.view(), 192000));
  LocalBlock fresh;
  uint32_t rate = 0;
  ASSERT_TRUE(loadSettings(fresh.view(), rate));
  BlockSettings s;
  ASSERT_TRUE(fresh.view().readSettings(s));
  EXPECT_EQ(rate, 192000u);
  EXPECT_EQ(s.bufferSize, 70u);
  EXPECT_EQ(s.bitsPerSample, 24u);
  EXPECT_EQ(s.supportedRates, 0x7Fu);
  EXPECT_EQ(s.supportedWidths, 0xCu);

  // Writes only the two values the panel edits; readBlockSettings then reads them back without any
  // block.
  ASSERT_TRUE(savePanelSettings(150, 16));
  s = readBlockSettings();
  EXPECT_EQ(s.bufferSize, 150u);
  EXPECT_EQ(s.bitsPerSample, 16u);
}

TEST_F(SettingsKey, SaveWithoutLoadedBlockWritesOnlyTheRate) {
  LocalBlock b;  // settings not loaded
  // With the block not loaded, only the rate is written; BufferSize must still be absent from the
  // key afterwards.
  ASSERT_TRUE(saveSettings(b.view(), 48000));
  RegKey asio, key;
  ASSERT_EQ(asio.open(HKEY_CURRENT_USER, kAsioKeyPath, KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(key.open(asio.get(), kDriverName, KEY_READ), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_TRUE(key.readDword(kValueSampleRate, v));
  EXPECT_EQ(v, 48000u);
  EXPECT_FALSE(key.readDword(kValueBufferSize, v));
}

// --- The mapping --------------------------------------------------------------

TEST_F(SettingsKey, DriverCreatorWithoutKeyStartsFromDefaults) {
  std::string name = uniqueBlockName("defaults");
  CStatusBlockMapping m;
  uint32_t rate = 0;
  // The first attach under a new name creates the block. As creator, the driver marks its settings
  // loaded (offset 8) with the four defaults even though no key exists, while its rate stays 0.
  ASSERT_TRUE(m.attach(BlockSide::Driver, &rate, name.c_str()));
  EXPECT_TRUE(m.created());
  EXPECT_EQ(rate, 0u);
  StatusBlockView v = m.view();
  EXPECT_TRUE(v.valid());
  EXPECT_EQ(v.field(8), 1u);
  EXPECT_EQ(v.field(36), 100u);
  EXPECT_EQ(v.field(40), 32u);
  EXPECT_EQ(v.field(56), 2u);
  EXPECT_EQ(v.field(60), 2u);
  EXPECT_TRUE(v.free());
}

TEST_F(SettingsKey, DriverCreatorLoadsTheKey) {
  RegKey key;
  createSettingsKey(key);
  ASSERT_TRUE(key.writeDword(kValueSampleRate, 88200));
  ASSERT_TRUE(key.writeDword(kValueBitsPerSample, 24));
  std::string name = uniqueBlockName("key");
  CStatusBlockMapping m;
  uint32_t rate = 0;
  ASSERT_TRUE(m.attach(BlockSide::Driver, &rate, name.c_str()));
  EXPECT_EQ(rate, 88200u);
  EXPECT_EQ(m.view().field(40), 24u);
  EXPECT_EQ(m.view().field(36), 100u);  // not stored: the default

  // A second attach in the same process opens the same memory and loads nothing.
  CStatusBlockMapping second;
  uint32_t rate2 = 0;
  // The same name opens the existing memory, so this attach is not the creator and loads nothing
  // into rate2.
  ASSERT_TRUE(second.attach(BlockSide::Driver, &rate2, name.c_str()));
  EXPECT_FALSE(second.created());
  EXPECT_EQ(rate2, 0u);
  // A claim made through the first mapping is visible through the second, proving that both map
  // the same block.
  ASSERT_TRUE(m.view().claim(kParent));
  EXPECT_TRUE(second.view().ownedBy(kParent));
}

TEST_F(SettingsKey, ABlockWithoutMagicIsNeverTouched) {
  std::string name = uniqueBlockName("nomagic");
  // A mapping of the block's size and name made outside CStatusBlockMapping and filled with a
  // pattern, so it never gets the magic; every later access must leave it byte for byte as it was.
  HANDLE foreign = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kStatusBlockSize, name.c_str());
  ASSERT_NE(foreign, nullptr);
  uint8_t* bytes = static_cast<uint8_t*>(MapViewOfFile(foreign, FILE_MAP_ALL_ACCESS, 0, 0, kStatusBlockSize));
  ASSERT_NE(bytes, nullptr);
  for (uint32_t i = 0; i < kStatusBlockSize; ++i) bytes[i] = uint8_t(i * 7 + 1);
  uint8_t before[kStatusBlockSize];
  std::memcpy(before, bytes, sizeof before);

  RegKey key;
  createSettingsKey(key);
  ASSERT_TRUE(key.writeDword(kValueBufferSize, 55));
  // Both sides open the foreign block without creating it, and every kind of access through it
  // must be refused.
  for (BlockSide side : {BlockSide::Driver, BlockSide::ControlPanel}) {
    CStatusBlockMapping m;
    uint32_t rate = 0;
    ASSERT_TRUE(m.attach(side, &rate, name.c_str()));
    EXPECT_FALSE(m.created());
    StatusBlockView v = m.view();
    EXPECT_FALSE(v.valid());
    // Passes when either the load fails or the block is not marked loaded; a load that marked this
    // block loaded would have written into it.
    EXPECT_FALSE(loadSettings(v, rate) && v.settingsLoaded());
    EXPECT_FALSE(v.claim(kParent));
    EXPECT_FALSE(v.publishRate(44100));
    // Saving still succeeds, but since the block is invalid it contributes nothing, and the check
    // below finds no BitsPerSample in the key.
    ASSERT_TRUE(saveSettings(v, 44100));
  }
  EXPECT_EQ(std::memcmp(before, bytes, sizeof before), 0);
  DWORD v = 0;
  EXPECT_FALSE(key.readDword(kValueBitsPerSample, v));  // nothing taken from the foreign block
  UnmapViewOfFile(bytes);
  CloseHandle(foreign);
}

TEST_F(SettingsKey, ControlPanelCreatorTakesTheKeyThenTheDriverOnlyItsRate) {
  RegKey key;
  createSettingsKey(key);
  ASSERT_TRUE(key.writeDword(kValueSampleRate, 48000));
  ASSERT_TRUE(key.writeDword(kValueBufferSize, 30));
  ASSERT_TRUE(key.writeDword(kValueBitsPerSample, 16));
  std::string name = uniqueBlockName("panel");
  CStatusBlockMapping panel;
  // The panel is the creator here, so it copies the key's settings into the block; it passes no
  // rate pointer because the panel keeps no rate.
  ASSERT_TRUE(panel.attach(BlockSide::ControlPanel, nullptr, name.c_str()));
  EXPECT_TRUE(panel.created());
  EXPECT_EQ(panel.view().field(36), 30u);
  EXPECT_EQ(panel.view().field(40), 16u);
  // The panel's change to the block must survive the driver's later load, because the block is
  // already marked loaded.
  panel.view().setPanelSettings(100, 24);

  CStatusBlockMapping driver;
  uint32_t rate = 0;
  ASSERT_TRUE(driver.attach(BlockSide::Driver, &rate, name.c_str()));
  EXPECT_FALSE(driver.created());
  // Attaching as non-creator loaded nothing, so the rate comes only from this call.
  ASSERT_TRUE(loadSettings(driver.view(), rate));  // what init does
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(driver.view().field(36), 100u);  // the panel's choice survives
  EXPECT_EQ(driver.view().field(40), 24u);
}

// --- Two processes --------------------------------------------------------------

// This process creates the block; the peer opens it, checks our writes and answers.
TEST(StatusBlockProcesses, PeerOpensWhatWeCreated) {
  deleteSettingsKey();
  std::string name = uniqueBlockName("first");
  CStatusBlockMapping m;
  ASSERT_TRUE(m.attach(BlockSide::Driver, nullptr, name.c_str()));
  ASSERT_TRUE(m.created());
  StatusBlockView v = m.view();
  ASSERT_TRUE(v.claim(kParent));
  ASSERT_TRUE(v.publishDeviceName(kParent, "Parent Device"));
  // Clears the flag set by our own publications, so the true result checked below can come only
  // from the peer's write.
  v.takeChanged();

  Peer peer;
  // The peer returns 1 to 4 for each check it fails and 0 when all pass.
  ASSERT_TRUE(peer.start("open " + name));
  EXPECT_EQ(peer.wait(), 0u);
  // Offset 48 is the rate, which any instance may publish; the peer's claim and state publication
  // must have failed because our token keeps us alive as owner.
  EXPECT_EQ(v.field(48), 192000u);  // the peer's any-instance write
  EXPECT_TRUE(v.takeChanged());
  EXPECT_TRUE(v.ownedBy(kParent));  // and it did not take the block
}

// Whoever creates the block gives it the explicit descriptor: the interactive user's
// processes may read and write it, and its label is medium (an elevated creator would
// otherwise lock out a host at medium integrity).
TEST(StatusBlockProcesses, TheCreatorGivesTheBlockItsExplicitSecurity) {
  // Created as the panel, so the descriptor must come from whichever side creates the block.
  deleteSettingsKey();
  std::string name = uniqueBlockName("security");
  CStatusBlockMapping m;
  ASSERT_TRUE(m.attach(BlockSide::ControlPanel, nullptr, name.c_str()));
  ASSERT_TRUE(m.created());
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(m.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd),
            DWORD(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  char* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  const std::string dacls = text;
  LocalFree(text);
  LocalFree(sd);
  // Searches the DACL in SDDL form for entries whose trustee is the interactive user and SYSTEM.
  EXPECT_NE(dacls.find(";;;IU)"), std::string::npos) << dacls;  // the interactive user
  EXPECT_NE(dacls.find(";;;SY)"), std::string::npos) << dacls;
}

// The peer creates the block and holds it; this process opens it second.
TEST(StatusBlockProcesses, WeOpenWhatThePeerCreated) {
  deleteSettingsKey();
  std::string name = uniqueBlockName("second");
  // Both events exist before the peer starts, because the peer only opens them and returns 10 if
  // either is missing.
  Event ready(name + "_ready"), done(name + "_done");
  ASSERT_TRUE(ready.h && done.h);
  Peer peer;
  ASSERT_TRUE(peer.start("create " + name));
  ASSERT_EQ(WaitForSingleObject(ready.h, 30000), WAIT_OBJECT_0);

  CStatusBlockMapping m;
  ASSERT_TRUE(m.attach(BlockSide::ControlPanel, nullptr, name.c_str()));
  EXPECT_FALSE(m.created());
  StatusBlockView v = m.view();
  EXPECT_TRUE(v.valid());
  // The peer claimed the block, named its device and set RUNNING before signalling ready.
  EXPECT_EQ(v.state(), uint32_t(kStateRunning));
  char device[64];
  v.deviceName(device, sizeof device);
  EXPECT_STREQ(device, "Peer Device");
  EXPECT_TRUE(v.takeChanged());
  ASSERT_TRUE(v.setPanelSettings(50, 24));
  ASSERT_TRUE(v.requestReset());
  // After this, the peer checks for our panel settings 50 and 24 (codes 12 to 14) and takes the
  // reset request as owner.
  SetEvent(done.h);
  EXPECT_EQ(peer.wait(), 0u);
  // Offset 336 is resetRequest, set by us above and cleared by the owner.
  EXPECT_EQ(v.field(336), 0u);  // the peer, as owner, took the reset request
}

// A host that dies while it owns the block: the peer claims it on a thread that then ends (the
// token must outlive the claiming thread), streams, and is killed. Its owner shows as gone,
// the page words the block as unloaded, and a new instance takes the block over.
TEST(StatusBlockProcesses, AnOwnerKilledWhileStreamingIsGoneAndItsBlockCanBeTakenOver) {
  deleteSettingsKey();
  std::string name = uniqueBlockName("killed");
  CStatusBlockMapping m;
  ASSERT_TRUE(m.attach(BlockSide::ControlPanel, nullptr, name.c_str()));
  StatusBlockView v = m.view();
  Event ready(name + "_ready");
  ASSERT_TRUE(ready.h);
  Peer peer;
  // The peer claims the block on a thread that ends at once, publishes a running stream, signals
  // ready and sleeps until it is killed.
  ASSERT_TRUE(peer.start("own " + name));
  ASSERT_EQ(WaitForSingleObject(ready.h, 30000), WAIT_OBJECT_0);

  EXPECT_TRUE(v.ownerAlive()) << "alive although the thread that claimed is gone";
  EXPECT_FALSE(v.ownerDied());
  AsioPageView page = readAsioPageView(v);
  EXPECT_STREQ(page.stateWord, "RUNNING");
  EXPECT_TRUE(page.running);
  EXPECT_FALSE(v.claim(kParent)) << "a live owner keeps its block";

  // Killing the process abandons its owner mutex, so the next probe can take it and reports the
  // owner as gone.
  ASSERT_TRUE(TerminateProcess(peer.pi.hProcess, 9));
  ASSERT_EQ(WaitForSingleObject(peer.pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(v.ownerAlive());
  EXPECT_TRUE(v.ownerDied());
  page = readAsioPageView(v);
  EXPECT_STREQ(page.stateWord, "UNLOAD");
  EXPECT_STREQ(page.deviceCaption, "Not Available");
  EXPECT_FALSE(page.running);

  // A new host takes the block over and publishes all of its own values.
  ASSERT_TRUE(v.claim(kParent));
  EXPECT_TRUE(v.ownedBy(kParent));
  EXPECT_TRUE(v.ownerAlive());
  // Widths 6 sets bits 1 and 2, meaning 16 and 24 bits. The expected "Buffer 4.5 ms" equals 200 /
  // 44100 s, about 4.535 ms, rounded.
  ASSERT_TRUE(v.publishInit(kParent, InitPublication{200, 44100, 24, 6, 2}));
  ASSERT_TRUE(v.publishState(kParent, kStateRunning));
  page = readAsioPageView(v);
  EXPECT_STREQ(page.stateWord, "RUNNING");
  EXPECT_EQ(page.streamLine, "2 Channel, 24 bits, 44100 Hz, Buffer 4.5 ms");
  // A second mapping in this process sees the new owner alive and cannot take the block.
  CStatusBlockMapping other;
  // A second mapping has its own token, and its probe runs on a thread other than the one holding
  // the mutex, so the probe times out and the owner counts as alive.
  ASSERT_TRUE(other.attach(BlockSide::ControlPanel, nullptr, name.c_str()));
  EXPECT_TRUE(other.view().ownerAlive());
  EXPECT_FALSE(other.view().claim(kPeer));
  // Release stops the holder thread, which frees the mutex, so the other mapping's probe now
  // succeeds and the block is free to claim.
  ASSERT_TRUE(v.release(kParent));
  EXPECT_FALSE(other.view().ownerAlive());
  EXPECT_TRUE(other.view().claim(kPeer)) << "a released block is free for the next instance";
  EXPECT_TRUE(other.view().release(kPeer));
}

// --- Peer side ------------------------------------------------------------------

namespace {


// Runs in the peer against a block the parent created and claimed. Codes 1 to 4 name the failed
// check, and 0 means every check passed.
int peerOpen(const char* name) {
  CStatusBlockMapping m;
  if (!m.attach(BlockSide::Driver, nullptr, name) || m.created()) return 1;
  StatusBlockView v = m.view();
  char device[64];
  v.deviceName(device, sizeof device);
  if (!v.ownedBy(kParent) || v.state() != kStateLoaded || std::strcmp(device, "Parent Device") != 0) return 2;
  // Both must fail: the parent's token is held in a live process, and only the owner may publish
  // the state.
  if (v.claim(kPeer) || v.publishState(kPeer, kStateRunning)) return 3;  // owned by the parent
  return v.publishRate(192000) ? 0 : 4;
}

// Creates and owns the block for WeOpenWhatThePeerCreated. Codes 10 to 14 name the failed step,
// and both event handles are closed on every path.
int peerCreate(const char* name) {
  std::string n = name;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (n + "_ready").c_str());
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, (n + "_done").c_str());
  int rc = 0;
  CStatusBlockMapping m;
  if (!ready || !done) {
    rc = 10;
  } else if (!m.attach(BlockSide::Driver, nullptr, name) || !m.created()) {
    rc = 11;
  } else {
    StatusBlockView v = m.view();
    // The claim's result is not checked here; the parent sees its effect through the device name
    // and state it reads.
    v.claim(kPeer);
    v.publishDeviceName(kPeer, "Peer Device");
    v.publishState(kPeer, kStateRunning);
    SetEvent(ready);
    if (WaitForSingleObject(done, 30000) != WAIT_OBJECT_0) rc = 12;
    else if (v.field(36) != 50 || v.field(40) != 24) rc = 13;
    else if (!v.takeResetRequest(kPeer)) rc = 14;
  }
  if (ready) CloseHandle(ready);
  if (done) CloseHandle(done);
  return rc;
}

// Claims the block on a thread that ends at once, publishes a running stream, says so, and
// waits to be killed.
int peerOwn(const char* name) {
  std::string n = name;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (n + "_ready").c_str());
  CStatusBlockMapping m;
  if (!ready || !m.attach(BlockSide::Driver, nullptr, name)) return 20;
  StatusBlockView v = m.view();
  // The claiming thread ends before the publications below; ownership must outlast it because the
  // token keeps a thread of its own holding the mutex.
  std::thread claimer([&] { v.claim(kPeer); });
  claimer.join();
  if (!v.ownedBy(kPeer)) return 21;
  v.publishInit(kPeer, InitPublication{100, 48000, 24, 6, 2});
  v.publishBuffers(kPeer, BuffersPublication{480, false, false, false, false});
  v.publishState(kPeer, kStateRunning);
  SetEvent(ready);
  CloseHandle(ready);
  // The peer never returns from here: the parent kills it, so the return below is never reached.
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The peer mode is chosen before gtest parses the arguments, so a relaunched copy runs only its
  // peer function and no tests; an unknown mode exits with 99.
  if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
    if (std::strcmp(argv[2], "open") == 0) return peerOpen(argv[3]);
    if (std::strcmp(argv[2], "create") == 0) return peerCreate(argv[3]);
    if (std::strcmp(argv[2], "own") == 0) return peerOwn(argv[3]);
    return 99;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
