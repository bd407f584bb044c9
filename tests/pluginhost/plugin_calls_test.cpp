// The guarded calls into a loaded plug-in, driven through the scripted test plug-in.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "pluginhost/plugin_progress.h"
#include "pluginhost/plugin_startup.h"
#include "pluginhost/plugin_system.h"
#include "tests/pluginhost/plugin_test_support.h"

using Lines = std::vector<std::string>;

namespace {

// Loads a folder holding only the scripted test plug-in. Each Script.Log() returns the calls
// logged since the previous one, so tests compare only what their own steps caused.
class PluginCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    FPlugins.LoadPlugins(plugintest::PluginsFolderWith({"testplugin"}));
    ASSERT_EQ(FPlugins.Count(), 1);
    Plugin = &FPlugins.Item(0);
    Script.Log();  // the "loaded" line of the library's constructor
  }

  // Init in backup mode without a buffer, checked.
  void Initialise() {
    // Mode 1 in the log is backup mode; the Log call afterwards drops the Init line so tests see
    // only later calls.
    ASSERT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_BACKUP, nullptr), 0);
    ASSERT_TRUE(Plugin->Initialised());
    Script.Log();
  }

  plugintest::TPluginScript Script;
  TPluginSystem FPlugins;
  TPlugin* Plugin = nullptr;
};

// Every call operation but Init and UnInit, with its fallback value (0 for those without one).
struct TOperation {
  const char* name;
  std::function<int32_t(TPlugin&)> call;
  // What a guarded call returns when the plug-in is not initialised or throws.
  int32_t fallback;
};

// Calls without a result return 0 from their lambda to fit the table; the GetRestoreFileInfo entry
// also checks that a failed call leaves its destination untouched.
std::vector<TOperation> Operations() {
  return {
      {"CallFunction", [](TPlugin& p) { p.CallFunction(u"X"); return 0; }, 0},
      {"Start", [](TPlugin& p) { return p.Start(); }, 0},
      {"GetFilesInfo", [](TPlugin& p) { return p.GetFilesInfo(); }, -1},
      {"BackupFirstFile", [](TPlugin& p) { WideString s; return p.BackupFirstFile(s, nullptr); }, -1},
      {"BackupNextFile", [](TPlugin& p) { WideString s; return p.BackupNextFile(s, nullptr); }, -1},
      {"BackupClose", [](TPlugin& p) { p.BackupClose(); return 0; }, 0},
      {"RestoreFirstFile", [](TPlugin& p) { return p.RestoreFirstFile(u"/a", nullptr); }, -1},
      {"RestoreNextFile", [](TPlugin& p) { return p.RestoreNextFile(u"/a", nullptr); }, -1},
      {"RestoreClose", [](TPlugin& p) { p.RestoreClose(); return 0; }, 0},
      {"GetRestoreFileInfo",
       [](TPlugin& p) { WideString d = u"kept"; const int32_t r = p.GetRestoreFileInfo(u"/a", d);
                        EXPECT_EQ(d, u"kept"); return r; }, -1},
  };
}

// Keeps each report as done/total and answers PluginStopping from a flag the test sets to play a
// job being stopped.
class TRecordingSink : public TPluginProgressSink {
 public:
  void PluginProgress(uint32_t done, uint32_t total) override {
    Reports.push_back(std::to_string(done) + "/" + std::to_string(total));
  }
  bool PluginStopping() override { return Stopping; }
  Lines Reports;
  bool Stopping = false;
};

}  // namespace

TEST_F(PluginCalls, NothingReachesThePlugInOutsideItsInitialisedSpan) {
  // Before any Init, after a failed Init and after UnInit alike.
  for (const char* when : {"before Init", "after a failed Init", "after UnInit"}) {
    if (std::string(when) == "after a failed Init") {
      // Script lines are key=value; Init=-1 makes the plug-in's Init answer -1.
      Script.Set("Init=-1\n");
      EXPECT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_BACKUP, nullptr), -1);
      EXPECT_EQ(Script.Log(), Lines{"Init mode=1 parent=null buffer=null"});
      Plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);  // calls nothing
    } else if (std::string(when) == "after UnInit") {
      Script.Set("");
      Initialise();
      Plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);
      EXPECT_EQ(Script.Log(), Lines{"UnInit mode=1 buffer=null"});
    }
    // In every state the span is closed, so each operation must return its fallback, and the empty
    // log proves none reached the plug-in.
    EXPECT_FALSE(Plugin->Initialised()) << when;
    for (const auto& op : Operations()) EXPECT_EQ(op.call(*Plugin), op.fallback) << op.name << " " << when;
    EXPECT_TRUE(Script.Log().empty()) << when;
  }
}

