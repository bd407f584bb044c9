/*
 * Exercises libraries and their selections against real files in a temporary folder. It covers
 * state changes as items are checked, adding files and folders with counts, recounts by state, and
 * plug-in totals from the catalog. It also covers saving and loading the settings file, a save
 * lock held by another process, and the ordering and shared type names of scan results. The
 * Libraries fixture sets a fake plug-in catalog and loads the definitions in SetUp, so each test
 * starts from the built-in set. Saved settings are checked by reading the XML back with SavedText,
 * and round trips by loading it into a second TLibraries.
 */
#include "selection/libraries.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "selection/definitions.h"
#include "support/xml.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::ReadFile;
using bwtest::WriteFile;

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Totals answers only for FCB, handing out the count and size fields. Their -1 defaults make a
// recount mark the library's count and size unknown.
class TFakePlugins : public TPluginCatalog {
 public:
  std::string definitions;
  std::vector<std::pair<std::string, std::string>> files;
  int32_t count = -1;
  int64_t size = -1;
  std::string DefinitionsText() const override { return definitions; }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override { return files; }
  bool Totals(const std::string& name, int32_t& c, int64_t& s) const override {
    if (name != "FCB") return false;
    c = count;
    s = size;
    return true;
  }
};

// A folder of real files to add as items.
struct TFiles {
  // Each fixture gets its own temporary root.
  std::string root = bwtest::MakeTempDir("items");
  // Writes a file of the given number of 'x' bytes under the root and returns its wide path.
  WideString Make(const std::string& name, size_t bytes) {
    const std::string path = root + "/" + name;
    WriteFile(path, std::string(bytes, 'x'));
    return Utf8ToWide(path);
  }
};

class Libraries : public ::testing::Test {
 protected:
  // The catalog must be set before LoadDefinitions so that plug-in libraries join the built-ins.
  void SetUp() override {
    set.SetPlugins(&plugins);
    set.LoadDefinitions();
  }
  // Dereferences FindById, so the id must be defined.
  TLibrary& Lib(const char* id) { return *set.FindById(id); }
  TFakePlugins plugins;
  TLibraries set{false};
  TFiles files;
};

// The text of a library element's child in the saved settings file.
std::string SavedText(const std::string& id, const std::string& child, const std::string& file = SettingsFile()) {
  // Reads the file without its byte order mark and finds the library element with the given id. An
  // empty child returns that element's selection attribute; otherwise child is a slash path such
  // as scan/dirs, followed one FindFirst at a time. "<missing>" and "<no element>" let an
  // expectation tell a missing child from a missing library.
  TXML xml;
  xml.LoadFromString(WithoutByteOrderMark(ReadFile(file)));
  TXMLTag* libraries = xml.Root()->FindFirst("brimstow")->FindFirst("libraries");
  // FindNext continues the walk begun by FindFirst on the same libraries tag.
  for (TXMLTag* e = libraries->FindFirst("library"); e; e = libraries->FindNext()) {
    if (e->GetAttribute("id") != id) continue;
    if (child.empty()) return e->GetAttribute("selection");
    TXMLTag* node = e;
    std::istringstream parts(child);
    for (std::string part; node && std::getline(parts, part, '/');) node = node->FindFirst(part);
    return node ? node->Value : "<missing>";
  }
  return "<no element>";
}

}  // namespace

TEST_F(Libraries, ItemSelectionMovesTheStateBetweenNonePartlyAndAll) {
  TLibrary& docs = Lib("DOCS");
  // Starts at None with two unselected items; each row sets one item and names the state that must
  // follow.
  docs.State = TSelectionState::None;
  ASSERT_TRUE(docs.AddFileItem(files.Make("a.doc", 10), kScanSizes, false));
  ASSERT_TRUE(docs.AddFileItem(files.Make("b.doc", 20), kScanSizes, false));
  TFileDetails& a = *docs.Items.Find(Utf8ToWide(files.root + "/a.doc"));
  TFileDetails& b = *docs.Items.Find(Utf8ToWide(files.root + "/b.doc"));
  const struct {
    TFileDetails* item;
    bool selected;
    TSelectionState after;
  } steps[] = {
      {&a, true, TSelectionState::Partly},  // checking an item of a library at none
      {&b, true, TSelectionState::All},     // selecting the last unselected item
      {&a, false, TSelectionState::Partly},
      {&b, false, TSelectionState::None},   // deselecting the last selected item
      {&b, false, TSelectionState::None},   // no change, no transition
  };
  for (const auto& step : steps) {
    docs.SetItemSelected(*step.item, step.selected);
    EXPECT_EQ(docs.State, step.after);
  }
}

