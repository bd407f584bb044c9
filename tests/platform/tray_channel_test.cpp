/*
 * Tests the local channel through which processes post a named 32-bit number to a single tray
 * process. A datagram is a name, a zero byte and a decimal number. The tray holds a lock file and
 * a socket file that only its user can reach, and TrayRunning and TrayListening tell those two
 * states apart. Child roles play a second process that posts, listens or only holds the lock, so
 * the tests can kill it and watch a new tray take over.
 */
#include "platform/tray_channel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>

#include "platform/runtime_dir.h"
#include "tests/fakes/hermetic_env.h"

using platform::DecodeTrayMessage;
using platform::EncodeTrayMessage;
using platform::SendToTray;
using platform::TrayListener;
using platform::TrayListening;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
// Child roles write a marker file this way to tell the parent they are ready.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Sends raw bytes to the tray's socket, bypassing the encoder.
bool SendRaw(const std::string& bytes) {
  const std::string path = platform::TraySocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Success means the kernel took the whole datagram; a failed or short send counts as false.
  const bool ok = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                         sizeof addr) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

}  // namespace

// Sends the message args[0] with wParam args[1] to the tray.
BWTEST_CHILD_ROLE(post_to_tray) {
  // std::stoul parses the decimal number, and the exit code (0 on a successful send, 1 otherwise)
  // is what the parent's WaitChild returns.
  return SendToTray(args[0], static_cast<uint32_t>(std::stoul(args[1]))) ? 0 : 1;
}

// Listens as the tray, announces it with args[0], and stays until killed.
BWTEST_CHILD_ROLE(listen_and_stay) {
  TrayListener listener;
  // Exit code 2 marks a failed Open; the marker is written only once listening, and pause keeps
  // the listener alive until the parent kills the process.
  if (listener.Open() != TrayListener::OpenResult::Listening) return 2;
  Touch(args[0]);
  for (;;) pause();
}

TEST(TrayMessageFormat, RoundTripsAndRejectsMalformedDatagrams) {
  for (uint32_t w : {0u, 1u, 42u, 4294967295u}) {
    const auto decoded = DecodeTrayMessage(EncodeTrayMessage("BWWM_BackupItemsAdded", w));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->name, "BWWM_BackupItemsAdded");
    EXPECT_EQ(decoded->wParam, w);
  }
  // Each datagram breaks one rule: a zero separator is required, and the name must be non-empty
  // and blank-free (129 bytes is already too long). The number must be plain decimal digits within
  // 32 bits, with nothing after it.
  const std::string bad[] = {
      std::string("BWWM_RefreshTray"),                       // no separator
      std::string("\0" "0", 2),                               // empty name
      std::string("BWWM RefreshTray\0" "0", 19),              // blank in the name
      std::string(129, 'A') + std::string("\0" "0", 2),       // name too long
      std::string("BWWM_RefreshTray\0", 17),                  // no number
      std::string("BWWM_RefreshTray\0" "4294967296", 27),     // number too large
      std::string("BWWM_RefreshTray\0" "12a", 20),            // not a number
      std::string("BWWM_RefreshTray\0" "-1", 19),             // negative
      std::string("BWWM_RefreshTray\0" "1\0", 19),            // trailing bytes
  };
  for (const auto& datagram : bad) EXPECT_FALSE(DecodeTrayMessage(datagram).has_value()) << datagram;
}

TEST(TrayChannel, PostingWithoutATrayReturnsFalseAtOnce) {
  // With nothing listening, both checks say no and the send returns false instead of waiting for a
  // tray.
  EXPECT_FALSE(TrayListening());
  EXPECT_FALSE(platform::TrayRunning());
  EXPECT_FALSE(SendToTray("BWWM_RefreshTray", 0));
}

