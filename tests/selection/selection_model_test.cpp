/*
 * Tests how the selection model turns libraries and their items into display rows, check states
 * and sort orders. The fixture parses three library definitions and attaches a plugin catalog that
 * reports nothing. It then fills DOCS with two files and one folder. Each test changes display
 * flags or selection states and checks row texts, check states, callbacks or the saved settings
 * file. The item tests also use a second set whose stored records carry backed-up dates, for the
 * date column and for sorting.
 */
#include "selection/selection_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/folders.h"
#include "tests/fakes/hermetic_env.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Plugin catalog with no definitions and no settings files, whose Totals call always fails, so no
// real plugin data reaches the tests.
class TNoPlugins : public TPluginCatalog {
 public:
  std::string DefinitionsText() const override { return {}; }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override { return {}; }
  bool Totals(const std::string&, int32_t&, int64_t&) const override { return false; }
};

// A stored file as the restore side keeps it: it knows when it was backed up.
class TStored : public TFileDetails {
 public:
  explicit TStored(TDateTime backedUp) : backed_up_(backedUp) {}
  // ItemCellText and SortItemRows read this date through the restore set passed to them, and it
  // fills the backed-up column.
  TDateTime BackedUpDate() const override { return backed_up_; }

 private:
  TDateTime backed_up_;
};

// Builds a detached item record. With the defaults it is a non-folder with zero file count, a zero
// modified date and an empty type name.
std::unique_ptr<TFileDetails> Item(int64_t size, bool folder = false, int32_t files = 0, TDateTime modified = 0,
                                   const char16_t* type = u"") {
  auto details = std::make_unique<TFileDetails>();
  details->Size = size;
  details->Folder = folder;
  details->FileCount = files;
  details->Modified = modified;
  details->TypeName = type;
  return details;
}

class SelectionModel : public ::testing::Test {
 protected:
  // The catalog is attached before the definitions are parsed, and libraries come out in priority
  // order: Documents, Photos, Custom.
  void SetUp() override {
    set.SetPlugins(&plugins);
    set.ParseDefinitions(
        "<brimstow><libraries>"
        "<library id=\"DOCS\" priority=\"1\"><caption>Documents</caption></library>"
        "<library id=\"FCB\" priority=\"2\" type=\"plugin\"><caption>Photos</caption></library>"
        "<library id=\"CUSTOM\" priority=\"3\"><caption>Custom</caption></library>"
        "</libraries></brimstow>");
    // DOCS totals to 1 + 1 + 3 = 5 files, because the folder counts its 3 files, and to 20 + 10 +
    // 5 = 35 bytes.
    docs().Items.Add(u"/d/b.doc", Item(20, false, 0, 45000.5, u"Word"));
    docs().Items.Add(u"/d/a.doc", Item(10, false, 0, 45001.5, u"word"));
    docs().Items.Add(u"/c/z", Item(5, true, 3));
  }
  TLibrary& docs() { return *set.FindById("DOCS"); }
  TLibrary& fcb() { return *set.FindById("FCB"); }
  TNoPlugins plugins;
  TLibraries set{false};
};

// Converts one column of every row to UTF-8, so whole columns compare against plain string
// literals.
std::vector<std::string> Column(const std::vector<TLibraryRow>& rows, int column) {
  std::vector<std::string> texts;
  for (const auto& row : rows) texts.push_back(WideToUtf8(row.Texts[column]));
  return texts;
}

}  // namespace

