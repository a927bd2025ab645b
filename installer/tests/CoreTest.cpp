// The co-installer's portable rules: mode, hardware ids, search path, package lists,
// INF table, OEM INF scan, registry strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InfScan.h"
#include "InstallRecord.h"
#include "PackageLists.h"
#include "RegistryText.h"
#include "SearchPath.h"
#include "TextRules.h"

using namespace tess::installer;

// Any "/u" in the line, in either case, means removal, even inside a quoted path such as "pkg/us".
// A "-u" or an empty line means install.
TEST(CommandLine, RemovalWhereverSlashUAppearsInAnyCase) {
  struct Case { const char* line; Mode mode; } cases[] = {
      {"DrvPkgInst.exe", Mode::Install},
      {"\"C:\\Program Files\\Tess\\DrvPkgInst.exe\"", Mode::Install},
      {"DrvPkgInst.exe /U", Mode::Removal},
      {"DrvPkgInst.exe /u", Mode::Removal},
      {"DrvPkgInst.exe /UNINSTALL", Mode::Removal},
      {"\"C:\\pkg/us\\DrvPkgInst.exe\"", Mode::Removal},  // the whole line counts
      {"DrvPkgInst.exe -u", Mode::Install},
      {"", Mode::Install},
  };
  for (const Case& c : cases) EXPECT_EQ(modeFromCommandLine(c.line), c.mode) << c.line;
}

// The normal form is upper-cased with the "&REV_xxxx" part removed. For example,
// "usb\vid_1209&pid_0007&rev_0100&mi_06" becomes "USB\VID_1209&PID_0007&MI_06". An id without
// "&REV" or without "MI" has no normal form.
TEST(HardwareId, NormalFormDropsTheRevision) {
  struct Case { const char* id; const char* normal; } cases[] = {
      {"USB\\VID_1234&PID_5678&REV_0100&MI_01", "USB\\VID_1234&PID_5678&MI_01"},
      {"usb\\vid_1209&pid_0007&rev_0100&mi_06", "USB\\VID_1209&PID_0007&MI_06"},
      {"USB\\VID_1209&PID_0007&REV_0100&MI_01&COL02", "USB\\VID_1209&PID_0007&MI_01&COL02"},
      {"USB\\VID_1209&PID_0007&MI_01", nullptr},        // no "&REV"
      {"USB\\VID_1209&PID_0007&REV_0100", nullptr},     // no "MI"
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto normal = normaliseHardwareId(c.id);
    if (c.normal) {
      ASSERT_TRUE(normal.has_value()) << c.id;
      EXPECT_EQ(*normal, c.normal);
    } else {
      EXPECT_FALSE(normal.has_value()) << c.id;
    }
  }
}

// The second argument must be a case-insensitive prefix of the first. A trailing "&COL02" on the
// device id still matches, a device id shorter than the package id does not, and an empty package
// id never matches.
TEST(HardwareId, PackageIdMustBeACaseInsensitivePrefix) {
  EXPECT_TRUE(hardwareIdMatches("USB\\VID_1209&PID_0007&MI_01", "usb\\vid_1209&pid_0007&mi_01"));
  EXPECT_TRUE(hardwareIdMatches("USB\\VID_1209&PID_0007&MI_01&COL02", "USB\\VID_1209&PID_0007&MI_01"));
  EXPECT_FALSE(hardwareIdMatches("USB\\VID_1209&PID_0007&MI_0", "USB\\VID_1209&PID_0007&MI_01"));
  EXPECT_FALSE(hardwareIdMatches("USB\\VID_1209&PID_0007&MI_06", "USB\\VID_1209&PID_0007&MI_01"));
  EXPECT_FALSE(hardwareIdMatches("USB\\VID_1209&PID_0007&MI_01", ""));
}

// The folder is upper-cased and put first with one ';'. Nothing is added when an entry equals it
// in any case, but "DRIVERXP" is not such an entry. An empty path becomes just the folder.
TEST(SearchPath, AddPutsTheUpperCasedFolderFirstOnce) {
  struct Case { const char* current; const char* folder; const char* after; } cases[] = {
      {"%SystemRoot%\\inf", "C:\\Pkg\\Driver", "C:\\PKG\\DRIVER;%SystemRoot%\\inf"},
      {"C:\\PKG\\DRIVER;%SystemRoot%\\inf", "C:\\Pkg\\Driver", "C:\\PKG\\DRIVER;%SystemRoot%\\inf"},
      {"A;c:\\pkg\\driver;B", "C:\\Pkg\\Driver", "A;c:\\pkg\\driver;B"},  // present in another case
      {"C:\\PKG\\DRIVERXP", "C:\\Pkg\\Driver", "C:\\PKG\\DRIVER;C:\\PKG\\DRIVERXP"},  // not inside an entry
      {"", "C:\\Pkg\\Driver", "C:\\PKG\\DRIVER"},
  };
  for (const Case& c : cases) EXPECT_EQ(searchPathWithFolder(c.current, c.folder), c.after) << c.current;
  // Adding twice adds once.
  const std::string once = searchPathWithFolder("X", "C:\\Pkg\\Driver");
  EXPECT_EQ(searchPathWithFolder(once, "C:\\Pkg\\Driver"), once);
}

