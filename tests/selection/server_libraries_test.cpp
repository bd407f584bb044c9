// The backed-up contents: listing parsing (good and bad), the cache file round trip, folder
// ids, listing lines and the restore selection in the settings files.

#include "selection/server_libraries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/attributes.h"
#include "core/date_time.h"
#include "core/folders.h"
#include "core/format.h"
#include "selection/path_macros.h"
#include "support/xml.h"
#include "tests/fakes/hermetic_env.h"

namespace {

std::string Docs() { return platform::WideToUtf8(SpecialFolder(kMacroMyDocuments)); }

// A listing as the service sends it: folders of DOCS, a file at the root of the library, one
// in a subfolder, one without folder and one under a library id nobody has.
const char* const kListing =
    "[FOLDERS]\r\n"
    "1\tD\t20240105 9:08:07\t0\tDOCS[%MYDOCUMENTS%]:\r\n"
    "2\tAI\t20240106 10:00:00\t1\tsub\r\n"
    "7\t\t20240107 11:00:00\t2\tdeeper\r\n"
    "\r\n"
    "[FILES]\r\n"
    "12\tAAAA\tA\t20230101 1:02:03\t20230202 2:03:04\t20240310 1:30:00\t1\troot.txt\r\n"
    "3400\tBBBB\tRA\t20230101 1:02:03\t20230202 2:03:04\t20241027 0:30:00\t2\ta.pdf\r\n"
    "5\tCCCC\tA\t20230101 1:02:03\t20230202 2:03:04\t20240701 12:00:00\t0\tloose.txt\r\n"
    "6\tDDDD\tA\t20230101 1:02:03\t20230202 2:03:04\t20240701 12:00:00\t0\tNOPE[%MYDOCUMENTS%]:\\x.txt\r\n"
    "\r\n"
    "[END]\r\n";

class ServerLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zone with daylight saving: backed-up dates really move between UTC and local time.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::string home = std::getenv("HOME");
    for (const char* folder : {"/Documents", "/Pictures", "/Music", "/Videos"}) {
      mkdir((home + folder).c_str(), 0700);
    }
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    mkdir(config.c_str(), 0700);
    std::ofstream(config + "/user-dirs.dirs", std::ios::binary)
        << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
           "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    InitSpecialFolders();
    set_.LoadDefinitions();
  }

  TRemoteFileDetails* FileAt(const std::string& libraryId, const std::string& localPath) const {
    TLibrary* library = set_.FindById(libraryId);
    if (library == nullptr) return nullptr;
    return dynamic_cast<TRemoteFileDetails*>(library->Items.Find(platform::Utf8ToWide(localPath)));
  }

  int64_t Files() const { return set_.FileCount(); }

  // Every record sits under the local path and in the library its server path maps to.
  void ExpectRecordsWhereTheirServerPathsLead() const {
    for (int l = 0; l < set_.Count(); ++l) {
      for (const auto& [local, item] : set_.Item(l).Items.Items()) {
        const auto* file = dynamic_cast<const TRemoteFileDetails*>(item.get());
        ASSERT_NE(file, nullptr);
        const TServerPathParts parts = FromServerPath(file->ServerPath());
        EXPECT_EQ(local, parts.LocalPath);
        if (set_.FindById(parts.LibraryId) != nullptr) {
          EXPECT_EQ(set_.Item(l).Id, parts.LibraryId);
        }
      }
    }
  }

  TServerLibraries set_;
};

