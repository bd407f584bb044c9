#include "core/hardware_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "tests/fakes/hermetic_env.h"

TEST(HardwareId, SystemCodeNames) {
  struct Case {
    bool nt;
    uint32_t major, minor;
    bool workstation;
    uint32_t sp;
    const char* name;
  } cases[] = {
      {false, 4, 0, true, 0, "W95"},      {false, 4, 10, true, 0, "W98"},
      {false, 4, 90, true, 0, "WME"},     {true, 3, 51, true, 0, "NT40"},
      {true, 4, 0, false, 6, "NT40"},     {true, 5, 0, true, 4, "W2K"},
      {true, 5, 1, true, 0, "WXP"},       {true, 5, 1, true, 1, "WXP"},
      {true, 5, 1, true, 2, "WXPSP2"},    {true, 5, 2, true, 3, "WXPSP2"},
      {true, 5, 2, false, 0, "WS03"},     {true, 6, 0, true, 0, "VISTA"},
      {true, 6, 1, true, 1, "W7"},        {true, 6, 3, true, 0, "W7"},
      {true, 10, 0, true, 0, "VISTA"},  // a 64-bit Windows 10
      {true, 6, 0, false, 2, "WS2008"},   {true, 6, 1, false, 1, "WS2008R2"},
      {true, 10, 0, false, 0, "WS2008"},
  };
  for (const auto& c : cases) {
    TWindowsVersion v;
    v.ntFamily = c.nt, v.major = c.major, v.minor = c.minor, v.workstation = c.workstation,
    v.servicePackMajor = c.sp;
    EXPECT_EQ(SystemCodeName(v), c.name) << c.major << "." << c.minor;
  }
  EXPECT_EQ(SystemCodeName(std::nullopt), "WXP");
}

TEST(HardwareId, ProcessorTypes) {
  EXPECT_EQ(ProcessorTypeFromArchitecture("x86_64"), 8664u);
  EXPECT_EQ(ProcessorTypeFromArchitecture("i686"), 586u);
  EXPECT_EQ(ProcessorTypeFromArchitecture("i386"), 586u);
  EXPECT_EQ(ProcessorTypeFromArchitecture("aarch64"), 0u);
  EXPECT_EQ(ProcessorTypeFromArchitecture(""), 0u);
}

TEST(HardwareId, ThisMachineGivesEveryField) {
  const std::string text = HardwareIdText();
  const std::regex shape(
      "OS_NAME=LINUX;OS_VER=[0-9]+\\.[0-9]+\\.[0-9]+;PROC_COUNT=([0-9]+);PROC_TYPE=(8664|586|0);"
      "MEMORY=([0-9]+);DISK_SIZE=([0-9]+);DISK_SER=[0-9]+;");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
  EXPECT_NE(m[1].str(), "0");
  EXPECT_NE(m[3].str(), "0");
  EXPECT_NE(m[4].str(), "0");
}

TEST(HardwareId, NoDiskReportsZeroSizeAndSerial) {
  THWInfo info(bwtest::TempRoot() + "/no/such/disk");
  EXPECT_EQ(info.DiskSize(), 0u);
  EXPECT_EQ(info.DiskSerial(), 0u);
  const std::string text = HardwareIdText(info);
  EXPECT_NE(text.find(";DISK_SIZE=0;DISK_SER=0;"), std::string::npos) << text;
}

TEST(HardwareId, FailureKeepsTheTextBuiltSoFar) {
  struct TFailing : THWInfo {
    std::string OsVersion() override { return "6.1.7601"; }
    uint32_t ProcessorCount() override { return 4; }
    uint32_t ProcessorType() override { throw std::runtime_error("cpu"); }
  } info;
  EXPECT_EQ(HardwareIdText(info), "OS_NAME=LINUX;OS_VER=6.1.7601;PROC_COUNT=4;");
  struct TFailingFirst : THWInfo {
    std::string OsName() override { throw std::runtime_error("os"); }
  } first;
  EXPECT_EQ(HardwareIdText(first), "");
}
