// The settings files of the selection: settings.xml and each plug-in's settings file. Every
// read-modify-write runs under the global mutex "BW.Save", and every write replaces the file
// whole (temporary file, flush, rename), so a crash or a second instance never leaves half a
// document behind.

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/paths.h"
#include "selection/definitions.h"
#include "selection/libraries.h"
#include "support/xml.h"

namespace {

inline constexpr uint32_t kSaveWaitMs = 10000;

TXMLTag* LibrariesElement(TXML& xml) {
  TXMLTag* root = xml.Root()->FindFirst("brimstow");
  return root ? root->FindFirst("libraries") : nullptr;
}

// The direct child named exactly `name`, or null.
TXMLTag* ExactChild(TXMLTag& parent, const std::string& name) {
  for (int i = 0; i < parent.ChildCount(); ++i) {
    TXMLTag* child = parent.ChildAt(i);
    if (child != nullptr && child->Name == name) return child;
  }
  return nullptr;
}

TXMLTag* ExactChildOrNew(TXMLTag& parent, const std::string& name) {
  TXMLTag* child = ExactChild(parent, name);
  return child ? child : parent.AddChild(name);
}

// The `library` element of an id: a direct child named exactly so, whose id matches exactly.
TXMLTag* LibraryElement(TXMLTag& libraries, const std::string& id) {
  for (int i = 0; i < libraries.ChildCount(); ++i) {
    TXMLTag* child = libraries.ChildAt(i);
    if (child != nullptr && child->Name == "library" && child->GetAttribute("id") == id) return child;
  }
  return nullptr;
}

// A library element as the default document has it.
TXMLTag* NewLibraryElement(TXMLTag& libraries, const std::string& id) {
  TXMLTag* element = libraries.AddChild("library", "id", id);
  element->SetAttribute("selection", SelectionStateText(TSelectionState::All));
  element->SetAttribute("selection_restore", SelectionStateText(TSelectionState::None));
  if (id == kLibraryCustom) {
    TXMLTag* scan = element->AddChild("scan");
    scan->AddChild("dirs");
    scan->AddChild("files");
  }
  element->AddChild("selection");
  element->AddChild("selection_restore");
  return element;
}

// A settings document's `libraries` element; a document that lost it (not XML, cut short
// before it) starts again from the default document so the selection can be saved at all.
TXMLTag* UsableLibraries(TXML& xml) {
  if (TXMLTag* libraries = LibrariesElement(xml)) return libraries;
  xml.LoadFromString(std::string(EmptySettingsResource()));
  TXMLTag* libraries = LibrariesElement(xml);
  if (libraries == nullptr) return nullptr;
  while (libraries->ChildCount() > 0) libraries->ChildAt(0)->Detach();
  return libraries;
}

}  // namespace