TEST_F(ServerLibrariesTest, ParsesFoldersAndFilesIntoTheirLibraries) {
  ASSERT_TRUE(set_.ParseListingText(kListing));
  ASSERT_FALSE(Docs().empty());

  ASSERT_EQ(set_.Folders().size(), 3u);
  const TFolderDetails* sub = set_.FindFolderById(2);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->ServerPath, u"DOCS[%MYDOCUMENTS%]:\\sub");
  EXPECT_EQ(platform::WideToUtf8(sub->LocalPath), Docs() + "/sub");
  EXPECT_EQ(sub->ParentId, 1);
  EXPECT_EQ(FormatStamp(sub->Date), "20240106 10:00:00");
  EXPECT_TRUE(sub->Folder);
  EXPECT_EQ(set_.FindFolderByPath(u"docs[%mydocuments%]:\\SUB"), sub);
  EXPECT_EQ(set_.HighestFolderId(), 7);

  const TRemoteFileDetails* pdf = FileAt(kLibraryDocs, Docs() + "/sub/a.pdf");
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(pdf->Size, 3400);
  EXPECT_EQ(pdf->Digest(), "BBBB");
  EXPECT_EQ(pdf->FolderId(), 2);
  EXPECT_EQ(pdf->ServerPath(), u"DOCS[%MYDOCUMENTS%]:\\sub\\a.pdf");
  EXPECT_EQ(pdf->Name(), "a.pdf");
  EXPECT_EQ(FormatStamp(pdf->Created), "20230101 1:02:03");
  EXPECT_EQ(FormatStamp(pdf->Modified), "20230202 2:03:04");
  EXPECT_EQ(FormatUtcStamp(pdf->BackedUp), "20241027 0:30:00");
  EXPECT_EQ(pdf->BackedUpDate(), pdf->BackedUp);
  EXPECT_FALSE(pdf->TypeName.empty());
  EXPECT_NE(FileAt(kLibraryDocs, Docs() + "/root.txt"), nullptr);

  // Folder id 0: the name is the whole server path; it names no library, so CUSTOM keeps it,
  // as it keeps the file of a library id nobody has.
  const TRemoteFileDetails* loose = FileAt(kLibraryCustom, "loose.txt");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->ServerPath(), u"loose.txt");
  TLibrary* custom = set_.FindById(kLibraryCustom);
  EXPECT_EQ(custom->Items.Count(), 2);
  EXPECT_EQ(Files(), 4);
  EXPECT_EQ(set_.FileSize(), 12 + 3400 + 5 + 6);
  EXPECT_EQ(set_.FindFile(u"DOCS[%MYDOCUMENTS%]:\\sub\\a.pdf"), pdf);
  ExpectRecordsWhereTheirServerPathsLead();
}