// The matching entry goes with one separator, compared in any case. Other empty entries stay, as
// in "A;;B", and of two equal entries only one is removed.
TEST(SearchPath, RemoveTakesTheEntryAndOneSeparator) {
  const char* folder = "C:\\PKG\\DRIVER";
  struct Case { const char* current; const char* after; } cases[] = {
      {"C:\\PKG\\DRIVER;X", "X"},
      {"X;C:\\PKG\\DRIVER", "X"},
      {"A;C:\\PKG\\DRIVER;B", "A;B"},
      {"C:\\PKG\\DRIVER", ""},
      {"A;;C:\\PKG\\DRIVER;B", "A;;B"},
      {"A;c:\\pkg\\driver;B", "A;B"},
      {"C:\\PKG\\DRIVER;C:\\PKG\\DRIVER", "C:\\PKG\\DRIVER"},
  };
  for (const Case& c : cases) {
    auto after = searchPathWithoutFolder(c.current, folder);
    ASSERT_TRUE(after.has_value()) << c.current;
    EXPECT_EQ(*after, c.after) << c.current;
  }
  // Not an entry: nothing to write, and an entry that merely starts with it stays whole.
  EXPECT_FALSE(searchPathWithoutFolder("A;B", folder).has_value());
  EXPECT_FALSE(searchPathWithoutFolder("A;C:\\PKG\\DRIVERXP;B", folder).has_value());
  EXPECT_FALSE(searchPathWithoutFolder("", folder).has_value());
  // There and back.
  EXPECT_EQ(*searchPathWithoutFolder(searchPathWithFolder("X", "c:\\pkg\\driver"), folder), "X");
}

