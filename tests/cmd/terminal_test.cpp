// The terminal side of bwcmd: questions without a terminal are declined, answers on a terminal
// choose the button, texts written for windows read as plain lines, passwords come from the
// sources in their order and never from a terminal that is not there, the progress line.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>

#include "cmd/cmd_runtime.h"
#include "cmd/password.h"
#include "cmd/progress_line.h"
#include "cmd/terminal_presenter.h"
#include "tests/fakes/hermetic_env.h"

namespace {

// A terminal with scripted answers whose output goes to a temporary file.
struct TScriptedTerminal {
  // ReadLine hands out the scripted answers one per call and returns false once they run out,
  // which stands for the end of input. The lambda captures this, so the object has to stay where
  // it was built while io is in use.
  explicit TScriptedTerminal(bool interactive, std::deque<std::string> answers = {})
      : out(std::tmpfile()), answers_(std::move(answers)) {
    io.Interactive = interactive;
    io.Out = out;
    io.ReadLine = [this](std::string& line) {
      if (answers_.empty()) return false;
      line = answers_.front();
      answers_.pop_front();
      return true;
    };
  }
  // The file from tmpfile is removed when it is closed.
  ~TScriptedTerminal() { std::fclose(out); }
  // Output is flushed and rewound, then read to the end. Each test reads it once, after its
  // writes.
  std::string Output() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), out)) > 0) text.append(buffer, n);
    return text;
  }
  FILE* out;
  TTerminalIo io;

 private:
  std::deque<std::string> answers_;
};

// The text mixes upper- and lower-case <BR>, plus an &amp; entity, so the conversion to plain
// lines can be checked. Two captions make it a question with two buttons.
TMessageBoxRequest Question() {
  TMessageBoxRequest request;
  request.heading = u"Warning!";
  request.text = u"An error occurred:<BR><BR>No connection &amp; more.<br>Retry?";
  request.okCaption = u"Retry";
  request.cancelCaption = u"Cancel";
  return request;
}

// Without a terminal, the scripted "1" is never read. A question and a captionless notice both
// give 2, and Choose gives 0. The text is still printed with the markup turned into plain text.
TEST(CmdTerminal, QuestionsWithoutTerminalAreDeclined) {
  TScriptedTerminal terminal(false, {"1"});
  TTerminalPresenter presenter(terminal.io);
  EXPECT_EQ(presenter.Present(Question()).result, 2);
  TMessageBoxRequest notice = Question();
  notice.cancelCaption.clear();
  EXPECT_EQ(presenter.Present(notice).result, 2) << "nobody read the notice";
  EXPECT_EQ(presenter.Choose("Which?", {"a", "b"}), 0);
  const std::string out = terminal.Output();
  EXPECT_NE(out.find("No connection & more."), std::string::npos) << out;
  EXPECT_EQ(out.find("<BR>"), std::string::npos) << out;
}

TEST(CmdTerminal, AnswersOnATerminalChooseTheButton) {
  // "x" and "9" are refused and asked again, then "1" gives 1. "2" gives 2. The third question
  // finds no input left and gives 2. The notice still gives 1 with the input used up.
  TScriptedTerminal terminal(true, {"x", "9", "1", "2"});
  TTerminalPresenter presenter(terminal.io);
  // Nonsense and out-of-range answers are asked again.
  EXPECT_EQ(presenter.Present(Question()).result, 1);
  EXPECT_EQ(presenter.Present(Question()).result, 2);
  // The input ends: declined.
  EXPECT_EQ(presenter.Present(Question()).result, 2);
  TMessageBoxRequest notice = Question();
  notice.cancelCaption.clear();
  EXPECT_EQ(presenter.Present(notice).result, 1);
}