TEST_F(ServerLibrariesTest, CacheFileRoundTripKeepsEveryFieldAndTheUtcDates) {
  ASSERT_TRUE(set_.ParseListingText(kListing));
  // A record made in memory, as the backup job adds one: its line is built on the way out.
  auto made = std::make_unique<TRemoteFileDetails>();
  const TFolderDetails* sub = set_.FindFolderById(2);
  made->SetServerPath(u"DOCS[%MYDOCUMENTS%]:\\sub\\new file.doc", sub);
  made->SetDigest("0123456789ABCDEF0123456789ABCDEF");
  made->SetFolderId(2);
  made->Size = 77;
  made->Attributes = LettersToAttributes("RA");
  made->Created = ParseStamp("20220327 2:30:00");  // no such hour in Berlin: kept as written
  made->Modified = ParseStamp("20220501 13:14:15");
  made->BackedUp = ParseStamp("20240701 14:00:00");  // local summer time: 12:00 UTC
  ASSERT_NE(set_.AddFile(std::move(made)), nullptr);
  const std::string path = BackupCacheFile("user@example.com", "SET1");
  ASSERT_TRUE(set_.SaveContentsFile(path));

  TServerLibraries again;
  again.LoadDefinitions();
  ASSERT_TRUE(again.LoadContentsFile(path));
  EXPECT_EQ(again.ListingText(), set_.ListingText());
  EXPECT_EQ(again.HighestFolderId(), 7);
  ASSERT_EQ(again.Folders().size(), set_.Folders().size());
  for (size_t i = 0; i < set_.Folders().size(); ++i) {
    EXPECT_EQ(again.Folders()[i]->ServerPath, set_.Folders()[i]->ServerPath);
    EXPECT_EQ(again.Folders()[i]->Attributes, set_.Folders()[i]->Attributes);
    EXPECT_EQ(again.Folders()[i]->Date, set_.Folders()[i]->Date);
  }
  for (int l = 0; l < set_.Count(); ++l) {
    const TLibrary& before = set_.Item(l);
    const TLibrary& after = *again.FindById(before.Id);
    ASSERT_EQ(after.Items.Count(), before.Items.Count()) << before.Id;
    for (const auto& [local, item] : before.Items.Items()) {
      const auto* a = dynamic_cast<const TRemoteFileDetails*>(item.get());
      const auto* b = dynamic_cast<const TRemoteFileDetails*>(after.Items.Find(local));
      ASSERT_NE(b, nullptr) << platform::WideToUtf8(local);
      EXPECT_EQ(b->BackedUp, a->BackedUp);
      EXPECT_EQ(b->Created, a->Created);
      EXPECT_EQ(b->Modified, a->Modified);
      EXPECT_EQ(b->Size, a->Size);
      EXPECT_EQ(b->Digest(), a->Digest());
      EXPECT_EQ(b->Attributes, a->Attributes);
      EXPECT_EQ(b->ServerPath(), a->ServerPath());
    }
  }
  // The wire text of the dates is what the service sent, unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\t20241027 0:30:00\t2\ta.pdf\r\n"), std::string::npos);
  EXPECT_NE(text.str().find("\t20240701 12:00:00\t2\tnew file.doc\r\n"), std::string::npos);
  EXPECT_EQ(text.str().substr(0, 11), "[FOLDERS]\r\n");
  EXPECT_EQ(text.str().substr(text.str().size() - 9), "\r\n[END]\r\n");
}

TEST_F(ServerLibrariesTest, CacheFileOfALargeSetIsItsListingTextWrittenInPieces) {
  // Several times the writer's piece, into folders not made yet: the file is the text whole.
  std::string listing = "[FOLDERS]\r\n1\tD\t20240105 9:08:07\t0\tDOCS[%MYDOCUMENTS%]:\r\n\r\n[FILES]\r\n";
  for (int i = 0; i < 3000; ++i) {
    listing += std::to_string(i) + "\tD" + std::to_string(i) +
               "\tA\t20230101 1:02:03\t20230202 2:03:04\t20240310 1:30:00\t1\tfile " + std::to_string(i) + ".txt\r\n";
  }
  listing += "\r\n[END]\r\n";
  ASSERT_TRUE(set_.ParseListingText(listing));
  auto made = std::make_unique<TRemoteFileDetails>();
  made->SetServerPath(u"DOCS[%MYDOCUMENTS%]:\\made.txt", set_.FindFolderById(1));
  made->SetDigest("MADE");
  made->SetFolderId(1);
  ASSERT_NE(set_.AddFile(std::move(made)), nullptr);
  const std::string path = std::string(std::getenv("HOME")) + "/cache/new/backup(user#SET).dat";
  ASSERT_TRUE(set_.SaveContentsFile(path));
  const std::string text = set_.ListingText();
  EXPECT_GT(text.size(), 3u << 16);
  std::ifstream in(path, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), text);
  EXPECT_NE(text.find("\t1\tmade.txt\r\n"), std::string::npos);
}