TEST_F(PluginCalls, InitIsRefusedWhileInitialised) {
  Initialise();
  // A second Init while initialised returns -1 without reaching the plug-in and keeps the span
  // open.
  EXPECT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_RESTORE, nullptr), -1);
  EXPECT_TRUE(Script.Log().empty());
  EXPECT_TRUE(Plugin->Initialised());
}

TEST_F(PluginCalls, ExceptionsFromThePlugInBecomeTheFallbackValues) {
  for (const auto& op : Operations()) {
    Script.Set("");
    Initialise();
    // throw=<name> makes that entry point throw; the host returns the fallback and the span stays
    // open.
    Script.Set(std::string("throw=") + op.name + "\n");
    EXPECT_EQ(op.call(*Plugin), op.fallback) << op.name;
    EXPECT_TRUE(Plugin->Initialised()) << op.name;
    // UnInit closes the span so the next pass's Initialise can succeed.
    Plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);
  }

  // A throwing Init counts as a failure and leaves the plug-in uninitialised.
  Script.Set("throw=Init\n");
  WideString buffer = u"old";
  EXPECT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_BACKUP, &buffer), -1);
  EXPECT_FALSE(Plugin->Initialised());

  Script.Set("");
  Initialise();
  Script.Set("throw=UnInit\n");
  Plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);
  EXPECT_FALSE(Plugin->Initialised());  // the span ends whatever the plug-in did
}

TEST_F(PluginCalls, InitAndUnInitBuffers) {
  // Init.path and UnInit.path set what the plug-in writes into the buffer it is handed.
  Script.Set("Init.path=/data/fcbiddb.bwdat\nUnInit.path=/data/restored.map\n");
  WideString path = u"stale";
  ASSERT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_BACKUP, &path), 0);
  // The log shows buffer=empty, so the host cleared the stale text before the call and then took
  // the plug-in's path.
  EXPECT_EQ(path, u"/data/fcbiddb.bwdat");
  // With a null UnInit buffer, the UnInit.path text goes nowhere.
  Plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);
  EXPECT_EQ(Script.Log(), (Lines{"Init mode=1 parent=null buffer=empty", "UnInit mode=1 buffer=null"}));

  int window = 0;
  Script.Set("UnInit.path=/data/restored.map\n");
  WideString empty;
  ASSERT_EQ(Plugin->Init(&window, BW_PLUGIN_MODE_RESTORE, &empty), 0);
  // Init wrote nothing this time, so the buffer stays empty; parent=window shows the window
  // pointer reached the plug-in.
  EXPECT_EQ(empty, u"");
  WideString own;
  Plugin->UnInit(BW_PLUGIN_MODE_RESTORE, &own);
  EXPECT_EQ(own, u"/data/restored.map");
  EXPECT_EQ(Script.Log(), (Lines{"Init mode=2 parent=window buffer=empty", "UnInit mode=2 buffer=yes"}));

  Script.Set("Init.2=-1\n");
  EXPECT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_RESTORE, nullptr), -1);
  EXPECT_EQ(Plugin->Init(nullptr, BW_PLUGIN_MODE_STARTUP, nullptr), 0);
}

TEST_F(PluginCalls, TotalsAreTakenAlsoFromAFailedAnswer) {
  Initialise();
  // The totals are kept although Start failed, and 5000000000 needs the 64-bit size.
  Script.Set("Start=-1\nStart.size=5000000000\nStart.count=12\n");
  EXPECT_EQ(Plugin->Start(), -1);
  EXPECT_EQ(Plugin->FilesSize(), 5000000000LL);
  EXPECT_EQ(Plugin->FilesCount(), 12);

  Script.Set("GetFilesInfo=0\n");  // unknown totals
  EXPECT_EQ(Plugin->GetFilesInfo(), 0);
  EXPECT_EQ(Plugin->FilesSize(), -1);
  EXPECT_EQ(Plugin->FilesCount(), -1);

  // A failing GetFilesInfo that still reports totals replaces the -1 values with them.
  Script.Set("GetFilesInfo=-1\nGetFilesInfo.size=7\nGetFilesInfo.count=3\n");
  EXPECT_EQ(Plugin->GetFilesInfo(), -1);
  EXPECT_EQ(Plugin->FilesSize(), 7);
  EXPECT_EQ(Plugin->FilesCount(), 3);
  EXPECT_EQ(Script.Log(), (Lines{"Start", "GetFilesInfo", "GetFilesInfo"}));
}