// Rows are read up to the {0, 0, 0} row, so the row after it is ignored. The third field becomes
// the interface: {0x1209, 0x00AB, 3} gives "MI_03" in the main list, while the second list uses
// "MI_06" for the same device.
TEST(PackageLists, RowsFollowTheDeviceTableUpToItsEnd) {
  const tess::SupportedDevice table[] = {{0x1209, 0x0007, 1}, {0x1209, 0x00AB, 3}, {0, 0, 0}, {0x1111, 1, 1}};
  auto main = mainPackageList(table);
  auto second = secondPackageList(table);
  ASSERT_EQ(main.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(main[0].hardwareId, "USB\\VID_1209&PID_0007&MI_01");
  EXPECT_EQ(main[1].hardwareId, "USB\\VID_1209&PID_00AB&MI_03");
  EXPECT_EQ(second[1].hardwareId, "USB\\VID_1209&PID_00AB&MI_06");
  EXPECT_EQ(main[0].infName, "TessUAD2.inf");
  EXPECT_EQ(main[0].driverFile, "TessUAD2.sys");
  EXPECT_EQ(second[0].baseName, "TUad2iAP");
  EXPECT_EQ(second[0].driverFile, "TUad2iAP.sys");
  // The shipped table: two devices at interface 1.
  auto shipped = mainPackageList(tess::kSupportedDevices);
  ASSERT_EQ(shipped.size(), 2u);
  EXPECT_EQ(shipped[1].hardwareId, "USB\\VID_1209&PID_0008&MI_01");
}

// A table with five more rows than kMaxPackageRows and no end row yields exactly kMaxPackageRows
// rows.
TEST(PackageLists, AFullTableStopsAtTheLimit) {
  std::vector<tess::SupportedDevice> table(kMaxPackageRows + 5, tess::SupportedDevice{0x1209, 1, 1});
  EXPECT_EQ(mainPackageList(table.data()).size(), kMaxPackageRows);
}

TEST(PackageLists, DriverFolderByClassAndInfTableOneRowPerPackage) {
  // Class 0 gets "DriverXP"; classes 1 and 10 get "Driver". The name is appended to the install
  // path, which ends in a backslash.
  EXPECT_EQ(driverFolder("C:\\Pkg\\", 0), "C:\\Pkg\\DriverXP");
  EXPECT_EQ(driverFolder("C:\\Pkg\\", 1), "C:\\Pkg\\Driver");
  EXPECT_EQ(driverFolder("C:\\Pkg\\", 10), "C:\\Pkg\\Driver");

  std::vector<PackageRow> rows = mainPackageList(tess::kSupportedDevices);
  for (const PackageRow& r : secondPackageList(tess::kSupportedDevices)) rows.push_back(r);
  // There is one entry per base name, and its path is the folder, a backslash and the INF name.
  // The four rows of both shipped lists give two entries.
  auto infs = infTable(rows, "C:\\Pkg\\Driver");
  ASSERT_EQ(infs.size(), 2u);
  EXPECT_EQ(infs[0].baseName, "TessUAD2");
  EXPECT_EQ(infs[0].path, "C:\\Pkg\\Driver\\TessUAD2.inf");
  EXPECT_EQ(infs[1].path, "C:\\Pkg\\Driver\\TUad2iAP.inf");

  // A base name with an earlier one as its prefix counts as seen.
  std::vector<PackageRow> prefixed = {{"id", "Tess", "Tess.inf", "Tess.sys"}, {"id", "TESSX", "TessX.inf", "x"}};
  // "TESSX" starts with "Tess" when case is ignored, so the second row counts as seen and is
  // dropped.
  EXPECT_EQ(infTable(prefixed, "D").size(), 1u);

  EXPECT_TRUE(installsInf("TessUAD2", false));
  EXPECT_TRUE(installsInf("TUad2iAP", false));
  // With the flag set, only TUad2iAP installs, in any case.
  EXPECT_FALSE(installsInf("TessUAD2", true));
  EXPECT_TRUE(installsInf("tuad2iap", true));
}

namespace {

// Feeds the text in 7-byte pieces by default, so names straddle feed calls. finish() handles a
// last line with no break.
bool scan(const std::string& text, size_t chunk = 7) {
  CInfScanner scanner({"TessUAD2", "TUad2iAP"});
  for (size_t i = 0; i < text.size(); i += chunk) scanner.feed(text.data() + i, std::min(chunk, text.size() - i));
  scanner.finish();
  return scanner.found();
}

}  // namespace

TEST(InfScan, FindsABaseNameInAnyCaseOnAnyLine) {
  EXPECT_TRUE(scan("[Version]\r\nSignature=\"$Windows NT$\"\r\n[tessuad2]\r\n"));
  EXPECT_TRUE(scan("x\nServiceBinary=%12%\\TUAD2IAP.sys"));  // last line without a break
  // "TessUAD" is only part of a base name and does not count.
  EXPECT_FALSE(scan("[Version]\nClass=MEDIA\n[Other]\nTessUAD\n"));
  EXPECT_FALSE(scan(""));
  // The explicit length of 18 keeps the embedded NUL, which does not stop the scan.
  EXPECT_TRUE(scan(std::string("bin\0ary\nTessUAD2\n", 18)));
}

TEST(InfScan, LinesLongerThanTheBufferAreReadInPieces) {
  // A name split by the piece boundary is not found, as with a line buffer of that size...
  std::string split(kInfLineMax - 1 - 4, 'x');
  split += "TessUAD2";
  EXPECT_FALSE(scan(split, 4096));
  // ...and a name well inside a very long line is.
  std::string inside(100000, 'y');
  inside.replace(50000, 8, "TUad2iAP");
  // The name at offset 50000 lies wholly within one piece of the 100000-byte line, though the
  // feeds come 3000 bytes at a time.
  EXPECT_TRUE(scan(inside, 3000));
}

// Only REG_SZ and REG_EXPAND_SZ are accepted. Trailing NULs are dropped and a missing terminator
// is accepted, but a NUL followed by more text is refused.
TEST(RegistryText, RefusesWrongTypesEmbeddedNulsAndOversize) {
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  struct Case { uint32_t type; std::string data; bool ok; const char* text; } cases[] = {
      {kRegSz, std::string("C:\\Pkg\\\0", 8), true, "C:\\Pkg\\"},
      {kRegExpandSz, std::string("%SystemRoot%\\inf\0", 17), true, "%SystemRoot%\\inf"},
      {kRegSz, std::string("no terminator"), true, "no terminator"},
      {kRegSz, std::string("two\0\0", 5), true, "two"},
      {kRegSz, std::string("", 0), true, ""},
      {kRegSz, std::string("cut\0tail\0", 9), false, nullptr},
      {7 /* REG_MULTI_SZ */, std::string("a\0b\0\0", 5), false, nullptr},
      {4 /* REG_DWORD */, std::string("\x01\0\0\0", 4), false, nullptr},
  };
  for (const Case& c : cases) {
    auto text = registryText(c.type, bytes(c.data), c.data.size(), 64);
    EXPECT_EQ(text.has_value(), c.ok) << c.data;
    if (c.ok && text) EXPECT_EQ(*text, c.text);
  }
  std::string big(65, 'a');
  // With a limit of 64, a 65-byte value is refused.
  EXPECT_FALSE(registryText(kRegSz, reinterpret_cast<const uint8_t*>(big.data()), big.size(), 64).has_value());
}

// Only a bare name is accepted: no backslash, slash, drive or "..". The five bytes include the
// NUL, so "a.in" (5 bytes) passes and "a.i" (4 bytes) fails. A type-4 value is refused.
TEST(RegistryText, InfPathIsABareFileNameOfAtLeastFiveBytes) {
  struct Case { const char* value; bool ok; } cases[] = {
      {"oem3.inf", true}, {"a.in", true}, {"a.i", false}, {"", false},
      {"..\\system32\\x.inf", false}, {"C:\\x.inf", false}, {"sub/x.inf", false},
  };
  for (const Case& c : cases) {
    std::string data(c.value);
    data.push_back('\0');
    EXPECT_EQ(infPathText(kRegSz, reinterpret_cast<const uint8_t*>(data.data()), data.size()).has_value(), c.ok)
        << c.value;
  }
  std::string oem = "oem12.inf";
  EXPECT_FALSE(infPathText(4, reinterpret_cast<const uint8_t*>(oem.data()), oem.size()).has_value());
}

// What the install records for its removal, and the names removal may act on.
TEST(InstallRecord, ListsNamesAndPendingRenames) {
  using namespace tess::installer;
  // Splits on NULs and skips empty strings, so "a\0\0b" gives two items. An unterminated tail
  // still counts.
  EXPECT_EQ(multiStrings(std::string("a\0b\0\0", 5)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(multiStrings(std::string("a\0\0b", 4)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(multiStrings(std::string("unterminated")), (std::vector<std::string>{"unterminated"}));
  // Empty items are dropped, and each kept item ends in a NUL, plus a final NUL: 9 + 9 + 1 = 19
  // bytes.
  EXPECT_EQ(multiStringBytes({"oem3.inf", "", "oem7.inf"}), std::string("oem3.inf\0oem7.inf\0\0", 19));
  EXPECT_EQ(multiStrings(multiStringBytes({})), std::vector<std::string>{});

  std::vector<std::string> list{"Root"};
  // "ROOT" equals "Root" when case is ignored, so it is not added.
  addOnce(&list, "ROOT");
  addOnce(&list, "TrustedPublisher");
  EXPECT_EQ(list, (std::vector<std::string>{"Root", "TrustedPublisher"}));

  // Accepted names end in ".inf" in any case and have a non-empty stem. Separators, a drive colon
  // and ".." are refused.
  for (const char* good : {"oem0.inf", "OEM12.INF", "TessUAD2.inf"}) EXPECT_TRUE(isBareInfName(good)) << good;
  for (const char* bad : {".inf", "oem1.pnf", "..\\oem1.inf", "C:\\Windows\\inf\\oem1.inf", "a/b.inf",
                          "x..inf", "oem1.inf\\..\\x.inf", "C:oem1.inf", ""})
    EXPECT_FALSE(isBareInfName(bad)) << bad;

  const std::vector<std::string> folders{"C:\\Program Files\\Tessaline\\Tessaline USB 2\\",
                                         "C:\\Windows\\system32\\drivers"};
  struct Case { std::vector<std::string> entries; bool touches; } cases[] = {
      {{}, false},
      {{"\\??\\C:\\PROGRAM FILES\\TESSALINE\\TESSALINE USB 2\\x64\\a.dll", ""}, true},
      {{"\\??\\C:\\Temp\\new.dll", "!\\??\\C:\\Program Files\\Tessaline\\Tessaline USB 2\\a.dll"}, true},
      {{"\\??\\C:\\Windows\\System32\\drivers\\TessUAD2.sys", ""}, true},
      {{"\\??\\C:\\Program Files\\Tessaline\\Tessaline USB 2 Old\\a.dll", ""}, false},
      {{"\\??\\C:\\Windows\\System32\\driversX\\a.sys", ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pendingRenamesTouch(c.entries, folders), c.touches);
}

TEST(InstallRecord, LogonTaskDefinitionEscapesThePath) {
  // "&", "<" and ">" in the command and the working directory become entities. The group
  // S-1-5-32-545 is the built-in Users group, and PT0S sets no time limit.
  const std::wstring xml = tess::installer::logonTaskXml(L"C:\\R&D <x>\\panel.exe", L"C:\\R&D <x>");
  EXPECT_NE(xml.find(L"<Command>C:\\R&amp;D &lt;x&gt;\\panel.exe</Command>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<WorkingDirectory>C:\\R&amp;D &lt;x&gt;</WorkingDirectory>"), std::wstring::npos);
  for (const wchar_t* part : {L"<LogonTrigger>", L"<GroupId>S-1-5-32-545</GroupId>",
                              L"<RunLevel>HighestAvailable</RunLevel>", L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"})
    EXPECT_NE(xml.find(part), std::wstring::npos) << part;
}