TEST_F(ServerLibrariesTest, EdgeCasesOfTheListing) {
  // No "[END]": read to the end of the text. A parent that was not read before its child
  // leaves the child a top-level folder (its name alone).
  ASSERT_TRUE(set_.ParseListingText(
      "\xEF\xBB\xBF[folders]\n"
      "5\tD\t20240101 1:00:00\t9\tDOCS[%MYDOCUMENTS%]:\n"
      "9\tD\t20240101 1:00:00\t0\tparent\n"
      "\n"
      "[Files]\n"
      "1\tX\tA\t\t\t\t5\tfirst.txt\n"
      "2\tY\tA\t\t\t\t5\tsecond.txt"));
  EXPECT_EQ(set_.FindFolderById(5)->ServerPath, u"DOCS[%MYDOCUMENTS%]:");
  EXPECT_EQ(Files(), 2);

  // Two stored files that map to the same local path: the first stays.
  ASSERT_TRUE(set_.ParseListingText(
      "[FOLDERS]\r1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\r\r[FILES]\r"
      "1\tFIRST\tA\t\t\t\t1\tsame.txt\r"
      "2\tSECOND\tA\t\t\t\t1\tsame.txt\r\r[END]\r"));
  ASSERT_EQ(Files(), 1);
  EXPECT_EQ(FileAt(kLibraryDocs, Docs() + "/same.txt")->Digest(), "FIRST");

  // The same when the two are read in different runs of their folder's files, names in no
  // order and a file without folder between them: the first read still stays, no other file
  // is lost and each is counted once.
  ASSERT_TRUE(set_.ParseListingText(
      "[FOLDERS]\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\n2\t\t20240101 1:00:00\t1\tsub\n\n"
      "[FILES]\n"
      "1\tZ\tA\t\t\t\t1\tz.txt\n"
      "1\tFIRST\tA\t\t\t\t1\tsame.txt\n"
      "1\tINNER\tA\t\t\t\t2\tinner.txt\n"
      "1\tLOOSE\tA\t\t\t\t0\tloose.txt\n"
      "1\tSECOND\tA\t\t\t\t1\tsame.txt\n"
      "1\tA\tA\t\t\t\t1\ta.txt\n"
      "1\tTHIRD\tA\t\t\t\t1\tsame.txt\n\n[END]\n"));
  EXPECT_EQ(Files(), 5);
  EXPECT_EQ(set_.FindById(kLibraryDocs)->Items.TotalCount, 4);
  EXPECT_EQ(FileAt(kLibraryDocs, Docs() + "/same.txt")->Digest(), "FIRST");
  std::vector<std::string> names;
  for (const auto& [path, item] : set_.FindById(kLibraryDocs)->Items.Items()) {
    names.push_back(std::string(static_cast<const TRemoteFileDetails&>(*item).Digest()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "FIRST", "INNER", "Z"}));
  EXPECT_EQ(FileAt(kLibraryCustom, "loose.txt")->Digest(), "LOOSE");
  // Both in one run of the folder's files, out of order: still the first.
  ASSERT_TRUE(set_.ParseListingText(
      "[FOLDERS]\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\n\n[FILES]\n"
      "1\tB1\tA\t\t\t\t1\tb.txt\n1\tC\tA\t\t\t\t1\tc.txt\n1\tA\tA\t\t\t\t1\ta.txt\n"
      "1\tB2\tA\t\t\t\t1\tb.txt\n1\tB3\tA\t\t\t\t1\tb.txt\n\n[END]\n"));
  EXPECT_EQ(Files(), 3);
  EXPECT_EQ(FileAt(kLibraryDocs, Docs() + "/b.txt")->Digest(), "B1");

  // A line holding a NUL cannot stay in the shared text (a shared line ends at its first
  // NUL): its record keeps the whole line itself, and the cache text gives it back whole.
  std::string withNul = "[FOLDERS]\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\n\n[FILES]\n";
  const std::string nulLine = std::string("7\tDIG") + '\0' + "EST\tA\t\t\t\t1\tnul.txt";
  withNul += nulLine + "\n\n[END]\n";
  ASSERT_TRUE(set_.ParseListingText(withNul));
  const TRemoteFileDetails* nul = FileAt(kLibraryDocs, Docs() + "/nul.txt");
  ASSERT_NE(nul, nullptr);
  EXPECT_EQ(nul->Digest(), std::string("DIG") + '\0' + "EST");
  EXPECT_EQ(nul->Name(), "nul.txt");
  EXPECT_EQ(nul->ListingLine(), nulLine);
  EXPECT_NE(set_.ListingText().find(nulLine + "\r\n"), std::string::npos);
}