TEST_F(PluginCalls, BackupEnumerationHandsOverFilesAndFailedItems) {
  Initialise();
  // Each backup line is result;path and answers one enumeration call, in order.
  Script.Set(
      "backup=0;/work/Summer_987/1234.jpg\n"
      "backup=-2;/work/Summer_987/\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD \xF0\x9F\x93\xB7.jpg\n"
      "backup=0;/work/Winter_1/55.jpg\n");
  WideString path;
  EXPECT_EQ(Plugin->BackupFirstFile(path, nullptr), 0);
  EXPECT_EQ(path, u"/work/Summer_987/1234.jpg");
  // -2 marks a failed item whose path is still handed over, converted from UTF-8 to wide.
  EXPECT_EQ(Plugin->BackupNextFile(path, nullptr), -2);
  EXPECT_EQ(path, u"/work/Summer_987/\u017Elu\u0165ou\u010Dk\u00FD \U0001F4F7.jpg");
  EXPECT_EQ(Plugin->BackupNextFile(path, nullptr), 0);
  EXPECT_EQ(path, u"/work/Winter_1/55.jpg");
  // 1 ends the enumeration and clears the path.
  EXPECT_EQ(Plugin->BackupNextFile(path, nullptr), 1);
  EXPECT_EQ(path, u"");
  Plugin->BackupClose();
  // no-progress in the log means the plug-in got a null callback.
  EXPECT_EQ(Script.Log(), (Lines{"BackupFirstFile no-progress", "BackupNextFile no-progress",
                                 "BackupNextFile no-progress", "BackupNextFile no-progress",
                                 "BackupClose"}));

  // A -1 item with an empty path fails the first call.
  Script.Set("backup=-1;\n");
  EXPECT_EQ(Plugin->BackupFirstFile(path, nullptr), -1);
  Script.Set("");  // no items at all
  EXPECT_EQ(Plugin->BackupFirstFile(path, nullptr), -1);
}

TEST_F(PluginCalls, PathBuffersAreReadWithinTheirLength) {
  Initialise();
  // BW_PLUGIN_PATH_UNITS - 1 units leave room for the terminating zero, and the path comes back
  // whole.
  const std::string longest(BW_PLUGIN_PATH_UNITS - 1, 'p');
  Script.Set("backup=0;" + longest + "\n");
  WideString path;
  ASSERT_EQ(Plugin->BackupFirstFile(path, nullptr), 0);
  EXPECT_EQ(path, WideString(BW_PLUGIN_PATH_UNITS - 1, u'p'));

  // A plug-in that fills every unit and writes no terminating zero.
  Script.Set("overfill=1\nbackup=0;/x\nrestoreinfo=/item;0;/y\n");
  // The host reads no further than the buffer, so the path is exactly BW_PLUGIN_PATH_UNITS units
  // long.
  ASSERT_EQ(Plugin->BackupFirstFile(path, nullptr), 0);
  EXPECT_EQ(path.size(), size_t{BW_PLUGIN_PATH_UNITS});
  EXPECT_EQ(path.substr(0, 3), u"/xx");
  WideString destination;
  ASSERT_EQ(Plugin->GetRestoreFileInfo(u"/item", destination), 0);
  // The restore destination is bounded the same way.
  EXPECT_EQ(destination.size(), size_t{BW_PLUGIN_PATH_UNITS});
}

