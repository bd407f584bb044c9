/*
 * Exercises the writer family: TStreamWriter over any TStream, its in-memory variant, and
 * TFileWriter, which opens a path with folder creation, append, UTF-16 conversion and retries
 * while the file is held. A table-driven test pins the exact little-endian bytes of each write
 * operation. It also shows that every operation answers false when no stream is attached or the
 * file is unopened. File tests each use a fresh temp folder and read results back through the test
 * helpers. TDeniedFileWriter controls failed opens without a second process.
 */
#include "support/stream_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace fs = std::filesystem;

namespace {

using bwtest::ReadFile;
using bwtest::WriteFile;

// A file writer whose first `denials` open attempts fail as if another program held the file.
class TDeniedFileWriter : public TFileWriter {
 public:
  // Number of upcoming OpenHandle calls to fail, and the errno each failure reports.
  int denials = 0;
  int error = EACCES;

 protected:
  // Mimics a failed open by returning -1 with errno set, so the retry logic sees only the error
  // code. Once denials reach zero, every call goes to the real open.
  int OpenHandle(const std::string& path, bool append, unsigned mode) override {
    if (denials > 0) {
      --denials;
      errno = error;
      return -1;
    }
    return TFileWriter::OpenHandle(path, append, mode);
  }
};

}  // namespace