TEST_F(ServerLibrariesTest, BadListingsAreRejectedOrReadAsFarAsTheyGo) {
  const std::string folders = "[FOLDERS]\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\n\n";
  const std::string file = "1\tD1\tA\t\t\t\t1\tone.txt\n";
  struct Case {
    const char* name;
    std::string text;
    bool result;
    size_t folders;  // after the call; kKept: the earlier contents are untouched
    int64_t files;
  };
  constexpr size_t kKept = 99;
  const Case cases[] = {
      {"empty text", "", false, kKept, 0},
      {"no section at all", "hello\nworld\n", false, kKept, 0},
      {"folders without files or end", folders, false, kKept, 0},
      {"files and end without folders", "[FILES]\n" + file + "\n[END]\n", false, 0, 0},
      {"folders and end without files", folders + "[END]\n", false, 1, 0},
      {"short folder line", "[FOLDERS]\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\n2\tD\t0\n\n[FILES]\n" + file,
       false, 1, 0},
      {"short file line", folders + "[FILES]\n" + file + "2\tD2\tA\t\t\t\t1\n", false, 1, 1},
      {"bad numbers read as defaults", folders + "[FILES]\nabc\tD1\tA\tx\ty\tz\tq\tone.txt\n", true, 1, 1},
      {"section names with blanks and other case", " [folders] \n\n\t[FiLeS]\t\n" + file, true, 0, 1},
      {"second section ends the first", "[FOLDERS]\n1\tD\t\t0\tDOCS[%MYDOCUMENTS%]:\n[FILES]\n" + file + "[END]\n",
       true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_.ParseListingText(kListing));
    EXPECT_EQ(set_.ParseListingText(c.text), c.result);
    EXPECT_EQ(set_.Folders().size(), c.folders == kKept ? 3u : c.folders);
    EXPECT_EQ(Files(), c.folders == kKept ? 4 : c.files);
    // The line form the service's answer comes in gives the same outcome.
    ASSERT_TRUE(set_.ParseListingText(kListing));
    EXPECT_EQ(set_.ParseListing(SplitLines(c.text)), c.result);
    EXPECT_EQ(Files(), c.folders == kKept ? 4 : c.files);
  }
  // The defaults: size 0, unparsable dates 0, folder id 0 (so the name is the whole path).
  ASSERT_TRUE(set_.ParseListingText(folders + "[FILES]\nabc\tD1\tA\tx\ty\tz\tq\tone.txt\n"));
  const TRemoteFileDetails* one = FileAt(kLibraryCustom, "one.txt");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Size, 0);
  EXPECT_EQ(one->FolderId(), 0);
  EXPECT_EQ(one->Created, 0);
  EXPECT_EQ(one->BackedUp, 0);
  ASSERT_TRUE(set_.ParseListingText("[FOLDERS]\nx\tD\t\ty\tDOCS[%MYDOCUMENTS%]:\n\n[FILES]\n"));
  EXPECT_EQ(set_.Folders()[0]->FolderId, -1);
  EXPECT_EQ(set_.Folders()[0]->ParentId, 0);
  EXPECT_EQ(set_.ParseListingText("[FOLDERS]\n99999999999\tD\t\t0\tA\n\n[FILES]\n"), true);
  EXPECT_EQ(set_.Folders()[0]->FolderId, -1);
}

TEST_F(ServerLibrariesTest, TenMillionLinesWithoutSectionsAreRejected) {
  ASSERT_TRUE(set_.ParseListingText(kListing));
  std::string text;
  text.reserve(20000000);
  for (int i = 0; i < 10000000; ++i) text += "x\n";
  EXPECT_FALSE(set_.ParseListingText(std::move(text)));
  EXPECT_EQ(Files(), 4);
}