TEST_F(Libraries, AddingItemsCountsAndRefreshes) {
  TLibrary& custom = Lib("CUSTOM");
  custom.State = TSelectionState::None;
  const WideString file = files.Make("f.bin", 100);
  const std::string folder = files.root + "/dir";
  mkdir(folder.c_str(), 0700);
  // The folder holds one (1 byte), .hidden-file (5 bytes) and .hidden/two (2 bytes).
  mkdir((folder + "/.hidden").c_str(), 0700);
  files.Make("dir/one", 1);
  files.Make("dir/.hidden-file", 5);
  files.Make("dir/.hidden/two", 2);
  // A path that does not exist is refused and adds nothing.
  EXPECT_FALSE(custom.AddPath(Utf8ToWide(files.root + "/missing"), kScanSizes, true));
  EXPECT_TRUE(custom.AddPath(file, kScanSizes, false));
  EXPECT_TRUE(custom.AddPath(Utf8ToWide(folder), kScanSizes, true));
  EXPECT_EQ(custom.Items.Count(), 2);
  const TFileDetails& folderItem = *custom.Items.Find(Utf8ToWide(folder));
  EXPECT_TRUE(folderItem.Folder);
  EXPECT_EQ(folderItem.FileCount, 2);  // hidden folders entered, hidden files not counted
  EXPECT_EQ(folderItem.Size, 3);
  // TotalCount is 3: the file f.bin plus the folder's 2 files.
  EXPECT_EQ(custom.Items.TotalCount, 3);
  EXPECT_EQ(custom.State, TSelectionState::Partly);
  // A refresh changes the total by the difference.
  files.Make("dir/three", 3);
  // Re-adding the folder after dir/three appears changes its count from 2 to 3. The total
  // therefore moves by 1 to 4, and no second item is made.
  EXPECT_TRUE(custom.AddFolderItem(Utf8ToWide(folder), kScanSizes, false));
  EXPECT_EQ(custom.Items.TotalCount, 4);
  EXPECT_EQ(custom.Items.Count(), 2);
  // Level 0 leaves dates and type names empty; level 1 fills them.
  EXPECT_EQ(custom.Items.Find(file)->Modified, 0);
  EXPECT_TRUE(custom.Items.Find(file)->TypeName.empty());
  EXPECT_TRUE(custom.AddFileItem(file, kScanDetails, false));
  EXPECT_GT(custom.Items.Find(file)->Modified, 40000);
  EXPECT_FALSE(custom.Items.Find(file)->TypeName.empty());
}

TEST_F(Libraries, RecountFollowsTheState) {
  TLibrary& docs = Lib("DOCS");
  const WideString a = files.Make("a.doc", 10);
  const WideString b = files.Make("b.doc", 20);
  docs.State = TSelectionState::None;
  docs.AddPaths(std::vector<WideString>{a, b}, kScanSizes, false);
  // All counts every item whatever SelectedPaths holds: 2 items, 30 bytes. None counts nothing
  // even with a listed. Partly counts only listed paths that are items: b gives 1 and 20, /gone
  // adds nothing, and A.DOC does not match a.doc.
  const struct {
    TSelectionState state;
    TPathSet selected;
    int32_t count;
    uint64_t size;
  } table[] = {
      {TSelectionState::All, {}, 2, 30},
      {TSelectionState::None, {a}, 0, 0},
      {TSelectionState::Partly, {b, Utf8ToWide("/gone")}, 1, 20},
      {TSelectionState::Partly, {Utf8ToWide(files.root + "/A.DOC")}, 0, 0},  // letter case counts
  };
  for (const auto& row : table) {
    docs.State = row.state;
    docs.SelectedPaths = row.selected;
    docs.Recount();
    EXPECT_EQ(docs.Items.SelectedCount, row.count);
    EXPECT_EQ(docs.Items.SelectedSize, row.size);
  }
}

