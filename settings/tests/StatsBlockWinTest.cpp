// The stream statistics block as a named mapping: created by the first side, with the status
// block's security, opened by the others; a reader that only opens creates nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include "StatsBlockMapping.h"

using namespace tess;

TEST(StatsBlockMapping, FirstComerCreatesAndStampsOthersOpenTheSameBlock) {
  const char* name = "Tessaline USB 2 stats test block";
  CStatsBlockMapping reader;
  EXPECT_FALSE(reader.attach(true, name)) << "a reader creates nothing";
  CStatsBlockMapping first, second;
  ASSERT_TRUE(first.attach(false, name));
  EXPECT_TRUE(first.created());
  EXPECT_TRUE(first.view().valid());
  ASSERT_TRUE(second.attach(false, name));
  EXPECT_FALSE(second.created());
  ASSERT_TRUE(reader.attach(true, name));
  EXPECT_TRUE(reader.view().valid());
  // One block behind all three views.
  static_cast<uint8_t*>(first.memory())[20] = 0x5A;
  EXPECT_EQ(static_cast<uint8_t*>(reader.memory())[20], 0x5A);
  // The status block's descriptor, with its mandatory label.
  HANDLE h = OpenFileMappingA(FILE_MAP_READ | READ_CONTROL, FALSE, name);
  ASSERT_NE(h, nullptr);
  char sd[512];
  DWORD needed = 0;
  EXPECT_TRUE(GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd, sizeof sd, &needed));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  EXPECT_TRUE(present && dacl && dacl->AceCount == 3) << "interactive users, SYSTEM, administrators";
  CloseHandle(h);
}
