// The host program end to end: the in-test driver DLL registered in the test prefix's
// registry as hosts find drivers, and asiohost.exe run against it as a child process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "StatsBlock.h"
#include "StatusBlock.h"
#include "TessConstants.h"
#include "Wav.h"

namespace {

// The good CLSID is written both as a driver's CLSID value and as a class key whose InprocServer32
// names the fake DLL. The orphan one only ever appears as a CLSID value, so creating it finds no
// class, and the check case expects "cannot be created".
const char kGoodClsid[] = "{6A3F1C52-8E1B-4C7A-9D21-5B0E7F4A1C01}";
const char kOrphanClsid[] = "{6A3F1C52-8E1B-4C7A-9D21-5B0E7F4A1C02}";  // no class key

// Flips every slash and puts "Z:" in front: "/tmp/build/x.dll" becomes "Z:\tmp\build\x.dll".
std::string dosPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

// Creates the key, or opens it when it exists, in the given registry view (the 64-bit one unless
// told otherwise). Returns false when either the key or the value cannot be written; once the key
// is open, it is closed in both cases.
bool setValue(HKEY root, const std::string& key, const char* name, DWORD type, const void* data, DWORD size,
              REGSAM view = KEY_WOW64_64KEY) {
  HKEY k;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool setString(HKEY root, const std::string& key, const char* name, const std::string& value,
               REGSAM view = KEY_WOW64_64KEY) {
  // The size counts the terminating null: "abc" is written as 4 bytes.
  return setValue(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1), view);
}

// The registry view can only be chosen when a key is opened, so the parent is opened in that view
// and the tree below it is removed by its last name: "Software\ASIO\X" opens "Software\ASIO" and
// deletes "X". Nothing happens when the parent cannot be opened.
void deleteKey(const std::string& key, REGSAM view) {
  HKEY parent;
  const size_t slash = key.rfind('\\');
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | view, &parent) !=
      ERROR_SUCCESS)
    return;
  RegDeleteTreeA(parent, key.substr(slash + 1).c_str());
  RegCloseKey(parent);
}

// Runs a command line to its end; its exit code, or -1.
int runLine(std::string line, DWORD limitMs = 60000) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The line is taken by copy because CreateProcessA may write into the command-line buffer it is
  // given.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  DWORD code = static_cast<DWORD>(-1);
  // On a timeout the code keeps its starting value, which converts back to -1.
  if (WaitForSingleObject(pi.hProcess, limitMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// The number after `label` in the text, or -1.
long long numberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  // atoll reads the digits right after the first occurrence of the label: "Switches: 150, late 2"
  // with "Switches: " gives 150, and text with no digits there gives 0.
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + label.size());
}

struct Result {
  // 999 stays when the child could not be started or its output file could not be created, so an
  // exit-code check fails and prints the reason held in output.
  DWORD exitCode = 999;
  std::string output;
};

