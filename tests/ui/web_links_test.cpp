// A page of the service opened from a window: through the desktop's opener when there is one,
// and, on a desktop without one, a message that says which address to open instead of nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "platform/process.h"
#include "tests/fakes/hermetic_env.h"
#include "ui/web_links.h"

namespace {

class TRecordingPresenter : public TMessageBoxPresenter {
 public:
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    shown.push_back(request);
    TMessageBoxAnswer answer;
    answer.result = 1;
    return answer;
  }
  std::vector<TMessageBoxRequest> shown;
};

class WebLinks : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageBoxPresenter(&boxes_); }
  void TearDown() override { SetMessageBoxPresenter(nullptr); }
  TRecordingPresenter boxes_;
};

TEST_F(WebLinks, WithoutAnOpenerTheUserIsToldTheAddress) {
  const std::string dir = bwtest::MakeTempDir("opener");
  bwtest::ScopedEnv noOpener(platform::kOpenHookVariable, (dir + "/no-such-opener").c_str());
  EXPECT_FALSE(OpenPageOrSayWhere("https://help.example.org/brimstow?topic=restore&x=1"));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const std::string text = platform::WideToUtf8(boxes_.shown[0].text);
  // The address, escaped for the box's simple HTML.
  EXPECT_NE(text.find("https://help.example.org/brimstow?topic=restore&amp;x=1"), std::string::npos) << text;
  EXPECT_FALSE(boxes_.shown[0].okCaption.empty());
}

TEST_F(WebLinks, AnAddressThatIsNoWebPageIsNeverHandedOnAndSaysSo) {
  EXPECT_FALSE(OpenPageOrSayWhere("file:///etc/passwd"));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(platform::WideToUtf8(boxes_.shown[0].text).find("/etc/passwd"), std::string::npos);
}

TEST_F(WebLinks, WithAnOpenerThePageOpensAndNothingIsSaid) {
  const std::string dir = bwtest::MakeTempDir("opener");
  const std::string opener = dir + "/opener";
  std::ofstream(opener) << "#!/bin/sh\nexit 0\n";
  chmod(opener.c_str(), 0700);
  bwtest::ScopedEnv hook(platform::kOpenHookVariable, opener.c_str());
  EXPECT_TRUE(OpenPageOrSayWhere("https://help.example.org/"));
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