std::vector<WideString> SplitSettingsLines(const std::string& utf8) {
  std::vector<WideString> lines;
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = utf8.find_first_of("\r\n", start);
    if (end == std::string::npos) end = utf8.size();
    if (end > start) lines.push_back(platform::Utf8ToWide(std::string_view(utf8).substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

std::string JoinSettingsLines(const TPathSet& paths) {
  std::string text;
  for (const WideString& path : paths) {
    text += platform::WideToUtf8(path);
    text += "\r\n";
  }
  return text;
}

bool TLibraries::WriteDefaultSettings() {
  return ReplaceFileContents(SettingsFile(), std::string(EmptySettingsResource()));
}

bool TLibraries::ReadSettingsFiles() {
  TGlobalMutex mutex(kMutexSave);
  if (!mutex.Wait(kSaveWaitMs)) return false;
  const std::string main = SettingsFile();
  if (!(FileExists(main) || FolderExists(main))) WriteDefaultSettings();
  std::vector<std::string> files{main};
  for (const auto& plugin : Plugins().SettingsFiles()) files.push_back(plugin.second);
  bool readAny = false;
  for (const std::string& file : files) {
    std::string text;
    if (!ReadWholeFile(file, text)) continue;
    readAny = true;
    TXML xml;
    xml.LoadFromString(WithoutByteOrderMark(std::move(text)));
    TXMLTag* libraries = LibrariesElement(xml);
    if (libraries == nullptr) continue;
    for (TXMLTag* element = libraries->FindFirst("library"); element != nullptr;
         element = libraries->FindNext()) {
      if (TLibrary* library = FindById(element->GetAttribute("id"))) {
        try {
          ApplySettingsElement(*element, *library);
        } catch (...) {
          BW_LOG_CAUGHT();
          // One damaged element does not stop the others.
        }
      }
    }
  }
  mutex.Release();
  return readAny;
}

bool TLibraries::LoadSelection() { return ReadSettingsFiles(); }

void TLibraries::ApplySettingsElement(TXMLTag& element, TLibrary& library) {
  library.SelectedPaths.clear();
  if (element.GetAttribute("id") == kLibraryCustom) {
    for (TXMLTag* scan = element.FindFirst("scan"); scan != nullptr; scan = element.FindNext()) {
      if (TXMLTag* files = scan->FindFirst("files")) {
        const auto lines = SplitSettingsLines(files->Value);
        library.CustomFiles = TPathSet(lines.begin(), lines.end());
      }
      if (TXMLTag* dirs = scan->FindFirst("dirs")) {
        const auto lines = SplitSettingsLines(dirs->Value);
        library.CustomFolders = TPathSet(lines.begin(), lines.end());
      }
    }
  }
  TSelectionState state = library.State;
  if (!ParseSelectionState(element.GetAttribute("selection"), state)) return;
  library.State = state;
  if (state != TSelectionState::Partly) return;
  for (TXMLTag* selection = element.FindFirst("selection"); selection != nullptr;
       selection = element.FindNext()) {
    const auto lines = SplitSettingsLines(selection->Value);
    library.SelectedPaths = TPathSet(lines.begin(), lines.end());
  }
}

bool TLibraries::EditSettingsFiles(const std::function<void(TXMLTag* libraries)>& edit) {
  TGlobalMutex mutex(kMutexSave);
  if (!mutex.Wait(kSaveWaitMs)) return false;
  const std::string main = SettingsFile();
  if (!(FileExists(main) || FolderExists(main))) WriteDefaultSettings();
  struct TFile {
    std::string path;
    std::string plugin;  // the plug-in's library id; empty for settings.xml
  };
  std::vector<TFile> files{{main, {}}};
  for (const auto& [name, path] : Plugins().SettingsFiles()) files.push_back({path, name});
  bool ok = true;
  for (const TFile& file : files) {
    std::string text;
    const bool read = ReadWholeFile(file.path, text);
    if (!read && !file.plugin.empty()) continue;  // the plug-in host creates its files
    TXML xml;
    xml.LoadFromString(WithoutByteOrderMark(std::move(text)));
    TXMLTag* libraries = UsableLibraries(xml);
    if (libraries == nullptr) {
      ok = false;
      continue;
    }
    // A damaged file may have lost elements: the libraries it is meant to hold get theirs back
    // (the built-in ones in settings.xml, the plug-in's own in its file).
    for (int i = 0; i < Count(); ++i) {
      const TLibrary& library = Item(i);
      const bool belongs = file.plugin.empty() ? !library.Plugin : library.Id == file.plugin;
      if (belongs && LibraryElement(*libraries, library.Id) == nullptr) {
        NewLibraryElement(*libraries, library.Id);
      }
    }
    edit(libraries);
    xml.BuildText();
    ok = ReplaceFileContents(file.path, xml.Text()) && ok;
  }
  mutex.Release();
  return ok;
}

bool TLibraries::SaveSelection() {
  CollectAllSelections();
  return EditSettingsFiles([this](TXMLTag* libraries) {
    for (int i = 0; i < Count(); ++i) {
      const TLibrary& library = Item(i);
      TXMLTag* element = LibraryElement(*libraries, library.Id);
      if (element == nullptr) continue;
      element->SetAttribute("selection", SelectionStateText(library.State));
      ExactChildOrNew(*element, "selection")->Value = JoinSettingsLines(library.SelectedPaths);
      if (library.Id == kLibraryCustom) {
        TXMLTag* scan = ExactChildOrNew(*element, "scan");
        ExactChildOrNew(*scan, "files")->Value = JoinSettingsLines(library.CustomFiles);
        ExactChildOrNew(*scan, "dirs")->Value = JoinSettingsLines(library.CustomFolders);
      }
    }
  });
}