TEST_F(Libraries, PluginTotals) {
  plugins.definitions = "<library id=\"FCB\" priority=\"550\" type=\"plugin\"><caption>P</caption></library>";
  set.LoadDefinitions();
  TLibrary& fcb = Lib("FCB");
  // Seven built-ins plus FCB make eight, and priority 550 puts FCB at index 6.
  EXPECT_EQ(set.Item(6).Id, "FCB");  // between EMAIL and CUSTOM
  fcb.State = TSelectionState::All;
  fcb.Recount();  // the plug-in reported -1
  EXPECT_TRUE(fcb.CountUnknown);
  EXPECT_TRUE(fcb.SizeUnknown);
  EXPECT_TRUE(set.HasUnknownPluginLibrary());
  fcb.State = TSelectionState::None;
  // A plug-in library at None no longer counts as unknown.
  EXPECT_FALSE(set.HasUnknownPluginLibrary());
  fcb.State = TSelectionState::All;
  plugins.count = 7;
  // A size above 32 bits, 12884901893, checks that no part of it is cut off.
  plugins.size = (int64_t{3} << 32) + 5;
  fcb.Recount();
  EXPECT_FALSE(fcb.CountUnknown);
  EXPECT_FALSE(fcb.SizeUnknown);
  EXPECT_EQ(fcb.Items.SelectedCount, 7);
  EXPECT_EQ(fcb.Items.TotalCount, 7);
  EXPECT_EQ(fcb.Items.SelectedSize, (uint64_t{3} << 32) + 5);
  fcb.State = TSelectionState::None;
  // At None the selected totals stay zero, while the total count takes the given 7.
  fcb.SetPluginTotals(7, 5, 3);
  EXPECT_EQ(fcb.Items.SelectedCount, 0);
  EXPECT_EQ(fcb.Items.SelectedSize, 0u);
  EXPECT_EQ(fcb.Items.TotalCount, 7);
}

TEST_F(Libraries, DefaultSettingsAreWrittenWhenMissing) {
  // With no settings file, the default resource is written byte for byte and every library stays
  // at All.
  ASSERT_TRUE(set.LoadSelection());
  EXPECT_EQ(ReadFile(SettingsFile()), std::string(EmptySettingsResource()));
  for (int i = 0; i < set.Count(); ++i) EXPECT_EQ(set.Item(i).State, TSelectionState::All);
}

TEST_F(Libraries, SavingWritesTheSelectionWithCrLf) {
  ASSERT_TRUE(set.LoadSelection());  // every library at all
  TLibrary& docs = Lib("DOCS");
  const WideString a = files.Make("a.doc", 1);
  const WideString b = files.Make("b.doc", 1);
  // A name with non-ASCII bytes checks that paths pass through UTF-8 intact.
  const WideString c = files.Make("c\xC5\xBE.doc", 1);
  docs.State = TSelectionState::None;
  docs.AddPaths(std::vector<WideString>{a, b, c}, kScanSizes, false);
  // c is selected before a, yet the saved list has a then c, with each line ending in CRLF.
  docs.SetItemSelected(*docs.Items.Find(c), true);
  docs.SetItemSelected(*docs.Items.Find(a), true);
  // MUSIC at None and VIDEOS left at All check that both states save with an empty selection.
  Lib("MUSIC").State = TSelectionState::None;
  ASSERT_TRUE(set.SaveSelection());
  EXPECT_EQ(SavedText("DOCS", ""), "partly");
  EXPECT_EQ(SavedText("DOCS", "selection"), WideToUtf8(a) + "\r\n" + WideToUtf8(c) + "\r\n");
  EXPECT_EQ(SavedText("MUSIC", ""), "none");
  EXPECT_EQ(SavedText("MUSIC", "selection"), "");
  EXPECT_EQ(SavedText("VIDEOS", ""), "all");
  EXPECT_EQ(SavedText("VIDEOS", "selection"), "");
  const std::string text = ReadFile(SettingsFile());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  // Nothing but the settings file is left in the folder (no temporary files).
  int entries = 0;
  if (DIR* dir = opendir(DataFolder().c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ++entries;
    }
    closedir(dir);
  }
  EXPECT_EQ(entries, 1);

  // And back: another set reads exactly this.
  TLibraries other(false);
  other.SetPlugins(&plugins);
  other.LoadDefinitions();
  ASSERT_TRUE(other.LoadSelection());
  EXPECT_EQ(other.FindById("DOCS")->State, TSelectionState::Partly);
  EXPECT_EQ(other.FindById("DOCS")->SelectedPaths, (TPathSet{a, c}));
  EXPECT_EQ(other.FindById("MUSIC")->State, TSelectionState::None);
}

