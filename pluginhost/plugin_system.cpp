/*
 * Finds, validates and binds plug-in libraries, and wraps each of their exports in a call guarded
 * by an initialised flag. LoadPlugins sorts the folder's file names and passes each to Bind. Bind
 * checks the resources read from the file, loads the library, binds the exports and makes sure a
 * settings file exists. Plug-ins are kept sorted by case-folded name, and a duplicate name is
 * dropped. On a TPlugin, Init sets the flag and UnInit clears it, so calls must run Init, then
 * calls, then UnInit. A process-wide pointer lets other code reach the installed system.
 */
#include "pluginhost/plugin_system.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <type_traits>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/file_system.h"

namespace {

constexpr const char* kSettingsFilePrefix = "settings_";
constexpr const char* kSettingsFileSuffix = ".xml";
constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

using TPathBuffer = std::array<char16_t, BW_PLUGIN_PATH_UNITS>;

// The text of a host buffer: up to its first zero, and never past its end even when the
// plug-in filled every unit.
WideString BufferText(const TPathBuffer& buffer) {
  // With no zero in the buffer, find returns end and the text spans all BW_PLUGIN_PATH_UNITS
  // units.
  const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  return WideString(buffer.begin(), end);
}

// Lowers ASCII A–Z and Latin-1 capitals U+00C0–U+00DE except the multiplication sign U+00D7, so
// 0xC4 becomes 0xE4; every other unit is returned unchanged.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

// The text as lines (ended by CR LF, LF or CR) rejoined with CR LF after every line, so every
// definition ends with a line break and line ends are uniform whatever the plug-in's build
// machine used.
std::string RejoinLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  size_t start = 0;
  while (start < text.size()) {
    // Trace "a\r\nb\rc": "a" ends at the CR LF pair, "b" at the lone CR and "c" at the end of the
    // text, giving "a\r\nb\r\nc\r\n". An empty line yields just "\r\n", and empty input gives
    // empty output.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.append(text, start, end - start);
    out += "\r\n";
    // A CR directly followed by LF counts as one line end; "\n\r" is two line ends, and so two
    // lines.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return out;
}

// The name becomes part of a file name in the data folder: it must stay a plain name.
bool UsableName(const std::string& name) {
  // Refuses empty text, invalid UTF-8, both slash kinds and control characters, including DEL.
  if (name.empty() || !platform::IsValidUtf8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

// A function-local static gives one process-wide slot, null until SetPluginSystem fills it.
TPluginSystem*& InstalledSystem() {
  static TPluginSystem* system = nullptr;
  return system;
}

}  // namespace

// Compares unit by unit after FoldCase; when one name is a prefix of the other, the shorter comes
// first, so "abc" against "ABCD" gives -1.
int ComparePluginNames(const WideString& a, const WideString& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---------------------------------------------------------------------------------------------
// TPlugin

TPlugin::TPlugin(std::string path) : FFileName(std::move(path)), FPath(platform::Utf8ToWide(FFileName)) {}

TPlugin::~TPlugin() { Unload(); }

// The entry points and the flag are cleared before the library goes, so no guarded call can reach
// unloaded code afterwards.
void TPlugin::Unload() {
  FEntry = TEntryPoints{};
  FInitialised = false;
  FLibrary.Unload();
}

bool TPlugin::BindEntryPoints() {
  // Function pointers come back from the loader as object pointers; the ABI defines them to be
  // interchangeable.
  auto bind = [this](auto& entry, const char* name) {
    // A missing export yields null, which ends the && chain in the return below.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(FLibrary.Symbol(name));
    return entry != nullptr;
  };
  // Short-circuiting leaves the exports before the missing one bound; Bind then calls Unload,
  // which clears them all.
  return bind(FEntry.Init, BW_PLUGIN_EXPORT_INIT) &&
         bind(FEntry.CallFunction, BW_PLUGIN_EXPORT_CALLFUNCTION) &&
         bind(FEntry.UnInit, BW_PLUGIN_EXPORT_UNINIT) &&
         bind(FEntry.BackupFirstFile, BW_PLUGIN_EXPORT_BACKUPFIRSTFILE) &&
         bind(FEntry.BackupNextFile, BW_PLUGIN_EXPORT_BACKUPNEXTFILE) &&
         bind(FEntry.RestoreFirstFile, BW_PLUGIN_EXPORT_RESTOREFIRSTFILE) &&
         bind(FEntry.RestoreNextFile, BW_PLUGIN_EXPORT_RESTORENEXTFILE) &&
         bind(FEntry.RestoreClose, BW_PLUGIN_EXPORT_RESTORECLOSE) &&
         bind(FEntry.BackupClose, BW_PLUGIN_EXPORT_BACKUPCLOSE) &&
         bind(FEntry.GetFilesInfo, BW_PLUGIN_EXPORT_GETFILESINFO) &&
         bind(FEntry.GetRestoreFileInfo, BW_PLUGIN_EXPORT_GETRESTOREFILEINFO) &&
         bind(FEntry.Start, BW_PLUGIN_EXPORT_START);
}

int32_t TPlugin::Init(BWPluginWindow parent, int32_t mode, WideString* buffer) {
  // A second Init while initialised, or an Init on an unbound plug-in, returns -1 without calling
  // in.
  if (FInitialised || !FEntry.Init) return -1;
  int32_t result = -1;
  try {
    TPathBuffer path{};
    result = FEntry.Init(parent, mode, buffer ? path.data() : nullptr);
    if (buffer) *buffer = BufferText(path);
  } catch (...) {
    BW_LOG_CAUGHT();
    result = -1;
  }
  // Only a zero result opens the span; a thrown exception gives -1, so the flag stays false.
  FInitialised = result == 0;
  return result;
}

void TPlugin::UnInit(int32_t mode, WideString* buffer) {
  if (!FInitialised) return;
  try {
    TPathBuffer path{};
    FEntry.UnInit(mode, buffer ? path.data() : nullptr);
    if (buffer) *buffer = BufferText(path);
  } catch (...) {
    BW_LOG_CAUGHT();
    // The plug-in's span ends here whatever it did.
  }
  // The flag is cleared even when UnInit threw, so a failing plug-in cannot block the next Init.
  FInitialised = false;
}

void TPlugin::CallFunction(const WideString& command) {
  if (!FInitialised) return;
  try {
    FEntry.CallFunction(command.c_str());
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

int32_t TPlugin::Start() {
  // The fallback here is 0, not -1; QueryPluginsAtStartup treats only non-zero as not ready, so a
  // refused or throwing Start keeps the library selected.
  if (!FInitialised) return 0;
  try {
    int64_t size = -1;
    int32_t count = -1;
    const int32_t result = FEntry.Start(&size, &count);
    // These are stored only when the call returns; a thrown exception leaves the previous totals.
    FFilesSize = size;
    FFilesCount = count;
    return result;
  } catch (...) {
    BW_LOG_CAUGHT();
    return 0;
  }
}

int32_t TPlugin::GetFilesInfo() {
  if (!FInitialised) return -1;
  try {
    int64_t size = -1;
    int32_t count = -1;
    const int32_t result = FEntry.GetFilesInfo(&size, &count);
    FFilesSize = size;
    FFilesCount = count;
    return result;
  } catch (...) {
    BW_LOG_CAUGHT();
    return -1;
  }
}

int32_t TPlugin::BackupFirstFile(WideString& path, PluginProgressProc progress) {
  // Cleared first, so a refused or throwing call leaves the path empty.
  path.clear();
  if (!FInitialised) return -1;
  try {
    TPathBuffer buffer{};
    const int32_t result = FEntry.BackupFirstFile(buffer.data(), progress);
    path = BufferText(buffer);
    return result;
  } catch (...) {
    BW_LOG_CAUGHT();
    return -1;
  }
}

int32_t TPlugin::BackupNextFile(WideString& path, PluginProgressProc progress) {
  path.clear();
  if (!FInitialised) return -1;
  try {
    TPathBuffer buffer{};
    const int32_t result = FEntry.BackupNextFile(buffer.data(), progress);
    path = BufferText(buffer);
    return result;
  } catch (...) {
    BW_LOG_CAUGHT();
    return -1;
  }
}

void TPlugin::BackupClose() {
  if (!FInitialised) return;
  try {
    FEntry.BackupClose();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

int32_t TPlugin::RestoreFirstFile(const WideString& path, PluginProgressProc progress) {
  if (!FInitialised) return -1;
  try {
    return FEntry.RestoreFirstFile(path.c_str(), progress);
  } catch (...) {
    BW_LOG_CAUGHT();
    return -1;
  }
}

int32_t TPlugin::RestoreNextFile(const WideString& path, PluginProgressProc progress) {
  if (!FInitialised) return -1;
  try {
    return FEntry.RestoreNextFile(path.c_str(), progress);
  } catch (...) {
    BW_LOG_CAUGHT();
    return -1;
  }
}

void TPlugin::RestoreClose() {
  if (!FInitialised) return;
  try {
    FEntry.RestoreClose();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

int32_t TPlugin::GetRestoreFileInfo(const WideString& path, WideString& destination) {
  if (!FInitialised) return -1;
  try {
    TPathBuffer buffer{};
    const int32_t result = FEntry.GetRestoreFileInfo(path.c_str(), buffer.data());
    // On a non-zero result the caller's destination is left untouched.
    if (result == 0) destination = BufferText(buffer);
    return result;
  } catch (...) {
    BW_LOG_CAUGHT();
    return -1;
  }
}

// ---------------------------------------------------------------------------------------------
// TPluginSystem

TPluginSystem::TPluginSystem() : TPluginSystem(HostFileVersion()) {}

TPluginSystem::TPluginSystem(const TPluginVersion& hostVersion) : FHostVersion(hostVersion) {}

TPluginSystem::~TPluginSystem() {
  if (InstalledSystem() == this) InstalledSystem() = nullptr;
}

void TPluginSystem::LoadPlugins() { LoadPlugins(PluginsFolder()); }

void TPluginSystem::LoadPlugins(const std::string& folder) {
  if (folder.empty()) return;
  // Exactly one slash is put between the folder and each name.
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> names;
  {
    std::vector<std::string> all;
    if (!platform::ListFolder(folder, all)) return;
    const std::string ending = kPluginFileExtension;
    // The strict > skips a file named just ".so"; "photo.so" is kept, "photo.so.1" is not.
    for (const std::string& name : all) {
      if (name.size() > ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        names.push_back(name);
    }
  }
  // The order decides which of two plug-ins with one name is kept; make it the same on every
  // machine instead of the directory's storage order.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string path = prefix + name;
    // IsRegularFile filters out folders and dangling links.
    if (!platform::IsRegularFile(path)) continue;  // folders and dangling links
    auto plugin = std::make_unique<TPlugin>(path);
    if (!Bind(*plugin)) continue;
    // lower_bound keeps FPlugins sorted by ComparePluginNames, since each insert goes at the
    // position it finds.
    const auto at = std::lower_bound(
        FPlugins.begin(), FPlugins.end(), plugin->Name(),
        [](const std::unique_ptr<TPlugin>& p, const WideString& n) {
          return ComparePluginNames(p->Name(), n) < 0;
        });
    // Of two files declaring the same name, the one whose file name sorts first bytewise is kept:
    // "Alpha.so" comes before "alpha.so". The discarded TPlugin is destroyed at the end of this
    // iteration, which unloads its library.
    if (at != FPlugins.end() && ComparePluginNames((*at)->Name(), plugin->Name()) == 0)
      continue;  // a second plug-in of a listed name would never be reached: unload it now
    FPlugins.insert(at, std::move(plugin));
  }
}

bool TPluginSystem::Bind(TPlugin& plugin) {
  // Unloading first means a re-bound plug-in starts from nothing and no earlier entry point
  // survives a failure.
  plugin.Unload();
  // Everything that can be checked from the file is checked before any of its code runs.
  TPluginResourceSet resources;
  if (!ReadPluginResources(plugin.FFileName, resources)) return false;
  auto text = [&](uint32_t id) -> const std::string* {
    const auto found = resources.Strings.find(id);
    return found == resources.Strings.end() ? nullptr : &found->second;
  };
  auto data = [&](const char* name) -> const std::string* {
    // DecodePluginResources stores the keys upper-cased, so `name` matches only when given in
    // upper case.
    const auto found = resources.Data.find(name);
    return found == resources.Data.end() ? nullptr : &found->second;
  };

  const std::string* marker = text(BW_PLUGIN_STRING_MARKER);
  if (!marker || *marker != BW_PLUGIN_MARKER) return false;
  const std::string* versionText = text(BW_PLUGIN_STRING_VERSION);
  TPluginVersion version;
  // A version string that is missing, unparsable or refused by the host version rejects the file.
  if (!versionText || !ParsePluginVersion(*versionText, version) ||
      !HostVersionAllows(FHostVersion, version))
    return false;

  const std::string* definition = data(BW_PLUGIN_RES_DATA);
  if (!definition) return false;
  // Lines are rejoined before the byte-order mark is removed; the mark sits at the start of the
  // first line, so it survives the rejoin. Each definition then ends in CR LF, and DefinitionsText
  // can simply concatenate them.
  std::string definitionText = RejoinLines(*definition);
  if (definitionText.compare(0, 3, kUtf8ByteOrderMark) == 0) definitionText.erase(0, 3);
  WideString libraryDefinition = platform::Utf8ToWide(definitionText);
  // An empty DATA resource rejoins to empty text and is refused here.
  if (libraryDefinition.empty()) return false;

  const std::string* name = text(BW_PLUGIN_STRING_NAME);
  if (!name || !UsableName(*name)) return false;

  const std::string* icon = data(BW_PLUGIN_RES_LIBIMG);
  TPluginBitmap libraryIcon;
  // The icon is checked now but stored only once every other step has passed.
  if (!icon || !LoadPluginBitmap(*icon, libraryIcon)) return false;

  // Only at this point is the file loaded as a library; if binding fails it is unloaded again.
  if (!plugin.FLibrary.Load(plugin.FFileName) || !plugin.BindEntryPoints()) {
    plugin.Unload();
    return false;
  }

  // The selection code expects the library's settings file to exist: a plug-in that has none
  // and cannot get one is not loaded.
  const std::string settingsFile = DataFolder() + kSettingsFilePrefix + *name + kSettingsFileSuffix;
  // The data folder is created on demand, and the default settings come from the plug-in's own
  // resource.
  if (!platform::IsRegularFile(settingsFile)) {
    const std::string* defaults = data(BW_PLUGIN_RES_EMPTYSETTINGS);
    if (!defaults || !ForceFolder(DataFolder()) || !platform::WriteNewFile(settingsFile, *defaults)) {
      plugin.Unload();
      return false;
    }
  }

  // Members are assigned only after every check has passed, so a failed Bind never records a name,
  // definition or icon. The totals start as unknown.
  plugin.FName = platform::Utf8ToWide(*name);
  plugin.FLibraryDefinition = std::move(libraryDefinition);
  plugin.FLibraryIcon = std::move(libraryIcon);
  plugin.FSettingsFile = settingsFile;
  plugin.FFilesSize = -1;
  plugin.FFilesCount = -1;
  return true;
}

// A linear search with the same case folding as the sort order.
TPlugin* TPluginSystem::FindByName(const WideString& name) const {
  for (const auto& plugin : FPlugins)
    if (ComparePluginNames(plugin->Name(), name) == 0) return plugin.get();
  return nullptr;
}

WideString TPluginSystem::DefinitionsText() const {
  WideString text;
  for (const auto& plugin : FPlugins) text += plugin->LibraryDefinition();
  return text;
}

std::string PluginVersionText(const TPlugin& plugin) {
  TPluginResourceSet resources;
  TPluginVersion version{0, 0, 0, 0};
  if (ReadPluginResources(plugin.FileName(), resources) && resources.FileVersion)
    for (size_t i = 0; i < 4; ++i) version[i] = (*resources.FileVersion)[i];
  return FormatPluginVersion(version);
}

// The pointer is not owned; the installed system clears it in its destructor.
TPluginSystem* PluginSystem() { return InstalledSystem(); }

void SetPluginSystem(TPluginSystem* system) { InstalledSystem() = system; }