// WriteString puts a 4-byte little-endian length before the bytes, so "hi" becomes a count of 2
// then 'h','i' (6 bytes), and "" is four zero bytes. -2 as int32 is FE FF FF FF in two's
// complement.
TEST(StreamWriter, EachOperationWritesItsExactBytes) {
  struct Case {
    const char* label;
    std::function<bool(TStreamWriter&)> write;
    std::string bytes;
  } cases[] = {
      {"text", [](TStreamWriter& w) { return w.WriteText("abc"); }, "abc"},
      {"empty text", [](TStreamWriter& w) { return w.WriteText(""); }, ""},
      {"line", [](TStreamWriter& w) { return w.WriteLine("ab"); }, "ab\r\n"},
      {"empty string", [](TStreamWriter& w) { return w.WriteString(""); }, std::string(4, '\0')},
      {"string", [](TStreamWriter& w) { return w.WriteString("hi"); }, std::string("\x02\0\0\0hi", 6)},
      {"int32", [](TStreamWriter& w) { return w.WriteInt32(-2); }, "\xFE\xFF\xFF\xFF"},
      {"int32 order", [](TStreamWriter& w) { return w.WriteInt32(0x01020304); }, "\x04\x03\x02\x01"},
      {"int64", [](TStreamWriter& w) { return w.WriteInt64(0x0102030405060708LL); },
       "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {"int16", [](TStreamWriter& w) { return w.WriteInt16(-3); }, "\xFD\xFF"},
      {"byte", [](TStreamWriter& w) { return w.WriteByte(0xAB); }, "\xAB"},
      {"char", [](TStreamWriter& w) { return w.WriteChar('\0'); }, std::string(1, '\0')},
      {"buffer", [](TStreamWriter& w) { return w.WriteBuffer("a\0b", 3); }, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    TMemoryStreamWriter memory;
    EXPECT_TRUE(memory.IsOpen());
    EXPECT_TRUE(c.write(memory)) << c.label;
    EXPECT_EQ(memory.DataString(), c.bytes) << c.label;

    // A writer over nullptr has no stream, so every operation must answer false.
    TStreamWriter detached(nullptr);
    EXPECT_FALSE(detached.IsOpen());
    EXPECT_FALSE(c.write(detached)) << c.label;

    TFileWriter unopened;
    EXPECT_FALSE(c.write(unopened)) << c.label;
  }
}

TEST(StreamWriter, CopiesTheWholeSourceFromItsStart) {
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  // Although the source sits at 6, the plain copy yields all ten bytes after "<", so copying
  // starts from the source's beginning; the buffered copy does the same from position 3.
  source.SetPosition(6);

  TMemoryStreamWriter plain, buffered;
  ASSERT_TRUE(plain.WriteText("<"));
  ASSERT_TRUE(plain.CopyStream(source));
  source.SetPosition(3);
  ASSERT_TRUE(buffered.CopyStreamBuffered(source));
  EXPECT_EQ(plain.DataString(), "<0123456789");
  EXPECT_EQ(buffered.DataString(), "0123456789");

  // An empty source copies nothing and still counts as success.
  TMemoryStream empty;
  EXPECT_TRUE(plain.CopyStream(empty));
  EXPECT_TRUE(buffered.CopyStreamBuffered(empty));

  TStreamWriter detached(nullptr);
  EXPECT_FALSE(detached.CopyStream(source));
  EXPECT_FALSE(detached.CopyStreamBuffered(source));
}

TEST(StreamWriter, OwnersCanEmptyAndRepositionTheTarget) {
  TMemoryStreamWriter w;
  ASSERT_TRUE(w.WriteText("header"));
  // Emptying the target leaves the position at 0, so the next write starts at the front.
  w.Stream()->SetSize(0);
  EXPECT_EQ(w.Stream()->Position(), 0);
  ASSERT_TRUE(w.WriteText("body"));
  // Writing at position 1 overwrites one byte without growing the data: "body" becomes "bOdy".
  w.Stream()->SetPosition(1);
  ASSERT_TRUE(w.WriteText("O"));
  EXPECT_EQ(w.DataString(), "bOdy");
}

TEST(FileWriter, WritesOnlyWhileOpen) {
  const std::string path = bwtest::MakeTempDir("fw") + "/out.bin";
  TFileWriter w;
  EXPECT_EQ(w.Handle(), -1);
  EXPECT_FALSE(w.WriteText("early"));
  // A failed write before Open must not create the file.
  EXPECT_FALSE(fs::exists(path));

  ASSERT_TRUE(w.Open(path));
  EXPECT_NE(w.Handle(), -1);
  EXPECT_TRUE(w.IsOpen());
  EXPECT_TRUE(w.WriteLine("one"));
  // The empty string adds four zero bytes, which is why the file holds "one\r\n" plus four NULs, 9
  // bytes in all.
  EXPECT_TRUE(w.WriteString(""));
  w.Flush();
  w.Close();
  EXPECT_EQ(w.Handle(), -1);
  EXPECT_FALSE(w.IsOpen());
  EXPECT_FALSE(w.WriteText("late"));
  w.Close();  // closing twice is harmless
  EXPECT_EQ(ReadFile(path), std::string("one\r\n\0\0\0\0", 9));

  {
    // Reopening without Append truncates the earlier 9 bytes, leaving only "x".
    TFileWriter scoped;
    ASSERT_TRUE(scoped.Open(path));
    ASSERT_TRUE(scoped.WriteText("x"));
  }  // destruction closes and keeps what was written
  EXPECT_EQ(ReadFile(path), "x");
}

TEST(FileWriter, AppendKeepsTheFileOtherwiseItIsReplaced) {
  const std::string dir = bwtest::MakeTempDir("fw");
  const std::string path = dir + "/partial.dat";
  const std::string existing(1000, 'e');

  WriteFile(path, existing);
  TFileWriter append;
  // Append is set before Open; the position then equals the existing size, 1000.
  append.Append = true;
  ASSERT_TRUE(append.Open(path));
  EXPECT_EQ(append.Stream()->Position(), 1000);
  EXPECT_EQ(ReadFile(path), existing);
  ASSERT_TRUE(append.WriteText("tail"));
  append.Close();
  EXPECT_EQ(ReadFile(path), existing + "tail");

  TFileWriter replace;
  // Without Append the existing file is truncated to zero length at open.
  ASSERT_TRUE(replace.Open(path));
  EXPECT_EQ(replace.Stream()->Position(), 0);
  EXPECT_EQ(fs::file_size(path), 0u);
  replace.Close();

  TFileWriter appendNew;
  appendNew.Append = true;
  // Append on a file that does not exist creates it empty at position 0.
  ASSERT_TRUE(appendNew.Open(dir + "/new.dat"));
  EXPECT_EQ(appendNew.Stream()->Position(), 0);
}

TEST(FileWriter, CreatesTheWholeFolderChain) {
  const std::string root = bwtest::MakeTempDir("fw");
  const std::string path = root + "/a/b/c/file.txt";
  TFileWriter w;
  ASSERT_TRUE(w.Open(path));
  ASSERT_TRUE(w.WriteText("deep"));
  w.Close();
  EXPECT_EQ(ReadFile(path), "deep");
}

TEST(FileWriter, Utf16PathsBecomeUtf8AndUnpairedSurrogatesAreRefused) {
  const std::string root = bwtest::MakeTempDir("fw");
  const WideString wideRoot = platform::Utf8ToWide(root);
  TFileWriter w;
  // The name includes a character outside the basic plane, a surrogate pair in UTF-16, and must
  // appear on disk as its UTF-8 bytes.
  ASSERT_TRUE(w.Open(wideRoot + u"/caf\u00e9 \u20ac\U0001F600.txt"));
  ASSERT_TRUE(w.WriteText("ok"));
  w.Close();
  EXPECT_EQ(ReadFile(root + "/caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.txt"), "ok");

  // Opening a valid file first shows that a later failed Open also leaves the writer closed.
  ASSERT_TRUE(w.Open(root + "/open-before.txt"));
  // A lone low surrogate is refused; next, a high surrogate at the end with no partner.
  EXPECT_FALSE(w.Open(wideRoot + u"/bad" + char16_t(0xDC00) + u".txt"));
  EXPECT_EQ(w.Handle(), -1);  // a failed Open leaves nothing open
  EXPECT_FALSE(w.Open(wideRoot + u"/bad" + char16_t(0xD83D)));
  // Only the café file and open-before.txt exist, so the refused paths created nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

TEST(FileWriter, RetriesWhileAccessIsDenied) {
  const std::string dir = bwtest::MakeTempDir("fw");
  struct Case {
    const char* label;
    int denials;
    int error;
    uint32_t retryTime;
    bool opens;
    int attempts;
  } cases[] = {
      {"released after three denials", 3, EACCES, 800, true, 4},
      {"EPERM counts as denied", 2, EPERM, 800, true, 3},
      {"EBUSY counts as denied", 1, EBUSY, 800, true, 2},
      {"held throughout: eight tries and a last one", 1000, EACCES, 800, false, 9},
      {"held for all eight tries, free at the last one", 8, EACCES, 800, true, 9},
      {"other errors end the tries at once", 1000, ENOENT, 800, false, 2},
      {"no retry time: only the last attempt", 1000, EACCES, 0, false, 1},
      {"longer retry time", 1000, EACCES, 1500, false, 16},
  };
  // Per the table, RetryTime 800 gives 9 attempts for a file held throughout, 1500 gives 16 and 0
  // gives 1. Eight denials still open on the ninth attempt.
  for (const auto& c : cases) {
    TDeniedFileWriter w;
    w.denials = c.denials;
    w.error = c.error;
    w.RetryTime = c.retryTime;
    // A 1 ms pause keeps the loop quick; the attempt counts still follow RetryTime per the table.
    w.RetryPause = 1;
    EXPECT_EQ(w.Open(dir + "/held.txt"), c.opens) << c.label;
    EXPECT_EQ(w.OpenAttempts(), c.attempts) << c.label;
    EXPECT_EQ(w.Handle() != -1, c.opens) << c.label;
    // Writes succeed exactly when the open did.
    EXPECT_EQ(w.WriteText("x"), c.opens) << c.label;
  }
}

TEST(FileWriter, FailuresAnswerFalse) {
  const std::string dir = bwtest::MakeTempDir("fw");
  TFileWriter w;
  w.RetryPause = 1;
  // An empty path, a folder and a path with an embedded NUL must all fail without throwing.
  EXPECT_FALSE(w.Open(""));
  EXPECT_FALSE(w.Open(dir));  // a folder
  EXPECT_FALSE(w.Open(std::string("a\0b", 3)));
  WriteFile(dir + "/plainfile", "x");
  EXPECT_FALSE(w.Open(dir + "/plainfile/below.txt"));  // a file where a folder must be
  EXPECT_EQ(w.Handle(), -1);

  // A device that refuses every byte: the error is swallowed and answered with false.
  ASSERT_TRUE(w.Open("/dev/full"));
  // The refused write comes back as false, not as an exception.
  EXPECT_FALSE(w.WriteText("no room"));
  EXPECT_FALSE(w.WriteInt64(1));
  TMemoryStream source;
  source.WriteBuffer("abc", 3);
  EXPECT_FALSE(w.CopyStream(source));
  EXPECT_FALSE(w.CopyStreamBuffered(source));
}

TEST(Streams, MemoryAndFileStreamsBehaveAlike) {
  const std::string path = bwtest::MakeTempDir("fs") + "/s.bin";
  TMemoryStream memory;
  TFileStream file(path, TFileStream::TMode::Create);
  // The same TStream expectations run against both implementations.
  for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
    s->WriteBuffer("abcdef", 6);
    EXPECT_EQ(s->Size(), 6);
    EXPECT_EQ(s->Position(), 6);
    s->SetPosition(2);
    char buf[8] = {};
    // Asking for 8 bytes at position 2 of 6 returns the 4 left, then 0 at the end; a short Read is
    // not an error.
    EXPECT_EQ(s->Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(s->Read(buf, 8), 0u);
    // Shrinking below the position pulls the position back to the new size, 3.
    s->SetSize(3);
    EXPECT_EQ(s->Size(), 3);
    EXPECT_EQ(s->Position(), 3);
    s->SetPosition(0);
    // ReadBuffer throws when fewer bytes remain than asked (3 left, 4 wanted), unlike Read.
    EXPECT_THROW(s->ReadBuffer(buf, 4), EStreamError);
    EXPECT_THROW(s->Seek(-1, TSeekOrigin::Beginning), EStreamError);
  }
  EXPECT_EQ(ReadFile(path), "abc");
  // Read mode on a missing file throws at construction.
  EXPECT_THROW(TFileStream(path + ".missing", TFileStream::TMode::Read), EStreamError);
}