TEST_F(SelectionModel, LibraryTreeTextsPerOption) {
  docs().State = TSelectionState::All;
  docs().Recount();
  fcb().State = TSelectionState::None;
  // Negative plugin totals make both the count and the size cells of this library show N/A.
  fcb().SetPluginTotals(-1, -1, -1);
  set.FindById("CUSTOM")->State = TSelectionState::Partly;

  auto rows = LibraryTreeRows(set);
  EXPECT_EQ(Column(rows, kLibraryColumnCaption), (std::vector<std::string>{"Documents", "Photos", "Custom"}));
  // The count reads selected/total, so DOCS with every item selected shows 5/5 and the empty
  // Custom library shows 0/0.
  EXPECT_EQ(Column(rows, kLibraryColumnCount), (std::vector<std::string>{"5/5", "N/A", "0/0"}));
  EXPECT_EQ(rows[0].Texts[kLibraryColumnSize], FormatSize(35));
  EXPECT_EQ(rows[1].Texts[kLibraryColumnSize], u"N/A");
  EXPECT_EQ(rows[2].Check, TCheckState::Mixed);
  EXPECT_TRUE(rows[0].HasCheckBox);

  // With ShowSelected the count shows only the selected number, a plugin library with unknown
  // totals shows 0 and size 0, and rows lose their checkbox.
  set.ShowSelected = true;
  rows = LibraryTreeRows(set);
  EXPECT_EQ(Column(rows, kLibraryColumnCount), (std::vector<std::string>{"5", "0", "0"}));
  EXPECT_EQ(rows[1].Texts[kLibraryColumnSize], FormatSize(0));
  EXPECT_FALSE(rows[0].HasCheckBox);

  set.ShowSelected = false;
  set.ShowTotals = true;
  set.FindById("CUSTOM")->Items.Add(u"/one", Item(1));
  rows = LibraryTreeRows(set);
  // With ShowTotals, one file is worded singular and each count carries trailing padding.
  EXPECT_EQ(Column(rows, kLibraryColumnCount), (std::vector<std::string>{"5 files    ", "N/A", "1 file    "}));

  set.ShowTotals = false;
  // A checkable tree gains a leading All root row with no image. Its check is Mixed here because
  // the libraries are All, None and Partly.
  set.Checkable = true;
  rows = LibraryTreeRows(set);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].IsRoot);
  EXPECT_EQ(rows[0].Texts[0], u"All");
  EXPECT_EQ(rows[0].ImageIndex, -1);
  EXPECT_EQ(rows[0].Check, TCheckState::Mixed);
}

// The root row is Checked only when every library is All and Unchecked only when every one is
// None. Any other mix, including a single Partly, gives Mixed.
TEST_F(SelectionModel, RootRowState) {
  const struct {
    TSelectionState a, b, c;
    TCheckState root;
  } table[] = {
      {TSelectionState::All, TSelectionState::All, TSelectionState::All, TCheckState::Checked},
      {TSelectionState::All, TSelectionState::None, TSelectionState::None, TCheckState::Mixed},
      {TSelectionState::None, TSelectionState::Partly, TSelectionState::None, TCheckState::Mixed},
      {TSelectionState::None, TSelectionState::None, TSelectionState::None, TCheckState::Unchecked},
  };
  for (const auto& row : table) {
    set.Item(0).State = row.a;
    set.Item(1).State = row.b;
    set.Item(2).State = row.c;
    EXPECT_EQ(RootCheckState(set), row.root);
  }
}