// Both <BR> and <br/> become newlines. Other tags such as <A> are dropped but their text is kept.
// Entities are decoded. Spaces before line ends and the \r are removed. A '<' with no closing '>'
// stays as it is.
TEST(CmdTerminal, WindowTextsBecomePlainLines) {
  EXPECT_EQ(PlainText(u"a<BR>b<br/>c"), "a\nb\nc");
  EXPECT_EQ(PlainText(u"Account exists.<BR><BR><A>Did you forget your password?</A>"),
            "Account exists.\n\nDid you forget your password?");
  EXPECT_EQ(PlainText(u"1 &lt; 2 &amp;&amp; 3 &gt; 2"), "1 < 2 && 3 > 2");
  EXPECT_EQ(PlainText(u"line \r\nnext  "), "line\nnext");
  // OneLine joins with a space after a sentence that ends in '.', and with "; " elsewhere, as the
  // "a<BR>b" case shows.
  EXPECT_EQ(OneLine(u"Your storage limit has been reached.<BR>Data backup has been stopped."),
            "Your storage limit has been reached. Data backup has been stopped.");
  EXPECT_EQ(OneLine(u"a<BR>b"), "a; b");
  EXPECT_EQ(PlainText(u"no close < tag"), "no close < tag");
}

// The sources are tried in order: file, then environment, then terminal. Only the file's first
// line is used, with its \r dropped. AskTerminal is called only in the last step, where the true
// flag makes it ask twice.
TEST(CmdPassword, SourcesInTheirOrder) {
  const std::string file = bwtest::MakeTempDir("pw") + "/pw";
  std::ofstream(file) << "from-file\r\nsecond line\n";
  int asked = 0;
  TPasswordSources sources;
  sources.GetEnv = [](const char*) -> const char* { return "from-env"; };
  sources.AskTerminal = [&](const std::string&, std::string& secret) {
    ++asked;
    secret = "from-tty";
    return true;
  };
  sources.File = file;
  EXPECT_EQ(ReadPassword(sources, "Password: ", false), "from-file");
  // With no file set, the environment value is the next source used.
  sources.File.clear();
  EXPECT_EQ(ReadPassword(sources, "Password: ", false), "from-env");
  sources.GetEnv = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(ReadPassword(sources, "Password: ", true), "from-tty");
  EXPECT_EQ(asked, 2) << "asked twice to confirm";
}

// With no usable source, ReadPassword throws TCmdFailure, and its message points to
// --password-file.
TEST(CmdPassword, NoSourceIsAClearFailure) {
  TPasswordSources sources;
  sources.GetEnv = [](const char*) -> const char* { return nullptr; };
  sources.AskTerminal = [](const std::string&, std::string&) { return false; };
  try {
    ReadPassword(sources, "Password: ", false);
    FAIL();
  } catch (const TCmdFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("--password-file"), std::string::npos);
  }
  sources.File = bwtest::MakeTempDir("pw") + "/missing";
  EXPECT_THROW(ReadPassword(sources, "", false), TCmdFailure);
  // Two different answers on the terminal are refused.
  int n = 0;
  sources.File.clear();
  sources.AskTerminal = [&](const std::string&, std::string& secret) {
    // The first answer is "one" and the second is "two", so the confirmation never matches.
    secret = n++ == 0 ? "one" : "two";
    return true;
  };
  EXPECT_THROW(ReadPassword(sources, "", true), TCmdFailure);
}