TEST_F(ServerLibrariesTest, HostileServerPathsStayInsideTheirRoot) {
  ASSERT_TRUE(set_.ParseListingText(
      "[FOLDERS]\n"
      "1\tD\t\t0\tDOCS[%MYDOCUMENTS%]:\n"
      "2\tD\t\t1\t..\n"
      "3\tD\t\t2\t..\n"
      "4\tD\t\t0\tCUSTOM[..]:\n"
      "5\tD\t\t1\t/etc\n"
      "\n[FILES]\n"
      "1\tA\tA\t\t\t\t3\tpasswd\n"
      "1\tB\tA\t\t\t\t4\t..\n"
      "1\tC\tA\t\t\t\t5\tshadow\n"
      "1\tD\tA\t\t\t\t1\ta\\..\\..\\b\n"
      "1\tE\tA\t\t\t\t1\tnul\xC0\x80name\n"
      "1\tF\tA\t\t\t\t1\tesc?2F?2E?2E\n"
      "1\tG\tA\t\t\t\t1\t.\n"
      "1\tH\tA\t\t\t\t2\tplain.txt\n"
      "\n[END]\n"));
  ASSERT_EQ(Files(), 8);
  ExpectRecordsWhereTheirServerPathsLead();
  for (int l = 0; l < set_.Count(); ++l) {
    for (const auto& item : set_.Item(l).Items.Items()) {
      const std::string local = platform::WideToUtf8(item.first);
      SCOPED_TRACE(local);
      EXPECT_EQ(local.find("/../"), std::string::npos);
      EXPECT_NE(local.substr(local.size() - 3), "/..");
      EXPECT_EQ(local.find('\0'), std::string::npos);
      if (set_.Item(l).Id == kLibraryDocs) {
        EXPECT_EQ(local.rfind(Docs() + "/", 0), 0u);
      }
    }
  }
  for (const TFolderDetails* folder : set_.Folders()) {
    EXPECT_EQ(platform::WideToUtf8(folder->LocalPath).find("/../"), std::string::npos);
  }
}

TEST_F(ServerLibrariesTest, NextFolderIdCountsOnFromTheHighestIdRead) {
  EXPECT_EQ(set_.NextFolderId(), 1);
  ASSERT_TRUE(set_.ParseListingText(kListing));
  EXPECT_EQ(set_.NextFolderId(), 8);
  EXPECT_EQ(set_.NextFolderId(), 9);
  auto folder = std::make_unique<TFolderDetails>();
  folder->FolderId = 40;
  folder->ParentId = 2;
  folder->ServerPath = u"DOCS[%MYDOCUMENTS%]:\\sub\\Added";
  const TFolderDetails* added = set_.AddFolder(std::move(folder));
  EXPECT_EQ(platform::WideToUtf8(added->LocalPath), Docs() + "/sub/Added");
  EXPECT_EQ(set_.FindFolderByPath(u"DOCS[%MYDOCUMENTS%]:\\sub\\added"), added);
  EXPECT_EQ(set_.NextFolderId(), 41);
  set_.ClearContents();
  EXPECT_EQ(set_.NextFolderId(), 1);
  EXPECT_TRUE(set_.Folders().empty());
}

