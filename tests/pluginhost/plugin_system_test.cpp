/*
 * Tests TPluginSystem from folder to listing. LoadPlugins reads a Plugins folder, keeps each
 * library that passes every check and unloads the rest, sorts the kept ones by name without letter
 * case, and drops later duplicates. Further tests cover the joined library definitions, default
 * settings files written only when absent, the icon and version accessors, and the process-wide
 * instance. Most tests build a folder of chosen test plug-ins; StillLoaded asks the dynamic loader
 * whether a file is still mapped, and the test plug-in's script log shows whether its code ran.
 * One test runs in a child process because the program folder is fixed once per process.
 */
#include "pluginhost/plugin_system.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/pluginhost/plugin_test_support.h"

using plugintest::Built;
using plugintest::PluginsFolderWith;
using plugintest::ReadFile;
using plugintest::WriteFile;

namespace {

// A fixed host version, so v27 equals it, v9 is older and v28 is newer whatever the project's own
// version is.
const TPluginVersion kHost27{1, 0, 0, 27};

std::string TestPluginSource(const std::string& file) {
  return std::string(BWTEST_SOURCE_DIR) + "/tests/fakes/test_plugin/" + file;
}

// Names in list order, converted to UTF-8 so they compare with plain string literals.
std::vector<std::string> Names(const TPluginSystem& plugins) {
  std::vector<std::string> names;
  for (int i = 0; i < plugins.Count(); ++i)
    names.push_back(platform::WideToUtf8(plugins.Item(i).Name()));
  return names;
}

bool StillLoaded(const std::string& path) {
  // RTLD_NOLOAD never loads the file; if the file is already loaded, the handle raises its
  // reference count, so the dlclose below keeps this check from holding the library itself.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// LoadPlugins with the real program folder, which is fixed once per process: a child process
// loads from the Plugins folder beside the APP_PATH that the parent stored and lists the names.
BWTEST_CHILD_ROLE(load_installed_plugins) {
  TPluginSystem plugins;
  plugins.LoadPlugins();
  std::string names;
  for (const auto& name : Names(plugins)) names += name + "\n";
  // The parent passes the output path as the only argument; each name is followed by a newline.
  WriteFile(args.at(0), names);
  return 0;
}

std::string NamesLoadedFromInstalledFolder(const std::string& programFolder) {
  // The stored program path ends in a file name; the Plugins folder is looked for beside it, in
  // programFolder.
  EXPECT_TRUE(WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, programFolder + "/BW"));
  const std::string out = bwtest::MakeTempDir("out") + "/names";
  // The child must end with 0, the value its role returns after writing the names.
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("load_installed_plugins", {out})), 0);
  return ReadFile(out);
}

}  // namespace

TEST(PluginSystem, LoadsFromThePluginsFolderBesideTheProgram) {
  const std::string program = bwtest::MakeTempDir("program");
  EXPECT_EQ(NamesLoadedFromInstalledFolder(program), "");  // no Plugins folder: nothing

  std::filesystem::create_directory(program + "/Plugins");
  std::filesystem::copy_file(Built("testplugin"), program + "/Plugins/testplugin.so");
  std::filesystem::copy_file(Built("alpha"), program + "/Plugins/alpha.so");
  std::filesystem::copy_file(Built("nomarker"), program + "/Plugins/nomarker.so");
  // Only libraries count; a plug-in under another ending or in a subfolder is not looked at.
  std::filesystem::copy_file(Built("alpha"), program + "/Plugins/alpha.so.disabled");
  std::filesystem::create_directory(program + "/Plugins/sub.so");
  // nomarker is refused, alpha.so.disabled and the folder sub.so are never looked at, and the two
  // kept names come sorted.
  EXPECT_EQ(NamesLoadedFromInstalledFolder(program), "ALPHA\nTEST\n");
}