// Rate is in bytes per second and Width is the column limit, where 0 means no limit. A rate of 0
// leaves out both the speed and the time left.
TEST(CmdProgress, LineTexts) {
  struct TCase {
    TProgressSnapshot Snapshot;
    double Rate;
    size_t Width;
    std::string Expected;
  };
  TProgressSnapshot half{5, 10, 5 * 1024 * 1024, 10 * 1024 * 1024, 0, 0, "", ""};
  TProgressSnapshot work = half;
  work.WorkDone = 100;
  work.WorkTotal = 700;
  TProgressSnapshot named = half;
  named.Current = "/home/user/Documents/a/very/long/path/report.pdf";
  TProgressSnapshot preparing{0, 0, 0, 0, 0, 0, "preparing", ""};
  // Time left is bytes left divided by rate. For example, 5 MB at 1 MB/s is 0:05, and at 1 KB/s it
  // is 5120 s, or 1:25:20. For the work case, 600 units left at 100 per second gives 0:06. At
  // width 40 the path is cut from the left behind "..." so the whole line is exactly 40
  // characters.
  const TCase cases[] = {
      {half, 0, 0, "5/10 files, 5.0 MB/10.0 MB"},
      {half, 1024 * 1024, 0, "5/10 files, 5.0 MB/10.0 MB, 1.0 MB/s, 0:05 left"},
      {half, 1024, 0, "5/10 files, 5.0 MB/10.0 MB, 1.0 KB/s, 1:25:20 left"},
      // Time left follows the work units when the job gives them.
      {work, 100, 0, "5/10 files, 5.0 MB/10.0 MB, 100 B/s, 0:06 left"},
      {named, 0, 40, "5/10 files, 5.0 MB/10.0 MB  ...eport.pdf"},
      {named, 0, 0, "5/10 files, 5.0 MB/10.0 MB  /home/user/Documents/a/very/long/path/report.pdf"},
      {preparing, 0, 0, "preparing: 0/0 files, 0 B/0 B"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatProgress(c.Snapshot, c.Rate, c.Width), c.Expected);
  // Under 1024 the size is a whole number of bytes, 1536 gives 1.5 KB, and a negative size prints
  // as 0 B. 3725 s is 1 h 2 min 5 s.
  EXPECT_EQ(HumanSize(1023), "1023 B");
  EXPECT_EQ(HumanSize(1536), "1.5 KB");
  EXPECT_EQ(HumanSize(-5), "0 B");
  EXPECT_EQ(HumanDuration(3725), "1:02:05");
}

// The rate is measured over a 10 s window. At 2 s it is (4000 - 0) / 2 = 2000. By 32 s only the
// samples at 30 s and 32 s, both 4000, are left, so the rate is 0. After the counter drops to 10
// at 33 s, 210 at 35 s gives 200 / 2 = 100.
TEST(CmdProgress, RateFollowsTheRecentSamples) {
  TRateEstimator rate(std::chrono::seconds(10));
  const auto t0 = TProgressClock::time_point{};
  rate.Add(t0, 0);
  EXPECT_EQ(rate.Rate(), 0);
  rate.Add(t0 + std::chrono::milliseconds(500), 1000);
  EXPECT_EQ(rate.Rate(), 0) << "under a second tells nothing yet";
  rate.Add(t0 + std::chrono::seconds(2), 4000);
  EXPECT_DOUBLE_EQ(rate.Rate(), 2000);
  // Old samples leave the window: a stall shows as a falling rate.
  rate.Add(t0 + std::chrono::seconds(30), 4000);
  rate.Add(t0 + std::chrono::seconds(32), 4000);
  EXPECT_EQ(rate.Rate(), 0);
  // A counter that starts again does not give a negative rate.
  rate.Add(t0 + std::chrono::seconds(33), 10);
  rate.Add(t0 + std::chrono::seconds(35), 210);
  EXPECT_DOUBLE_EQ(rate.Rate(), 100);
}

// Non-interactive output writes whole lines ended by '\n' and never uses '\r'. Updates come at
// most once per 10 s, so the 1 s update is dropped. A phase change at 2 s is still printed, and
// the update at 20 s is printed again.
TEST(CmdProgress, PlainOutputIsThrottledButPhaseChangesShow) {
  TScriptedTerminal sink(false);
  TProgressLine line(sink.out, false, std::chrono::seconds(10));
  const auto t0 = TProgressClock::time_point{} + std::chrono::hours(1);
  TProgressSnapshot s{0, 2, 0, 100, 0, 0, "", ""};
  line.Update(s, t0);
  s.FilesDone = 1;
  line.Update(s, t0 + std::chrono::seconds(1));
  s.Phase = "preparing";
  line.Update(s, t0 + std::chrono::seconds(2));
  s.Phase.clear();
  s.FilesDone = 2;
  line.Update(s, t0 + std::chrono::seconds(20));
  const std::string out = sink.Output();
  EXPECT_EQ(out, "0/2 files, 0 B/100 B\npreparing: 1/2 files, 0 B/100 B\n2/2 files, 0 B/100 B\n") << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

}  // namespace