TEST_F(ServerLibrariesTest, FileLineBuildsTheListingFields) {
  ASSERT_TRUE(set_.ParseListingText(kListing));
  TRemoteFileDetails* pdf = FileAt(kLibraryDocs, Docs() + "/sub/a.pdf");
  ASSERT_NE(pdf, nullptr);
  // Read from a listing, the line is kept as it came.
  EXPECT_EQ(pdf->ListingLine(),
            "3400\tBBBB\tRA\t20230101 1:02:03\t20230202 2:03:04\t20241027 0:30:00\t2\ta.pdf");
  // The backup job updates the record and rebuilds its line.
  pdf->Size = 9000000000LL;
  pdf->SetDigest("FFEE");
  pdf->Attributes = LettersToAttributes("A");
  pdf->BackedUp = ParseStamp("20240115 13:00:00");  // winter: UTC+1
  EXPECT_TRUE(pdf->ListingLine().empty());
  const std::string line = FileLine(*pdf);
  EXPECT_EQ(line, "9000000000\tFFEE\tA\t20230101 1:02:03\t20230202 2:03:04\t20240115 12:00:00\t2\ta.pdf");
  ASSERT_TRUE(pdf->SetListingLine(line));
  EXPECT_EQ(pdf->ListingLine(), line);
  EXPECT_EQ(pdf->Digest(), "FFEE");
  EXPECT_EQ(pdf->ServerPath(), u"DOCS[%MYDOCUMENTS%]:\\sub\\a.pdf");
  EXPECT_FALSE(pdf->SetListingLine("too\tshort"));

  // A record without folder keeps its whole server path; its line names only the file.
  TRemoteFileDetails loose;
  loose.SetServerPath(u"PICTURES[%MYPICTURES%]:\\x\\pic.jpg", nullptr);
  EXPECT_EQ(loose.ServerPath(), u"PICTURES[%MYPICTURES%]:\\x\\pic.jpg");
  EXPECT_EQ(FileLine(loose), "0\t\tI\t18991230 0:00:00\t18991230 0:00:00\t18991230 0:00:00\t0\tpic.jpg");
}

