// What the update window shows, without a window: counter, time left, rate and bar.

#include "update/update_progress.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

std::string Narrow(const WideString& text) { return platform::WideToUtf8(text); }

TEST(UpdateProgress, RateAndTimeLeftRecomputedAtMostOnceASecond) {
  TUpdateProgress p;
  p.StartDownloads(3, 1000);
  TUpdateProgressView v = p.Redraw(1000);
  EXPECT_EQ(v.Counter, "1/3");
  EXPECT_EQ(Narrow(v.TimeLeft), "-");  // total not known yet
  EXPECT_EQ(v.Rate, "-");

  p.SetBytes(1 << 20, 4 << 20);
  v = p.Redraw(3000);  // 1 MiB in 2 s
  EXPECT_EQ(v.Rate, "512.0 kB/s");
  EXPECT_EQ(Narrow(v.TimeLeft), "6 sec (1.0 MB of 4.0 MB downloaded)");
  EXPECT_EQ(v.BarMax, 4 << 20);
  EXPECT_EQ(v.BarPos, 1 << 20);

  p.SetBytes(2 << 20, 4 << 20);
  EXPECT_EQ(p.Redraw(3500).Rate, "512.0 kB/s");  // within the second: the rate stands
  EXPECT_EQ(p.Redraw(5000).Rate, "512.0 kB/s");  // 2 MiB in 4 s
  p.SetBytes(4 << 20, 4 << 20);
  p.DownloadSucceeded();
  v = p.Redraw(5200);
  EXPECT_EQ(v.Rate, "-");
  EXPECT_EQ(Narrow(v.TimeLeft), "-");

  p.NextItem(6000);
  EXPECT_EQ(p.Redraw(6000).Counter, "2/3");
  p.StartInstalling();
  v = p.Redraw(7000);
  EXPECT_TRUE(v.Marquee);
  EXPECT_EQ(v.Counter, "1/3");
  EXPECT_EQ(Narrow(v.StateText), "Installing updates...");
}

}  // namespace