TEST_F(PluginCalls, RestoreCallsPassPathsAndTakeDestinationsOnlyOnSuccess) {
  Initialise();
  // restore lines answer the Restore calls in order; restoreinfo lines are
  // source;result;destination for GetRestoreFileInfo.
  Script.Set(
      "restore=-2\nrestore=0\n"
      "restoreinfo=FCB[Summer_987]:\\1234.jpg;0;/home/u/Pictures/Facebook_Pictures/1234.jpg\n"
      "restoreinfo=FCB[Summer_987]:\\55.jpg;-1;/not/taken\n");
  Plugin->CallFunction(BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS);
  WideString destination = u"unchanged";
  EXPECT_EQ(Plugin->GetRestoreFileInfo(u"FCB[Summer_987]:\\1234.jpg", destination), 0);
  EXPECT_EQ(destination, u"/home/u/Pictures/Facebook_Pictures/1234.jpg");
  destination = u"unchanged";
  EXPECT_EQ(Plugin->GetRestoreFileInfo(u"FCB[Summer_987]:\\55.jpg", destination), -1);
  // On -1 the destination keeps its old value instead of taking /not/taken.
  EXPECT_EQ(destination, u"unchanged");
  EXPECT_EQ(Plugin->RestoreFirstFile(u"/restored/55.jpg", nullptr), -2);
  // The wide path reaches the plug-in as UTF-8, as its log line shows.
  EXPECT_EQ(Plugin->RestoreNextFile(u"/restored/\u00E9t\u00E9.jpg", nullptr), 0);
  EXPECT_EQ(Plugin->RestoreNextFile(u"/restored/3.jpg", nullptr), 0);
  Plugin->RestoreClose();
  EXPECT_EQ(Script.Log(),
            (Lines{"CallFunction SHOW_PRERESTORESETTINGS",
                   "GetRestoreFileInfo FCB[Summer_987]:\\1234.jpg",
                   "GetRestoreFileInfo FCB[Summer_987]:\\55.jpg",
                   "RestoreFirstFile /restored/55.jpg no-progress",
                   "RestoreNextFile /restored/\xC3\xA9t\xC3\xA9.jpg no-progress",
                   "RestoreNextFile /restored/3.jpg no-progress", "RestoreClose"}));
}

TEST_F(PluginCalls, ProgressReachesTheJobAndItsCancelReachesThePlugIn) {
  Initialise();
  TRecordingSink sink;
  // While the scope lives, PluginHostProgress() forwards reports to this sink and writes its stop
  // answer back as the cancel flag.
  TPluginProgressScope scope(sink);
  WideString path;

  // Items may list done/total pairs that the plug-in reports while transferring them.
  Script.Set("backup=0;/a;10/100,50/100\nbackup=0;/b;40/40\nbackup=0;/c\n");
  EXPECT_EQ(Plugin->BackupFirstFile(path, PluginHostProgress()), 0);
  EXPECT_EQ(Plugin->BackupNextFile(path, PluginHostProgress()), 0);
  EXPECT_EQ(Plugin->BackupNextFile(path, PluginHostProgress()), 0);
  EXPECT_EQ(Plugin->BackupNextFile(path, PluginHostProgress()), 1);
  // The plug-in completes each item: (total, total) after an unfinished pair, (1, 1) after
  // none, also when the enumeration is over.
  EXPECT_EQ(sink.Reports, (Lines{"10/100", "50/100", "100/100", "40/40", "1/1", "1/1"}));
  EXPECT_EQ(Script.Log(),
            (Lines{"BackupFirstFile progress", "progress 10/100 cancel=0", "progress 50/100 cancel=0",
                   "progress 100/100 cancel=0", "BackupNextFile progress", "progress 40/40 cancel=0",
                   "BackupNextFile progress", "progress 1/1 cancel=0", "BackupNextFile progress",
                   "progress 1/1 cancel=0"}));

  // A job being stopped: the host answers every report with a cancel, the plug-in stops the
  // transfer and still completes the item.
  sink.Reports.clear();
  sink.Stopping = true;
  Script.Set("restore=0;10/300,20/300,30/300\n");
  EXPECT_EQ(Plugin->RestoreFirstFile(u"/r", PluginHostProgress()), 0);
  // After the first report is answered with a cancel, 20/300 and 30/300 are skipped and only the
  // closing 300/300 follows.
  EXPECT_EQ(sink.Reports, (Lines{"10/300", "300/300"}));
  EXPECT_EQ(Script.Log(), (Lines{"RestoreFirstFile /r progress", "progress 10/300 cancel=-1",
                                 "transfer cancelled", "progress 300/300 cancel=-1"}));

  // Without a callback the plug-in reports nothing.
  Script.Set("backup=0;/a;10/100\n");
  EXPECT_EQ(Plugin->BackupFirstFile(path, nullptr), 0);
  EXPECT_EQ(Script.Log(), Lines{"BackupFirstFile no-progress"});
}