TEST(PluginSystem, RefusesEveryBadVariantAndKeepsNothingOfIt) {
  plugintest::TPluginScript script;
  // Without its settings file NOSETTINGS is refused, so the case table below depends on this
  // removal.
  std::filesystem::remove(DataFolder() + "settings_NOSETTINGS.xml");
  const struct {
    const char* file;
    bool loaded;
    bool codeRuns;  // whether the check needs the library loaded as code at all
  } cases[] = {
      {"v27", true, true},        {"v9", true, true},          {"alpha", true, true},
      {"v28", false, false},      {"threepart", false, false}, {"nomarker", false, false},
      {"wrongmarker", false, false}, {"norestoreinfo", false, true}, {"nodata", false, false},
      {"emptydata", false, false}, {"noname", false, false},   {"emptyname", false, false},
      {"slashname", false, false}, {"noicon", false, false},   {"badicon", false, false},
      {"nosettings", false, true}, {"plainlib", false, false},
  };
  for (const auto& c : cases) {
    const std::string folder = PluginsFolderWith({c.file});
    // Reading the log empties it, so each case sees only its own calls.
    script.Log();
    {
      // The inner scope ends the system before the check that follows it, so that check sees what
      // the destructor unloaded.
      TPluginSystem plugins(kHost27);
      plugins.LoadPlugins(folder);
      EXPECT_EQ(plugins.Count(), c.loaded ? 1 : 0) << c.file;
      EXPECT_EQ(StillLoaded(folder + "/" + c.file + ".so"), c.loaded) << c.file;
    }
    EXPECT_FALSE(StillLoaded(folder + "/" + c.file + ".so")) << c.file << " after the system ended";
    const auto log = script.Log();
    // The test plug-in's constructor writes "loaded" first, so the first log line tells whether
    // the library was mapped as code.
    EXPECT_EQ(!log.empty() && log[0] == "loaded", c.codeRuns) << c.file;
  }
  // The name "../escape" never reached the file system.
  EXPECT_FALSE(std::filesystem::exists(DataFolder() + "../escape.xml"));
  // Both the plain name and the settings_ form are checked one level above the data folder.
  EXPECT_FALSE(std::filesystem::exists(DataFolder() + "settings_../escape.xml"));
}

TEST(PluginSystem, VersionRuleAgainstTheProgramsOwnVersion) {
  const std::string folder = PluginsFolderWith({"testplugin", "newer"});
  TPluginSystem plugins;
  // The default constructor takes the project's version, so "newer" is refused against it.
  EXPECT_EQ(plugins.HostVersion(), HostFileVersion());
  plugins.LoadPlugins(folder);
  EXPECT_EQ(Names(plugins), std::vector<std::string>{"TEST"});
}