class Program : public ::testing::Test {
 protected:
  // Registers, once for the whole suite, the working driver with its class key, a driver whose
  // CLSID has no class key, one written only in the 32-bit view, and one whose CLSID value is a
  // number.
  static void SetUpTestSuite() {
    const std::string dll = dosPath(ASIOHOST_FAKE_DLL);
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake ASIO Host Test", "CLSID", kGoodClsid));
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake ASIO Host Test", "Driver", dll));
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake ASIO Host Test", "Description", "in-test driver"));
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake Orphan Host Test", "CLSID", kOrphanClsid));
    // Registered for 32-bit hosts only, and a registration whose class value is a number.
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake Thirty-Two Host Test", "CLSID", kOrphanClsid,
                          KEY_WOW64_32KEY));
    const DWORD number = 7;
    // Stored as REG_DWORD, 4 bytes, so hosts meet a CLSID value that is not a string.
    ASSERT_TRUE(setValue(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake Numeric Host Test", "CLSID", REG_DWORD, &number, 4));
    const std::string cls = std::string("Software\\Classes\\CLSID\\") + kGoodClsid;
    // A null value name writes the key's default value.
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, cls, nullptr, "Fake ASIO Host Test"));
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, cls + "\\InprocServer32", nullptr, dll));
    ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, cls + "\\InprocServer32", "ThreadingModel", "Apartment"));
  }
  static void TearDownTestSuite() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake ASIO Host Test");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake Orphan Host Test");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\ASIO\\Fake Numeric Host Test");
    // This registration was written in the 32-bit view, so it is removed through deleteKey, which
    // opens that same view.
    deleteKey("Software\\ASIO\\Fake Thirty-Two Host Test", KEY_WOW64_32KEY);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("Software\\Classes\\CLSID\\") + kGoodClsid).c_str());
  }

  // Runs asiohost.exe with the arguments and the fake driver's faults; output is stdout and stderr.
  static Result run(const std::string& args, const std::string& faults = "", DWORD limitMs = 60000,
                    const char* exe = ASIOHOST_EXE) {
    Result r;
    // The child gets this process's environment, so the variable reaches it. Because every call
    // sets the variable, the faults of one run do not carry into the next.
    SetEnvironmentVariableA("ASIOHOST_FAKE_FAULTS", faults.c_str());
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string outPath = std::string(dir) + "asiohost_program_test.txt";
    // Inheritable, as the handle is passed to the child as its stdout and stderr with handle
    // inheritance on in CreateProcessA.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // CREATE_ALWAYS empties whatever an earlier run left in the same fixed file.
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      r.output = "cannot create " + outPath + ": error " + std::to_string(GetLastError());
      return r;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Both streams share the file, so output holds them interleaved in the order written.
    si.hStdOutput = si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string line = "\"" + dosPath(exe) + "\" " + args;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // Taken before CloseHandle, which could change the last error.
    const DWORD startError = GetLastError();
    // The child holds its own inherited copy; the file is reopened for reading once the child has
    // ended.
    CloseHandle(out);
    if (!started) {
      r.output = "cannot start " + line + ": error " + std::to_string(startError);
      return r;
    }
    // A child that outlives the limit is ended with 998, kept apart from the 999 of a run that
    // never started.
    if (WaitForSingleObject(pi.hProcess, limitMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 998);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    HANDLE in = CreateFileA(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in != INVALID_HANDLE_VALUE) {
      // ReadFile reports 0 bytes at the end of the file, which ends the loop.
      char buf[4096];
      DWORD n;
      while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n) r.output.append(buf, n);
      CloseHandle(in);
    }
    DeleteFileA(outPath.c_str());
    return r;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Program, ListsDriversAsHostsFindThem) {
  const Result r = run("list");
  // list has to succeed even with the numeric registration, which shows up as a problem line
  // instead.
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_TRUE(contains(r.output, "Fake ASIO Host Test")) << r.output;
  EXPECT_TRUE(contains(r.output, kGoodClsid)) << r.output;
  EXPECT_TRUE(contains(r.output, "asiohost_fakedriver.dll")) << r.output;
  EXPECT_TRUE(contains(r.output, "in-test driver")) << r.output;
  // The exact layout, CRLF line ends included, of an entry found only in the 32-bit view: no
  // Driver value, and the view it was seen in.
  EXPECT_TRUE(contains(r.output, "Fake Thirty-Two Host Test\r\n    CLSID   " + std::string(kOrphanClsid) +
                                     "\r\n    Driver  (none)\r\n    Views   32-bit"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "Problem value \"CLSID\" is not a string")) << r.output;
}