// The callback writes BW_PLUGIN_CONTINUE with no scope active, accepts a null flag, and reaches
// the innermost scope's sink from any thread.
TEST(PluginProgress, AlwaysWritesTheCancelFlagFromAnyThread) {
  const PluginProgressProc progress = PluginHostProgress();
  int32_t cancel = 77;
  progress(1, 2, &cancel);  // no job listening: the transfer goes on
  EXPECT_EQ(cancel, BW_PLUGIN_CONTINUE);
  progress(1, 2, nullptr);

  TRecordingSink outer;
  TPluginProgressScope outerScope(outer);
  {
    TRecordingSink inner;
    inner.Stopping = true;
    TPluginProgressScope innerScope(inner);
    // An upload's progress may come from the plug-in's request thread.
    std::thread([&] {
      cancel = 77;
      progress(5, 9, &cancel);
    }).join();
    // Only the innermost scope's sink hears the report, and its stopping answer becomes
    // BW_PLUGIN_CANCEL.
    EXPECT_EQ(cancel, BW_PLUGIN_CANCEL);
    EXPECT_EQ(inner.Reports, Lines{"5/9"});
  }
  // With the inner scope gone, the outer sink gets the report and, since it is not stopping, the
  // flag returns to continue.
  progress(6, 9, &cancel);
  EXPECT_EQ(cancel, BW_PLUGIN_CONTINUE);
  EXPECT_EQ(outer.Reports, Lines{"6/9"});
}

namespace {

// Logs each library query as text; Selected is the answer to every LibrarySelected.
class TFakeLibraries : public TPluginLibraryAccess {
 public:
  bool LibrarySelected(const WideString& id) override {
    Calls.push_back("selected? " + platform::WideToUtf8(id));
    return Selected;
  }
  void DeselectLibrary(const WideString& id) override {
    Calls.push_back("deselect " + platform::WideToUtf8(id));
  }
  void SetPluginTotals(const WideString& id, int32_t count, int64_t size) override {
    Calls.push_back("totals " + platform::WideToUtf8(id) + " " + std::to_string(count) + " " +
                    std::to_string(size));
  }
  bool Selected = true;
  Lines Calls;
};

}  // namespace

TEST_F(PluginCalls, StartUpQueryDeselectsALibraryWhosePlugInIsNotReady) {
  // what names the case, script drives the plug-in, selected is the library's answer, and the two
  // lists are the expected calls on each side.
  const struct {
    const char* what;
    std::string script;
    bool selected;
    Lines libraries;
    Lines plugin;
  } cases[] = {
      {"Start fails", "Start=-1\n", true,
       {"selected? TEST", "deselect TEST", "totals TEST -1 -1"},
       {"Init mode=0 parent=window buffer=null", "Start", "UnInit mode=0 buffer=null"}},
      // Not initialised: Start is not called and answers ready; UnInit calls nothing either.
      {"Init fails", "Init=-1\nStart=-1\n", true, {"selected? TEST", "totals TEST -1 -1"},
       {"Init mode=0 parent=window buffer=null"}},
      {"Start ready", "Start.size=4096\nStart.count=2\n", true,
       {"selected? TEST", "totals TEST 2 4096"},
       {"Init mode=0 parent=window buffer=null", "Start", "UnInit mode=0 buffer=null"}},
      {"library not selected", "Start=-1\n", false, {"selected? TEST"},
       {"Init mode=0 parent=window buffer=null", "UnInit mode=0 buffer=null"}},
  };
  int window = 0;
  // Init runs in startup mode (mode=0) with the window as parent. A failed Start deselects the
  // library and sets its totals to -1, and an unselected library gets no Start at all.
  for (const auto& c : cases) {
    Script.Set(c.script);
    TFakeLibraries libraries;
    libraries.Selected = c.selected;
    QueryPluginsAtStartup(FPlugins, &window, libraries);
    EXPECT_EQ(libraries.Calls, c.libraries) << c.what;
    EXPECT_EQ(Script.Log(), c.plugin) << c.what;
    // Each case must leave the plug-in uninitialised, so the next case starts from a closed span.
    EXPECT_FALSE(Plugin->Initialised()) << c.what;
  }
}