TEST(TrayChannel, ListenerReceivesNameAndNumber) {
  TrayListener listener;
  ASSERT_EQ(listener.Open(), TrayListener::OpenResult::Listening);
  EXPECT_TRUE(TrayListening());
  struct stat st {};
  ASSERT_EQ(stat(platform::TraySocketPath().c_str(), &st), 0);
  // The socket file grants nothing to group or others, so only the user's own processes can
  // connect to it.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  EXPECT_FALSE(listener.Receive(0).has_value());
  ASSERT_TRUE(SendToTray("BWWM_BackupItemsRemoved", 3));
  ASSERT_TRUE(SendToTray("BWWM_BackupEnded", 0));
  // Datagrams come out in the order they were sent, each with its own name and number.
  auto first = listener.Receive(5000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->name, "BWWM_BackupItemsRemoved");
  EXPECT_EQ(first->wParam, 3u);
  auto second = listener.Receive(5000);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->name, "BWWM_BackupEnded");
  EXPECT_EQ(second->wParam, 0u);

  EXPECT_FALSE(SendToTray("", 0));  // never sent: an empty name means nothing to the tray
  // Refused before sending, like the empty name; the zero-timeout poll below confirms neither
  // reached the queue.
  EXPECT_FALSE(SendToTray("BWWM Refresh", 0));
  EXPECT_FALSE(listener.Receive(0).has_value());
}

TEST(TrayChannel, MessageFromAnotherProcessArrives) {
  TrayListener listener;
  ASSERT_EQ(listener.Open(), TrayListener::OpenResult::Listening);
  // The post comes from a separate process; WaitChild returning 0 means SendToTray reported
  // success there.
  ASSERT_EQ(bwtest::WaitChild(bwtest::SpawnChild("post_to_tray", {"BWWM_BackupItemsAdded", "17"})), 0);
  auto message = listener.Receive(5000);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->name, "BWWM_BackupItemsAdded");
  EXPECT_EQ(message->wParam, 17u);
}

TEST(TrayChannel, MalformedDatagramsAreDroppedAndLaterOnesStillArrive) {
  TrayListener listener;
  ASSERT_EQ(listener.Open(), TrayListener::OpenResult::Listening);
  // Neither raw datagram has a zero separator, so the listener drops both and returns the valid
  // message after them.
  ASSERT_TRUE(SendRaw("garbage"));
  ASSERT_TRUE(SendRaw(std::string(1000, 'x')));
  ASSERT_TRUE(SendToTray("BWWM_RestoreEnded", 0));
  auto message = listener.Receive(5000);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->name, "BWWM_RestoreEnded");
}

TEST(TrayChannel, OnlyOneListenerAtATime) {
  TrayListener first;
  ASSERT_EQ(first.Open(), TrayListener::OpenResult::Listening);
  TrayListener second;
  EXPECT_EQ(second.Open(), TrayListener::OpenResult::AlreadyRunning);
  // Close removes the socket file and ends the running state, so the refused object can open
  // afterwards.
  first.Close();
  EXPECT_FALSE(TrayListening());
  EXPECT_FALSE(platform::TrayRunning());
  EXPECT_FALSE(Exists(platform::TraySocketPath()));
  EXPECT_EQ(second.Open(), TrayListener::OpenResult::Listening);
}

TEST(TrayChannel, KilledTrayLeavesNoListenerAndANewTrayTakesOver) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("listen_and_stay", {dir + "/up"});
  // The child writes dir/up only after its Open succeeded, so the checks below see a live tray.
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/up"); }));
  EXPECT_TRUE(TrayListening());
  EXPECT_TRUE(platform::TrayRunning());
  TrayListener here;
  EXPECT_EQ(here.Open(), TrayListener::OpenResult::AlreadyRunning);

  // SIGKILL gives the child no chance to clean up, and WaitChild reports the signal as a negative
  // status.
  kill(child, SIGKILL);
  EXPECT_EQ(bwtest::WaitChild(child), -SIGKILL);
  EXPECT_TRUE(Exists(platform::TraySocketPath()));  // the dead tray's socket file stays behind
  // The leftover socket file counts as neither listening nor running, and a send to it fails.
  EXPECT_FALSE(TrayListening());
  EXPECT_FALSE(platform::TrayRunning());
  EXPECT_FALSE(SendToTray("BWWM_RefreshTray", 0));

  ASSERT_EQ(here.Open(), TrayListener::OpenResult::Listening);
  ASSERT_TRUE(SendToTray("BWWM_RefreshTray", 0));
  EXPECT_TRUE(here.Receive(5000).has_value());
}