TEST_F(Libraries, CustomAdditionsStayWhenDeselected) {
  TLibrary& custom = Lib("CUSTOM");
  const std::string folder = files.root + "/added";
  mkdir(folder.c_str(), 0700);
  const WideString file = files.Make("added.txt", 4);
  custom.AddFolderItem(Utf8ToWide(folder), kScanSizes, true);
  custom.AddFileItem(file, kScanSizes, true);
  // The first save holds the additions; deselecting both then makes CUSTOM None.
  ASSERT_TRUE(set.SaveSelection());
  custom.SetItemSelected(*custom.Items.Find(Utf8ToWide(folder)), false);
  custom.SetItemSelected(*custom.Items.Find(file), false);
  EXPECT_EQ(custom.State, TSelectionState::None);
  ASSERT_TRUE(set.SaveSelection());
  // At None the folder and file still appear under scan, and a reload returns them as
  // CustomFolders and CustomFiles.
  EXPECT_EQ(SavedText("CUSTOM", ""), "none");
  EXPECT_EQ(SavedText("CUSTOM", "scan/dirs"), folder + "\r\n");
  EXPECT_EQ(SavedText("CUSTOM", "scan/files"), WideToUtf8(file) + "\r\n");

  TLibraries other(false);
  other.SetPlugins(&plugins);
  other.LoadDefinitions();
  other.LoadSelection();
  EXPECT_EQ(other.FindById("CUSTOM")->CustomFolders, (TPathSet{Utf8ToWide(folder)}));
  EXPECT_EQ(other.FindById("CUSTOM")->CustomFiles, (TPathSet{file}));
}

TEST_F(Libraries, DamagedSettingsLoadWhatTheyCanAndAreRewrittenWhole) {
  ForceFolder(DataFolder());
  // Each case writes raw text, resets every library to All, loads and then saves. The columns give
  // DOCS and EMAIL after loading.
  const struct {
    const char* name;
    std::string text;
    TSelectionState docs;  // after loading, from All
    TSelectionState email;
  } cases[] = {
      {"not xml", "\x01\x02 garbage <<<", TSelectionState::All, TSelectionState::All},
      {"empty", "", TSelectionState::All, TSelectionState::All},
      {"truncated",
       "<brimstow><libraries><library id=\"DOCS\" selection=\"none\"><selection/></library>"
       "<library id=\"EMAIL\" selection=\"partly\"><selection>/a\r\n/b",
       TSelectionState::None, TSelectionState::Partly},
      {"unknown ids and values",
       "\xEF\xBB\xBF<brimstow><libraries><library id=\"NOPE\" selection=\"none\"/>"
       "<library id=\"DOCS\" selection=\"sometimes\"/><library id=\"email\" selection=\"none\"/>"
       "</libraries></brimstow>",
       TSelectionState::All, TSelectionState::All},
  };
  // Not-xml and empty text change nothing. Truncated text applies what was read: DOCS none and
  // EMAIL partly. An unknown id, an unknown value and the lower-case id email are all passed over.
  for (const auto& c : cases) {
    WriteFile(SettingsFile(), c.text);
    // Resetting to All before each load makes the expectations show only what that load changed.
    for (int i = 0; i < set.Count(); ++i) set.Item(i).State = TSelectionState::All;
    set.LoadSelection();
    EXPECT_EQ(Lib("DOCS").State, c.docs) << c.name;
    EXPECT_EQ(Lib("EMAIL").State, c.email) << c.name;
    // MUSIC is changed after loading, so the rewrite is seen to follow the set in memory, not the
    // file.
    Lib("MUSIC").State = TSelectionState::None;
    ASSERT_TRUE(set.SaveSelection()) << c.name;
    // Every built-in library has its element again, with the state of this set.
    for (int i = 0; i < set.Count(); ++i) {
      EXPECT_EQ(SavedText(set.Item(i).Id, ""), SelectionStateText(set.Item(i).State))
          << c.name << " " << set.Item(i).Id;
    }
    const std::string saved = ReadFile(SettingsFile());
    // The rewritten file is whole again, ending with the closing root tag and CRLF.
    EXPECT_EQ(saved.substr(saved.size() - 13), "</brimstow>\r\n") << c.name;
  }
}

TEST_F(Libraries, PluginLibraryLivesInItsOwnSettingsFile) {
  ForceFolder(DataFolder());
  // The catalog names this file as FCB's own settings file.
  const std::string pluginFile = DataFolder() + "settings_FCB.xml";
  plugins.definitions = "<library id=\"FCB\" priority=\"550\" type=\"plugin\"/>";
  plugins.files = {{"FCB", pluginFile}};
  set.LoadDefinitions();
  WriteFile(pluginFile,
            "<brimstow ver=\"1.0.0.0\"><libraries><library id=\"FCB\" selection=\"none\"/>"
            "</libraries></brimstow>");
  set.LoadSelection();
  EXPECT_EQ(Lib("FCB").State, TSelectionState::None);
  Lib("FCB").State = TSelectionState::All;
  Lib("DOCS").State = TSelectionState::Partly;
  ASSERT_TRUE(set.SaveSelection());
  // Saving writes FCB's state to its own file, and settings.xml gets no FCB element.
  EXPECT_EQ(SavedText("FCB", "", pluginFile), "all");
  EXPECT_EQ(SavedText("FCB", ""), "<no element>");  // not in settings.xml
  EXPECT_EQ(SavedText("DOCS", ""), "partly");
}