TEST(PluginSystem, ListIsSortedWithoutLetterCaseAndKeepsTheFirstOfOneName) {
  // File order: alpha, duplicate ("test"), testplugin ("TEST"), v9.
  const std::string folder = PluginsFolderWith({"v9", "testplugin", "duplicate", "alpha"});
  TPluginSystem plugins(kHost27);
  plugins.LoadPlugins(folder);
  // Sorting ignores case, and of the two plug-ins named "test" and "TEST" only the one from the
  // earlier file stays, with its own spelling.
  EXPECT_EQ(Names(plugins), (std::vector<std::string>{"ALPHA", "test", "V9"}));
  EXPECT_FALSE(StillLoaded(folder + "/testplugin.so"));  // the second "test" went at once

  // Lookup ignores letter case too: "Test" finds the plug-in whose name is "test".
  TPlugin* found = plugins.FindByName(u"Test");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->FileName(), folder + "/duplicate.so");
  EXPECT_EQ(found->Path(), platform::Utf8ToWide(folder + "/duplicate.so"));
  // FindByName returns a pointer into the list itself, the same object that Item gives.
  EXPECT_EQ(plugins.FindByName(u"alpha"), &plugins.Item(0));
  EXPECT_EQ(plugins.FindByName(u"FCB"), nullptr);

  // Case is folded beyond ASCII: É and é compare equal.
  EXPECT_EQ(ComparePluginNames(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  // A name that is a prefix of a longer one sorts first.
  EXPECT_LT(ComparePluginNames(u"ab", u"ABC"), 0);
}

TEST(PluginSystem, DefinitionsAreJoinedInListOrderWithUniformLineEnds) {
  const std::string folder = PluginsFolderWith({"testplugin", "alpha"});
  TPluginSystem plugins;
  plugins.LoadPlugins(folder);
  ASSERT_EQ(plugins.Count(), 2);
  // alpha.xml has CR LF and no final line break; data.xml has a byte-order mark and LF only.
  const WideString alpha = u"<library id=\"ALPHA\" type=\"plugin\" priority=\"570\">\r\n"
                           u" <caption>Alpha</caption>\r\n</library>\r\n";
  const WideString test =
      u"<library id=\"TEST\" type=\"plugin\" priority=\"560\">\r\n"
      u" <caption>Test Pictures</caption>\r\n"
      u" <caption lng=\"cs\">Testovac\u00ED obr\u00E1zky</caption>\r\n"
      u" <infoinit>Counting test items</infoinit>\r\n</library>\r\n";
  EXPECT_EQ(plugins.Item(0).LibraryDefinition(), alpha);
  EXPECT_EQ(plugins.Item(1).LibraryDefinition(), test);
  // DefinitionsText joins the definitions of Item(0), Item(1) and so on with nothing between them,
  // each already ending in CR LF.
  EXPECT_EQ(plugins.DefinitionsText(), alpha + test);

  TPluginSystem none;
  // A system that loaded nothing gives empty text, not a lone line end.
  EXPECT_EQ(none.DefinitionsText(), u"");
}

TEST(PluginSystem, WritesTheDefaultSettingsFileOnlyWhenMissing) {
  const std::string folder = PluginsFolderWith({"testplugin", "alpha", "nosettings"});
  // Starting from an empty data folder makes the first load write every default settings file.
  std::filesystem::remove_all(DataFolder());
  // NOSETTINGS carries no defaults: loaded only while its file exists.
  {
    TPluginSystem plugins;
    plugins.LoadPlugins(folder);
    EXPECT_EQ(Names(plugins), (std::vector<std::string>{"ALPHA", "TEST"}));
    // Settings files are named settings_ followed by the plug-in's name, inside DataFolder().
    EXPECT_EQ(plugins.Item(1).SettingsFile(), DataFolder() + "settings_TEST.xml");
    // The written default equals the test plug-in's emptysettings.xml byte for byte.
    EXPECT_EQ(ReadFile(DataFolder() + "settings_TEST.xml"),
              ReadFile(TestPluginSource("emptysettings.xml")));
  }
  WriteFile(DataFolder() + "settings_TEST.xml", "the user's own selection");
  WriteFile(DataFolder() + "settings_NOSETTINGS.xml", "made elsewhere");
  {
    TPluginSystem plugins;
    plugins.LoadPlugins(folder);
    EXPECT_EQ(Names(plugins), (std::vector<std::string>{"ALPHA", "NOSETTINGS", "TEST"}));
    // An existing file is left as it is, even when its content differs from the default.
    EXPECT_EQ(ReadFile(DataFolder() + "settings_TEST.xml"), "the user's own selection");
  }
  // Nothing but the settings files was left in the data folder (no temporary files).
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder())) {
    ++files;
    EXPECT_EQ(entry.path().filename().string().rfind("settings_", 0), 0u) << entry.path();
  }
  // Three files, each starting with settings_, so no temporary file survived the writes.
  EXPECT_EQ(files, 3u);
}

TEST(PluginSystem, ExposesIconFilesInfoAndFileVersion) {
  const std::string folder = PluginsFolderWith({"testplugin", "alpha"});
  TPluginSystem plugins;
  plugins.LoadPlugins(folder);
  TPlugin* test = plugins.FindByName(u"TEST");
  ASSERT_NE(test, nullptr);
  EXPECT_TRUE(test->Loaded());
  // Loading alone does not initialise a plug-in, and FilesSize and FilesCount report -1 in that
  // state.
  EXPECT_FALSE(test->Initialised());
  EXPECT_EQ(test->FilesSize(), -1);
  EXPECT_EQ(test->FilesCount(), -1);
  EXPECT_EQ(test->LibraryIcon().Bytes, ReadFile(TestPluginSource("libimg.bmp")));
  EXPECT_EQ(test->LibraryIcon().Width, 16);
  EXPECT_EQ(test->LibraryIcon().BitCount, 32);

  EXPECT_EQ(PluginVersionText(*test), HostFileVersionText());
  EXPECT_EQ(PluginVersionText(*plugins.FindByName(u"ALPHA")), "1.2.3.4");
  // A file that carries no file version, and one that is gone.
  EXPECT_EQ(PluginVersionText(TPlugin(Built("threepart"))), "0.0.0.0");
  EXPECT_EQ(PluginVersionText(TPlugin(folder + "/missing.so")), "0.0.0.0");
}

TEST(PluginSystem, ProcessWideInstanceIsWhatTheProgramInstalled) {
  EXPECT_EQ(PluginSystem(), nullptr);
  {
    TPluginSystem plugins;
    SetPluginSystem(&plugins);
    EXPECT_EQ(PluginSystem(), &plugins);
  }
  // The system's destructor cleared the installed pointer when its scope ended.
  EXPECT_EQ(PluginSystem(), nullptr);  // an ending system uninstalls itself
}