TEST_F(Program, ConformanceRunPassesOnAGoodDriverAndFailsOnABrokenOne) {
  // The lowercase name still selects the driver registered as "Fake ASIO Host Test".
  Result r = run("check -d \"fake asio host test\" -n 40 -q --expect-bits 32");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_TRUE(contains(r.output, " 0 failed")) << r.output;

  // Three faults give three named failures, and a run with failures gives status 1.
  r = run("check -d \"Fake ASIO Host Test\" -n 40 -q", "position,half,afterstop");
  EXPECT_EQ(r.exitCode, 1u) << r.output;
  EXPECT_TRUE(contains(r.output, "[FAIL] switch halves alternate")) << r.output;
  EXPECT_TRUE(contains(r.output, "[FAIL] sample position grows by one buffer per switch")) << r.output;
  EXPECT_TRUE(contains(r.output, "[FAIL] no switch after stop returns")) << r.output;
  EXPECT_TRUE(contains(r.output, " 3 failed")) << r.output;
}

TEST_F(Program, BadInputGetsAMessageAndAnExitStatus) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string notWav = std::string(dir) + "asiohost_not_a.wav";
  HANDLE f = CreateFileA(notWav.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  // A RIFF header naming WAVE and then a "data" tag, 16 bytes with no "fmt " chunk, which the last
  // play case expects to be reported as malformed.
  WriteFile(f, "RIFF\x04\0\0\0WAVEdata", 16, &written, nullptr);
  CloseHandle(f);
  // Each case pairs the arguments and faults with a status and a piece of the message: 3 for a
  // driver that cannot be used, 4 for a bad input file, 2 for a bad option.
  struct Case {
    std::string args, faults;
    DWORD exit;
    const char* message;
  } cases[] = {
      {"check -d \"No Such Driver\"", "", 3, "\"No Such Driver\" is not installed"},
      {"check -d \"Fake Orphan Host Test\"", "", 3, "cannot be created"},
      {"check -d \"Fake Thirty-Two Host Test\"", "", 3, "registered for 32-bit hosts only"},
      {"check -d \"Fake Numeric Host Test\"", "", 3, "cannot be loaded: value \"CLSID\" is not a string"},
      {"check -d \"Fake ASIO Host Test\"", "init", 3, "refused init: no device"},
      {"play -d \"Fake ASIO Host Test\" -q", "create", 3, "createBuffers(2 channels, 480 frames) failed: ASE_NoMemory"},
      {"check -d \"Fake ASIO Host Test\" -n 10 -q --timeout-ms 1000", "hang", 3, "stop did not return within 1000 ms"},
      {"play -d \"Fake ASIO Host Test\" -q -i \"" + notWav + "\"", "", 4, "malformed WAV: no 'fmt ' chunk"},
      {"play --rate fast", "", 2, "invalid value 'fast' for --rate"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args, c.faults);
    EXPECT_EQ(r.exitCode, c.exit) << c.args << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << c.args << "\n" << r.output;
  }
  DeleteFileA(notWav.c_str());
}

TEST_F(Program, PlaysBitExactlyAndMeasuresTheLoopback) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string played = std::string(dir) + "asiohost_played.wav";
  // The child inherits the variable naming the file that --compare reads; the variable is removed
  // again before the latency run.
  SetEnvironmentVariableA("ASIOHOST_FAKE_PLAYED", played.c_str());
  Result r = run("play -d \"Fake ASIO Host Test\" -t 1 -q -s sine --compare \"" + played + "\"");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_TRUE(contains(r.output, "[pass] the device played what was sent: bit-exact")) << r.output;

  // A rate of 2822400 is reported as native DSD and still compared bit for bit.
  r = run("play -d \"Fake ASIO Host Test\" -t 1 -q -r 2822400 --compare \"" + played + "\"");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_TRUE(contains(r.output, "native DSD")) << r.output;
  EXPECT_TRUE(contains(r.output, "bit-exact")) << r.output;
  SetEnvironmentVariableA("ASIOHOST_FAKE_PLAYED", nullptr);
  DeleteFileA(played.c_str());

  r = run("latency -d \"Fake ASIO Host Test\" -t 1.5 -q -b 300");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  // 600 frames in 12.50 ms is 48000 frames per second.
  EXPECT_TRUE(contains(r.output, "round trip 600 frames (12.50 ms)")) << r.output;
}