// Holds the tray lock the way a tray does before it binds its socket, announced with args[0].
BWTEST_CHILD_ROLE(hold_tray_lock) {
  // An open-file-description lock over the whole file (length 0) is dropped by the kernel when its
  // holder dies, which the check after SIGKILL relies on.
  const int fd = open(platform::TrayLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return 2;
  Touch(args[0]);
  for (;;) pause();
}

TEST(TrayChannel, ATrayStillGettingReadyCountsAsRunningAndLookingDoesNotDisturbIt) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("hold_tray_lock", {dir + "/locked"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/locked"); }));
  // Holding only the lock, with no socket bound, counts as running but not as listening.
  EXPECT_TRUE(platform::TrayRunning());
  EXPECT_FALSE(TrayListening());
  kill(child, SIGKILL);
  EXPECT_EQ(bwtest::WaitChild(child), -SIGKILL);
  EXPECT_FALSE(platform::TrayRunning());

  // Other processes look for the tray all the time; a tray starting meanwhile must never be
  // turned away by somebody merely looking.
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop) platform::TrayRunning();
  });
  // Each pass destroys its listener at the end, and all 300 opens must get Listening while the
  // prober keeps checking.
  for (int i = 0; i < 300; ++i) {
    TrayListener tray;
    ASSERT_EQ(tray.Open(), TrayListener::OpenResult::Listening) << "attempt " << i;
  }
  stop = true;
  prober.join();
}

TEST(TrayChannel, AFullQueueNeverBlocksTheSender) {
  TrayListener listener;
  ASSERT_EQ(listener.Open(), TrayListener::OpenResult::Listening);
  bool refused = false;
  // Posts until the first refusal, using i as the number; 100000 bounds the loop if the queue
  // never fills.
  for (int i = 0; i < 100000 && !refused; ++i) refused = !SendToTray("BWWM_RefreshTray", i);
  EXPECT_TRUE(refused);  // the queue filled up and the send gave up instead of waiting
  EXPECT_TRUE(listener.Receive(0).has_value());
}

TEST(TrayChannel, DeepRuntimeFolderStillWorks) {
  std::string deep = bwtest::MakeTempDir("deep");
  // Nests folders until the path has at least 150 characters, more than the 108 bytes of a Linux
  // sun_path.
  while (deep.size() < 150) {
    deep += "/abcdefghijklmnopqrstuvwxyz";
    mkdir(deep.c_str(), 0700);
  }
  // Points the runtime folder at the deep path; listening and sending must still work there.
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  TrayListener listener;
  ASSERT_EQ(listener.Open(), TrayListener::OpenResult::Listening);
  EXPECT_TRUE(TrayListening());
  ASSERT_TRUE(SendToTray("BWWM_BackupStarted", 9));
  auto message = listener.Receive(5000);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->wParam, 9u);
}

// Another user created the runtime folder's first choice (or put a link there): the tray still
// opens its channel, in the second choice where every process of the user looks, a message
// from another process arrives, and nothing goes into what was planted.
TEST(TrayChannel, APlantedRuntimeFolderDoesNotStopTheTray) {
  const std::string xdg = bwtest::MakeTempDir("rt");
  const std::string victim = bwtest::MakeTempDir("victim");
  const std::string planted = xdg + "/brimstow";
  bwtest::ScopedEnv runtime("XDG_RUNTIME_DIR", xdg.c_str());
  // First a real folder that anyone may write to, then a symbolic link to the victim folder, each
  // placed at the first-choice spot.
  for (const bool link : {false, true}) {
    std::filesystem::remove_all(planted);
    if (link) {
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      // chmod comes after mkdir because the umask may strip bits from the mode given to mkdir.
      ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
    }
    TrayListener listener;
    ASSERT_EQ(listener.Open(), TrayListener::OpenResult::Listening) << link;
    // The socket ends up in the fallback location, not under the planted path, and the posting
    // child finds that same path on its own.
    EXPECT_EQ(platform::TraySocketPath(), platform::RuntimeDirFallbackLocation() + "BWTray.sock");
    ASSERT_EQ(bwtest::WaitChild(bwtest::SpawnChild("post_to_tray", {"BWWM_BackupEnded", "5"})), 0) << link;
    auto message = listener.Receive(5000);
    ASSERT_TRUE(message.has_value()) << link;
    EXPECT_EQ(message->name, "BWWM_BackupEnded");
    if (!link) {
      EXPECT_TRUE(std::filesystem::is_empty(planted));
    }
  }
  // Nothing went through the link into the folder it points at.
  EXPECT_TRUE(std::filesystem::is_empty(victim));
}