TEST_F(SelectionModel, CheckingALibraryRowSavesWhenCheckable) {
  set.Checkable = true;
  int refreshed = 0;
  set.OnTotalsChanged = [&] { ++refreshed; };
  // The check state goes in as an int. With save set to true, checking selects all 5 files and
  // fires OnTotalsChanged exactly once.
  set.LibraryChecked(&docs(), static_cast<int>(TCheckState::Checked), true);
  EXPECT_EQ(docs().State, TSelectionState::All);
  EXPECT_EQ(docs().Items.SelectedCount, 5);
  EXPECT_EQ(refreshed, 1);

  set.LibraryChecked(&docs(), static_cast<int>(TCheckState::Unchecked), true);
  EXPECT_EQ(docs().State, TSelectionState::None);
  EXPECT_EQ(docs().Items.SelectedCount, 0);
  std::ifstream saved(SettingsFile(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // Unchecking writes selection="none" for DOCS into the settings file.
  EXPECT_NE(text.find("<library id=\"DOCS\" selection=\"none\""), std::string::npos);
  set.LibraryChecked(nullptr, 2, true);  // the root row: nothing here
  EXPECT_EQ(docs().State, TSelectionState::None);

  // Outside checkable mode but in the wizard, a check reports through OnWizardChanged instead.
  set.Checkable = false;
  set.Wizard = true;
  int told = 0;
  set.OnWizardChanged = [&] { ++told; };
  set.LibraryChecked(&docs(), static_cast<int>(TCheckState::Checked), false);
  EXPECT_EQ(docs().State, TSelectionState::All);
  EXPECT_EQ(told, 1);
}

TEST_F(SelectionModel, ItemChecksGiveTheLibraryRowState) {
  docs().State = TSelectionState::None;
  docs().Recount();
  TFileDetails& a = *docs().Items.Find(u"/d/a.doc");
  TFileDetails& b = *docs().Items.Find(u"/d/b.doc");
  TFileDetails& z = *docs().Items.Find(u"/c/z");
  // Checking a.doc and then b.doc leaves the library Mixed. Checking the 3-file folder z completes
  // it, so the row turns Checked and the state turns All. Unchecking a.doc then drops the state to
  // Partly.
  EXPECT_EQ(ItemChecked(docs(), a, true), TCheckState::Mixed);
  EXPECT_EQ(ItemChecked(docs(), b, true), TCheckState::Mixed);
  EXPECT_EQ(ItemChecked(docs(), z, true), TCheckState::Checked);
  EXPECT_EQ(docs().State, TSelectionState::All);
  EXPECT_EQ(ItemChecked(docs(), a, false), TCheckState::Mixed);
  EXPECT_EQ(docs().State, TSelectionState::Partly);
}

TEST_F(SelectionModel, ItemColumnsAndSorting) {
  // The stored records live in their own set, built with true, which supplies backed-up dates
  // keyed by the same paths as DOCS.
  TLibraries restore(true);
  restore.SetPlugins(&plugins);
  restore.ParseDefinitions("<brimstow><libraries><library id=\"DOCS\"/></libraries></brimstow>");
  TLibrary& stored = restore.Item(0);
  stored.Items.Add(u"/d/a.doc", std::make_unique<TStored>(45100.25));
  stored.Items.Add(u"/c/z/inner/1", std::make_unique<TStored>(45200.0));
  stored.Items.Add(u"/c/z/2", std::make_unique<TStored>(45150.0));
  stored.Items.Add(u"/c/zz", std::make_unique<TStored>(45300.0));  // not inside /c/z

  auto rows = ItemRows(docs());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0].Path, u"/c/z");  // path order
  auto text = [&](const WideString& path, int column) {
    for (const auto& row : rows) {
      if (*row.Path == path) return ItemCellText(docs(), row, column, &restore);
    }
    return WideString(u"<none>");
  };
  EXPECT_EQ(text(u"/d/a.doc", kItemColumnName), u"a.doc");
  EXPECT_EQ(text(u"/d/a.doc", kItemColumnFolder), u"/d/");
  EXPECT_EQ(text(u"/d/a.doc", kItemColumnModified), FormatLocalStamp(45001.5));
  EXPECT_EQ(text(u"/c/z", kItemColumnModified), u"");  // a folder shows no date
  EXPECT_EQ(text(u"/d/a.doc", kItemColumnBackedUp), FormatLocalStamp(45100.25));
  EXPECT_EQ(text(u"/d/b.doc", kItemColumnBackedUp), u"");
  // A folder shows the latest backed-up date among records under its path. For /c/z that is
  // 45200.0 from inner/1, which beats 45150.0. The 45300.0 of /c/zz is excluded.
  EXPECT_EQ(text(u"/c/z", kItemColumnBackedUp), FormatLocalStamp(45200.0));  // latest below it
  EXPECT_EQ(text(u"/d/a.doc", kItemColumnType), u"word");
  EXPECT_EQ(text(u"/d/a.doc", kItemColumnSize), FormatSize(10));

  // Rows are sorted in place, so each call starts from the order the previous call left.
  auto order = [&](int column, bool ascending) {
    SortItemRows(rows, docs(), column, ascending, &restore);
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(WideToUtf8(*row.Path));
    return paths;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(order(kItemColumnName, true), (V{"/d/a.doc", "/d/b.doc", "/c/z"}));
  EXPECT_EQ(order(kItemColumnSize, true), (V{"/c/z", "/d/a.doc", "/d/b.doc"}));
  EXPECT_EQ(order(kItemColumnSize, false), (V{"/d/b.doc", "/d/a.doc", "/c/z"}));
  // b.doc has no backed-up date and sorts first, followed by a.doc at 45100.25 and then z at
  // 45200.0.
  EXPECT_EQ(order(kItemColumnBackedUp, true), (V{"/d/b.doc", "/d/a.doc", "/c/z"}));
  // The folder's modified date is 0, so z sorts before b.doc (45000.5) and a.doc (45001.5).
  EXPECT_EQ(order(kItemColumnModified, true), (V{"/c/z", "/d/b.doc", "/d/a.doc"}));
  // /c/ sorts before /d/. The two /d/ files tie, so they keep the b-then-a order left by the
  // modified sort.
  EXPECT_EQ(order(kItemColumnFolder, true), (V{"/c/z", "/d/b.doc", "/d/a.doc"}));  // ties stay stable
  EXPECT_TRUE(ItemRows(fcb()).empty());  // a plug-in library lists nothing
}