TEST_F(Program, BenchSweepsBufferSizes) {
  // Each row shows the rate and the buffer in ms and in frames: 10 ms at 48000 Hz is 480 frames.
  // At 44100 Hz the row reads 440 frames, and 440 / 44100 gives the 9.98 ms printed, just as 220
  // frames gives 4.99 ms.
  Result r = run("bench -d \"Fake ASIO Host Test\" --rates 48000,44100 --buffers-ms 10,5 -t 0.3");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_TRUE(contains(r.output, "late p99 ms")) << r.output;
  EXPECT_TRUE(contains(r.output, "resets resync")) << r.output;  // requests beside lost periods
  for (const char* row : {"   48000     10.00     480", "   48000      5.00     240", "   44100      9.98     440",
                          "   44100      4.99     220"})
    EXPECT_TRUE(contains(r.output, row)) << row << "\n" << r.output;
  // A rate the driver refuses is a row of its own and a non-zero status.
  r = run("bench -d \"Fake ASIO Host Test\" --rates 384000 -t 0.2");
  EXPECT_EQ(r.exitCode, 1u) << r.output;
  EXPECT_TRUE(contains(r.output, "384000  refused: ASE_NoClock")) << r.output;
}

// The demo's view of the status block reads it as the control panel's ASIO page words it.
TEST_F(Program, StatusViewWordsTheBlockLikeThePanel) {
  // Before the block exists, the status program reports it absent with status 1.
  Result r = run("", "", 10000, ASIOSTATUS_EXE);
  EXPECT_EQ(r.exitCode, 1u);
  EXPECT_TRUE(contains(r.output, "not present")) << r.output;

  // The test itself creates the named mapping and keeps the handle open for all the runs below, so
  // each child opens the same block by its name.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, tess::kStatusBlockSize,
                                      tess::kStatusBlockName);
  ASSERT_NE(mapping, nullptr);
  void* memory = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, tess::kStatusBlockSize);
  ASSERT_NE(memory, nullptr);
  tess::StatusBlockView block(memory);
  // Set up in order: initialise the new block, claim it under an identity, then publish init,
  // buffers and state under that same identity.
  block.initialiseCreated();
  const tess::Identity id = {{1, 2, 3}};
  ASSERT_TRUE(block.claim(id));
  ASSERT_TRUE(block.publishInit(id, {100, 48000, 24, 0xE, 0x1FF}));
  ASSERT_TRUE(block.publishBuffers(id, {480, false, false, false, false}));
  ASSERT_TRUE(block.publishState(id, tess::kStateRunning));
  r = run("--wait-running 2000", "", 10000, ASIOSTATUS_EXE);
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  // 480 frames at 48000 Hz is the 10.0 ms printed.
  EXPECT_TRUE(contains(r.output, "RUNNING  2 Channel, 24 bits, 48000 Hz, Buffer 10.0 ms  PCM")) << r.output;

  ASSERT_TRUE(block.publishInit(id, {100, 176400, 32, 0xE, 0x1FF}));
  ASSERT_TRUE(block.publishBuffers(id, {882, true, true, false, true}));  // native DSD128 at its 176400 Hz carrier
  ASSERT_TRUE(block.publishState(id, tess::kStateRunning));
  r = run("", "", 10000, ASIOSTATUS_EXE);
  // 882 frames at 176400 Hz is 5.0 ms.
  EXPECT_TRUE(contains(r.output, "RUNNING  2 Channel, 32 bits, 176400 Hz, Buffer 5.0 ms  DSD128")) << r.output;
  ASSERT_TRUE(block.publishState(id, tess::kStatePrepared));
  // While it runs, the driver's counts from the statistics block: none without the block.
  ASSERT_TRUE(block.publishState(id, tess::kStateRunning));
  r = run("", "", 10000, ASIOSTATUS_EXE);
  // The statistics mapping has not been created yet, so no dropout line appears.
  EXPECT_FALSE(contains(r.output, "Dropouts")) << r.output;
  HANDLE statsMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, tess::kStatsBlockSize,
                                           tess::kStatsBlockName);
  ASSERT_NE(statsMapping, nullptr);
  void* statsMemory = MapViewOfFile(statsMapping, FILE_MAP_ALL_ACCESS, 0, 0, tess::kStatsBlockSize);
  ASSERT_NE(statsMemory, nullptr);
  // Its publish call takes the status block and the identity; the "Dropouts" figure printed is
  // periodsLost, 3, and the other fields follow in the parentheses.
  tess::StatsBlockView stats(statsMemory, tess::kStatsBlockSize);
  stats.initialiseCreated();
  tess::StreamStats s;
  s.ownerPid = GetCurrentProcessId();
  s.generation = 2;
  s.periodsDelivered = 12000;
  s.periodsLost = 3;
  s.resyncRequests = 2;
  s.worstLatenessUs = 812;
  s.slowCallbacks = 1;
  s.lostSinceLoad = 7;
  ASSERT_TRUE(stats.publish(block, id, s));
  r = run("", "", 10000, ASIOSTATUS_EXE);
  EXPECT_TRUE(contains(r.output, "Dropouts: 3  (periods 12000, lost 3, resync requests 2, worst lateness 812 us, "
                                 "slow host callbacks 1, lost since load 7, generation 2)"))
      << r.output;
  // The statistics block goes away before the last run; once the state is prepared, the status
  // output is the state word alone.
  UnmapViewOfFile(statsMemory);
  CloseHandle(statsMapping);
  ASSERT_TRUE(block.publishState(id, tess::kStatePrepared));
  r = run("", "", 10000, ASIOSTATUS_EXE);
  EXPECT_EQ(r.output, "PREPARED\r\n");
  UnmapViewOfFile(memory);
  CloseHandle(mapping);
}