TEST_F(ServerLibrariesTest, FolderIdFollowsTheFolderAndAnotherIdKeepsTheWholeServerPath) {
  ASSERT_TRUE(set_.ParseListingText(kListing));
  const TFolderDetails* sub = set_.FindFolderById(2);
  ASSERT_NE(sub, nullptr);
  const std::string pdfLine = "3400\tBBBB\tRA\t20230101 1:02:03\t20230202 2:03:04\t20241027 0:30:00\t2\ta.pdf";

  // A listed record in folder 2; a record the backup job makes, placed in the folder by path.
  TRemoteFileDetails* pdf = FileAt(kLibraryDocs, Docs() + "/sub/a.pdf");
  ASSERT_NE(pdf, nullptr);
  TRemoteFileDetails made;
  made.SetServerPath(u"DOCS[%MYDOCUMENTS%]:\\sub\\made.txt", sub);
  made.SetDigest("MADE");
  struct TCase {
    TRemoteFileDetails* Record;
    std::u16string ServerPath;
    std::string Name;
    std::string Digest;
    std::string Line;  // the listing line it keeps
  };
  const TCase cases[] = {
      {pdf, u"DOCS[%MYDOCUMENTS%]:\\sub\\a.pdf", "a.pdf", "BBBB", pdfLine},
      {&made, u"DOCS[%MYDOCUMENTS%]:\\sub\\made.txt", "made.txt", "MADE", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Placed in a folder, the record takes that folder's id.
    EXPECT_EQ(c.Record->FolderId(), 2);
    EXPECT_EQ(c.Record->FolderRecord(), sub);
    c.Record->SetFolderId(2);
    EXPECT_EQ(c.Record->FolderRecord(), sub);
    // Another id: the record leaves the folder record but keeps its path, digest and line, and
    // a line built now carries the new id.
    c.Record->SetFolderId(7);
    EXPECT_EQ(c.Record->FolderId(), 7);
    EXPECT_EQ(c.Record->FolderRecord(), nullptr);
    EXPECT_EQ(c.Record->ServerPath(), c.ServerPath);
    EXPECT_EQ(c.Record->Name(), c.Name);
    EXPECT_EQ(c.Record->Digest(), c.Digest);
    EXPECT_EQ(c.Record->ListingLine(), c.Line);
    const std::string built = FileLine(*c.Record);
    EXPECT_EQ(built.substr(built.rfind("\t7\t")), "\t7\t" + c.Name);
    // Negative and extreme ids read back as they were set.
    for (const int32_t id : {-1, 0, 2147483647, -2147483647 - 1}) {
      c.Record->SetFolderId(id);
      EXPECT_EQ(c.Record->FolderId(), id);
    }
  }
  // The listing written back still holds the listed line unchanged.
  EXPECT_NE(set_.ListingText().find(pdfLine + "\r\n"), std::string::npos);
}

// ---- restore selection ----------------------------------------------------------------------

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TXMLTag* SettingsLibrary(TXML& xml, const std::string& id) {
  TXMLTag* libraries = xml.Root()->FindFirst("brimstow")->FindFirst("libraries");
  for (TXMLTag* element = libraries->FindFirst("library"); element; element = libraries->FindNext()) {
    if (element->GetAttribute("id") == id) return element;
  }
  return nullptr;
}

TEST_F(ServerLibrariesTest, RestoreSelectionIsSavedLoadedAndResetBesideTheBackupSelection) {
  ASSERT_TRUE(set_.ParseListingText(kListing));
  ASSERT_TRUE(set_.LoadSelection());  // writes the default settings.xml
  TLibrary& docs = *set_.FindById(kLibraryDocs);
  EXPECT_EQ(docs.State, TSelectionState::None);
  docs.Recount();
  docs.SetItemSelected(*docs.Items.Find(platform::Utf8ToWide(Docs() + "/sub/a.pdf")), true);
  EXPECT_EQ(docs.State, TSelectionState::Partly);
  set_.FindById(kLibraryMusic)->State = TSelectionState::All;
  ASSERT_TRUE(set_.SaveSelection());

  TXML xml;
  xml.LoadFromString(ReadText(SettingsFile()));
  TXMLTag* element = SettingsLibrary(xml, kLibraryDocs);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->GetAttribute("selection_restore"), "partly");
  EXPECT_EQ(element->GetAttribute("selection"), "all");  // the backup side's choice is left alone
  EXPECT_EQ(element->FindFirst("selection_restore")->Value, Docs() + "/sub/a.pdf\r\n");
  EXPECT_EQ(SettingsLibrary(xml, kLibraryMusic)->GetAttribute("selection_restore"), "all");

  TServerLibraries again;
  again.LoadDefinitions();
  ASSERT_TRUE(again.LoadSelection());
  EXPECT_EQ(again.FindById(kLibraryDocs)->State, TSelectionState::Partly);
  EXPECT_EQ(again.FindById(kLibraryDocs)->SelectedPaths,
            TPathSet{platform::Utf8ToWide(Docs() + "/sub/a.pdf")});
  EXPECT_EQ(again.FindById(kLibraryMusic)->State, TSelectionState::All);

  ASSERT_TRUE(again.ResetRestoreSelection());
  xml.LoadFromString(ReadText(SettingsFile()));
  element = SettingsLibrary(xml, kLibraryDocs);
  EXPECT_EQ(element->GetAttribute("selection_restore"), "none");
  EXPECT_EQ(element->FindFirst("selection_restore")->Value, "");
  EXPECT_EQ(element->GetAttribute("selection"), "all");
  TServerLibraries third;
  third.LoadDefinitions();
  ASSERT_TRUE(third.LoadSelection());
  EXPECT_EQ(third.FindById(kLibraryDocs)->State, TSelectionState::None);
  EXPECT_TRUE(third.FindById(kLibraryDocs)->SelectedPaths.empty());
  EXPECT_EQ(third.FindById(kLibraryMusic)->State, TSelectionState::None);
}

TEST_F(ServerLibrariesTest, AnUnknownRestoreStateLeavesTheLibraryAsItWas) {
  TLibrary& docs = *set_.FindById(kLibraryDocs);
  docs.State = TSelectionState::All;
  docs.SelectedPaths = {u"/x"};
  TXML xml;
  xml.LoadFromString("<library id=\"DOCS\" selection_restore=\"maybe\"><selection_restore>/y</selection_restore></library>");
  set_.ApplySettingsElement(*xml.Root()->FindFirst("library"), docs);
  EXPECT_EQ(docs.State, TSelectionState::All);
  EXPECT_TRUE(docs.SelectedPaths.empty());
}

}  // namespace
