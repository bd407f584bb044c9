// Cabinets made by gcab in the test: listed and extracted whole, and refused whole when an
// entry name could leave the extraction folder.

#include "update/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/fakes/hermetic_env.h"

namespace {

// Binary mode keeps the bytes exactly as given, and the stream truncates any earlier content.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A missing or unreadable file comes back as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds `cab` from the named files of `dir` with gcab (names without paths).
void MakeCabinet(const std::string& dir, const std::string& cab, const std::vector<std::string>& names,
                 bool compress = false) {
  // Every name is wrapped in single quotes for the shell; -z is added only when compress is set.
  std::string command = "cd '" + dir + "' && gcab -c -n " + (compress ? "-z " : "") + "'" + cab + "'";
  for (const auto& n : names) command += " '" + n + "'";
  // An ASSERT in a void helper only leaves the helper, so the calling test carries on with
  // whatever cabinet exists.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Archive, ListsAndExtractsEveryFile) {
  // Each check runs twice, once on a stored cabinet and once on a compressed one.
  for (bool compress : {false, true}) {
    const std::string dir = bwtest::MakeTempDir("cab");
    // 70000 bytes is more than one 32768-byte cabinet data block, so the reader must join several
    // blocks to get the file back whole.
    WriteFile(dir + "/BW", std::string(70000, 'x') + "end");
    WriteFile(dir + "/socialphotos.so", "plug-in");
    MakeCabinet(dir, dir + "/update.cab", {"BW", "socialphotos.so"}, compress);

    TArchive archive;
    ASSERT_TRUE(archive.Open(dir + "/update.cab")) << archive.Error();
    EXPECT_EQ(archive.Names(), (std::vector<std::string>{"BW", "socialphotos.so"}));
    // Neither "out" nor "nested" exists yet, so ExtractAll has to create the missing folders
    // itself.
    const std::string out = dir + "/out/nested";
    ASSERT_TRUE(archive.ExtractAll(out)) << archive.Error();
    EXPECT_EQ(ReadFile(out + "/BW"), std::string(70000, 'x') + "end");
    EXPECT_EQ(ReadFile(out + "/socialphotos.so"), "plug-in");
  }
}

TEST(Archive, ExtractionReplacesALinkInsteadOfWritingThroughIt) {
  const std::string dir = bwtest::MakeTempDir("cab");
  WriteFile(dir + "/BW", "new");
  MakeCabinet(dir, dir + "/u.cab", {"BW"});
  const std::string out = dir + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  WriteFile(dir + "/victim", "keep");
  // A link already at out/BW points at victim; extraction must put a new file in the link's place,
  // leaving victim as "keep".
  ASSERT_EQ(symlink((dir + "/victim").c_str(), (out + "/BW").c_str()), 0);

  TArchive archive;
  ASSERT_TRUE(archive.Open(dir + "/u.cab"));
  ASSERT_TRUE(archive.ExtractAll(out));
  EXPECT_EQ(ReadFile(dir + "/victim"), "keep");
  EXPECT_EQ(ReadFile(out + "/BW"), "new");
}

TEST(Archive, RefusesCabinetsWithUnsafeNamesAndDamagedFiles) {
  // gcab stores a plain name; the name is then changed in place to one of the same length.
  const std::string replacements[] = {"../x", "/etc", "a\\bc", "ab\x01" "c", "c:zz"};
  for (const std::string& bad : replacements) {
    const std::string dir = bwtest::MakeTempDir("cab");
    WriteFile(dir + "/zzzz", "payload");
    MakeCabinet(dir, dir + "/u.cab", {"zzzz"});
    std::string bytes = ReadFile(dir + "/u.cab");
    // Searching with the trailing zero byte finds the stored, zero-terminated entry name.
    const size_t at = bytes.find(std::string("zzzz\0", 5));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, bad);
    WriteFile(dir + "/u.cab", bytes);

    TArchive archive;
    EXPECT_FALSE(archive.Open(dir + "/u.cab")) << bad;
    EXPECT_FALSE(archive.IsOpen());
    // After a refused Open, ExtractAll fails as well and writes nothing.
    EXPECT_FALSE(archive.ExtractAll(dir + "/out"));
    struct stat st {};
    // "../x" taken from dir/out would land at dir/x, so its absence shows nothing was written
    // outside.
    EXPECT_NE(lstat((dir + "/x").c_str(), &st), 0);
  }

  const std::string dir = bwtest::MakeTempDir("cab");
  // The text starts with the cabinet signature "MSCF", so refusal has to come from parsing the
  // header, not from the signature alone.
  WriteFile(dir + "/not.cab", "MSCF but not really a cabinet");
  TArchive archive;
  EXPECT_FALSE(archive.Open(dir + "/not.cab"));
  EXPECT_FALSE(archive.Open(dir + "/missing.cab"));
  EXPECT_FALSE(archive.Error().empty());
}

TEST(Archive, EntryNames) {
  // "..x" is accepted because only the exact names "." and ".." are refused; UTF-8 letters pass
  // too.
  for (const char* good : {"BW", "BWTray", "socialphotos.so", "a b.txt", "..x", "\xc3\xa9t\xc3\xa9"})
    EXPECT_TRUE(IsSafeEntryName(good)) << good;
  // Refused: empty and dot names, either kind of slash, a drive-style colon, and control bytes
  // including 0x7f.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "c:x", "a\nb", "a\x7f"})
    EXPECT_FALSE(IsSafeEntryName(bad)) << bad;
}

}  // namespace