// The real driver on the virtual DAC: asiohost prints the driver's own counts beside its own
// figures; the switches it got are the periods the driver delivered, and every period the
// driver says the device lost is a switch the host found missing (the host also counts
// switches that came late but were bridged by the device's queue, so its count may be higher).
TEST_F(Program, PrintsTheDriversCountsWhichAgreeWithItsOwn) {
  const std::string dll = "\"" + dosPath(DRIVER_DLL) + "\"";
  // The driver and the variable that picks the virtual device are both set for this test only, and
  // both are undone before any expectation is checked, so a failing check leaves neither behind.
  ASSERT_EQ(runLine("regsvr32 /s " + dll), 0) << "driver registration";
  SetEnvironmentVariableA(tess::kVirtualDeviceEnv, "1");
  const Result r = run("play -d \"Tessaline USB 2\" -r 48000 --buffer-ms 10 -t 3 -q");
  SetEnvironmentVariableA(tess::kVirtualDeviceEnv, nullptr);
  runLine("regsvr32 /u /s " + dll);
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  ASSERT_TRUE(contains(r.output, "Driver's counts: periods ")) << r.output;
  // Each figure is read after the first occurrence of its label; -1 marks a label that is missing.
  const long long switches = numberAfter(r.output, "Switches: ");
  const long long hostLost = numberAfter(r.output, "lost periods ");
  const long long periods = numberAfter(r.output, "Driver's counts: periods ");
  const long long lost = numberAfter(r.output, ", lost ");
  std::printf("host: %lld switches, %lld periods missing; driver: %lld periods, %lld lost\n", switches, hostLost,
              periods, lost);
  EXPECT_EQ(periods, switches);
  EXPECT_TRUE(contains(r.output, "; Dropouts: " + std::to_string(lost))) << r.output;
  ASSERT_GE(hostLost, 0) << r.output;
  ASSERT_GE(lost, 0) << r.output;
  // With 5 periods missing on the host side, up to 7 lost on the driver's side still passes.
  EXPECT_LE(lost, hostLost + 2) << "a loss confirmed over a window may round up by a period or two";
}

}  // namespace