namespace {

// Holds "BW.Save" until the file args[1] exists; args[0] tells the parent it holds it.
BWTEST_CHILD_ROLE(hold_save_mutex) {
  // Takes the save mutex, waiting up to 5000 ms, and writes the first file to signal. It then
  // holds the mutex until the second file exists or 60 s pass. Exit 1 means the mutex was not
  // taken, 2 that the release file never came, and 0 a normal release.
  TGlobalMutex mutex(kMutexSave);
  if (!mutex.Wait(5000)) return 1;
  WriteFile(args.at(0), "held");
  const bool released = bwtest::WaitUntil(
      [&] {
        struct stat st {};
        return stat(args.at(1).c_str(), &st) == 0;
      },
      std::chrono::seconds(60));
  mutex.Release();
  return released ? 0 : 2;
}

}  // namespace

TEST_F(Libraries, BusySettingsAreNeitherReadNorWritten) {
  ASSERT_TRUE(set.LoadSelection());
  const std::string before = ReadFile(SettingsFile());
  const std::string dir = bwtest::MakeTempDir("lock");
  const pid_t child = bwtest::SpawnChild("hold_save_mutex", {dir + "/held", dir + "/release"});
  // Waits for the child's marker so the mutex is surely held before saving.
  ASSERT_TRUE(bwtest::WaitUntil([&] {
    struct stat st {};
    return stat((dir + "/held").c_str(), &st) == 0;
  }));
  // The change is made while the mutex is held. The failed save must leave the file as it was, and
  // the failed load must keep None in memory.
  Lib("DOCS").State = TSelectionState::None;
  EXPECT_FALSE(set.SaveSelection());  // after its 10 s wait
  EXPECT_EQ(ReadFile(SettingsFile()), before);
  EXPECT_FALSE(set.LoadSelection());
  EXPECT_EQ(Lib("DOCS").State, TSelectionState::None);  // kept, not reloaded
  WriteFile(dir + "/release", "go");
  EXPECT_EQ(bwtest::WaitChild(child), 0);
  // Once the child exits 0 the mutex is free, and the same save succeeds.
  EXPECT_TRUE(set.SaveSelection());
  EXPECT_EQ(SavedText("DOCS", ""), "none");
}

// A folder's files are added in one ascending batch; items already there keep their place and
// details, whatever order the batch comes in, and the total counts each path once.
TEST(ScanResult, AddInOrderKeepsExistingItemsAndCountsEachPathOnce) {
  // Makes details holding only a size, to tell batch items (size 1) from earlier ones (size 7).
  auto item = [](int64_t size) {
    auto details = std::make_unique<TFileDetails>();
    details->Size = size;
    return details;
  };
  const std::vector<std::vector<const char16_t*>> batches = {
      {u"/d/a", u"/d/b", u"/d/c", u"/d/e", u"/d/f"},  // ascending, around the kept /d/c
      {u"/d/f", u"/d/e", u"/d/c", u"/d/b", u"/d/a"},  // descending: still right, only slower
  };
  for (const auto& names : batches) {
    TScanResult result;
    // /d/c and /d/d exist before the batch, and the batch of five repeats /d/c. The result
    // therefore has six paths, a to f, and a total of 6, not 7.
    result.Add(u"/d/c", item(7));
    result.Add(u"/d/d", item(7));
    TScanResult::TBatch batch;
    for (const char16_t* name : names) batch.emplace_back(name, item(1));
    result.AddInOrder(batch);
    // AddInOrder takes every entry out of the batch, leaving it empty.
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(result.Count(), 6);
    EXPECT_EQ(result.TotalCount, 6);
    EXPECT_EQ(result.Find(u"/d/c")->Size, 7);  // the item that was there stays
    EXPECT_EQ(result.Find(u"/d/f")->Size, 1);
  }
}

// Items of one type share one stored type name.
TEST(ScanResult, TypeNamesAreSharedBetweenItems) {
  TFileDetails a, b;
  a.TypeName = WideString(u"PDF document");
  b.TypeName = WideString(u"PDF document");
  // Equal texts share one stored string, shown by Text() returning the same address.
  EXPECT_EQ(&a.TypeName.Text(), &b.TypeName.Text());
  EXPECT_EQ(a.TypeName, u"PDF document");
  // An empty assignment gives an empty name whose Text() is the empty string.
  b.TypeName = WideString();
  EXPECT_TRUE(b.TypeName.empty());
  EXPECT_EQ(b.TypeName.Text(), u"");
}
