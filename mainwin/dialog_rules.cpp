/*
 * Pure rules behind the selection and restore dialogs. They map dialog choices to the numeric
 * answers and usage codes that callers expect, check the folder edits, and build the destination
 * text. Only the folder checks touch the file system; the rest work from their arguments alone.
 */
#include "mainwin/dialog_rules.h"

#include "core/files.h"
#include "core/paths.h"
#include "core/translate.h"
#include "restore/restore_options.h"
#include "restore/restore_paths.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"

int ConflictAnswer(TConflictChoice choice, bool forAll) {
  // Replace gives 100, Skip 102 and KeepBoth 104, and forAll adds one, so KeepBoth for all is 105.
  int answer = 100;
  if (choice == TConflictChoice::Skip) answer = 102;
  if (choice == TConflictChoice::KeepBoth) answer = 104;
  return answer + (forAll ? 1 : 0);
}

int SetSelectionFromModalResult(int modalResult) {
  if (modalResult == kModalOk) return 1;
  if (modalResult == kModalYes) return 2;
  // kModalCancel and any other result give 0.
  return 0;
}

std::string ScheduleUsageAction(int oldType, int newType) {
  if (oldType == newType) return "OK";
  // A new type outside 0..2 also reports "OK".
  switch (newType) {
    case 0: return "AB";
    case 1: return "SC";
    case 2: return "NB";
    default: return "OK";
  }
}

std::vector<std::string> RestoreOptionsUsageActions(int oldConflict, int newConflict, int oldDest,
                                                    int newDest) {
  // The codes the usage reports have always sent, in the order of the rule's values.
  static const char* const kConflict[] = {"RCO", "RCR", "RCA", "RCS"};
  static const char* const kDest[] = {"RDO", "RDS", "RDN"};
  std::vector<std::string> actions;
  // Out-of-range values are not reported. A conflict change from 0 to 2 with an unchanged
  // destination gives {"RCA"}, while a change only to 7 gives {"OK"}.
  if (oldConflict != newConflict && newConflict >= 0 && newConflict < 4) actions.push_back(kConflict[newConflict]);
  if (oldDest != newDest && newDest >= 0 && newDest < 3) actions.push_back(kDest[newDest]);
  if (actions.empty()) actions.push_back("OK");
  return actions;
}

namespace {

bool IsExistingFolder(const WideString& text) {
  if (text.empty()) return false;
  // Trailing separators are removed before the check, so a folder typed with or without one is
  // treated alike.
  return FolderExists(platform::WideToUtf8(ExcludeTrailingSeparator(text)));
}

}  // namespace

TRestoreFolderFault CheckRestoreFolders(const TRestoreFolderCheck& check) {
  TRestoreFolderFault fault = TRestoreFolderFault::None;
  if (check.DestinationEnabled && !IsExistingFolder(check.Destination)) fault = TRestoreFolderFault::Destination;
  // Checked after the destination, so its fault overwrites that one when both folders are missing.
  if (check.PluginEnabled && !IsExistingFolder(check.PluginFolder)) fault = TRestoreFolderFault::PluginFolder;
  return fault;
}

bool ReplacementFolderAcceptable(const WideString& text) { return IsExistingFolder(text); }

WideString ReplacementFolderAnswer(const WideString& text) {
  return IncludeTrailingSeparator(ExcludeTrailingSeparator(text));
}

namespace {
// Only the first occurrence of name is replaced.
WideString Replaced(WideString text, const WideString& name, const WideString& value) {
  const size_t at = text.find(name);
  if (at != WideString::npos) text.replace(at, name.size(), value);
  return text;
}
}  // namespace

WideString RestoreDestinationText(int restoreDest, const WideString& folder, const WideString& exampleLocalPath) {
  if (!DestinationFolderEnabled(restoreDest))
    return Translate("RestoreWhereOriginal", u"Files go back to the folders they came from.");
  // An unusable folder is reported before the mode is looked at.
  if (!IsSafeAbsolutePath(folder))
    return Translate("RestoreWhereNoFolder", u"Choose the folder to restore into.");
  const auto mode = static_cast<uint8_t>(restoreDest);
  if (mode == restore_dest::kFolderFlat)
    return Replaced(Translate("RestoreWhereFlat", u"Files go straight into %FOLDER%, without their folders."),
                    u"%FOLDER%", folder);
  // The text without an example is used when there is no example path or RestoreDestination yields
  // nothing.
  const WideString example = exampleLocalPath.empty()
                                 ? WideString()
                                 : RestoreDestination(exampleLocalPath, {}, false, mode, folder, {});
  if (example.empty())
    return Replaced(Translate("RestoreWhereStructure", u"Files go below %FOLDER%, each with its whole original path."),
                    u"%FOLDER%", folder);
  WideString text = Translate("RestoreWhereStructureExample",
                              u"Files go below %FOLDER%, each with its whole original path: %FILE% becomes %DEST%.");
  text = Replaced(text, u"%FOLDER%", folder);
  text = Replaced(text, u"%FILE%", exampleLocalPath);
  return Replaced(text, u"%DEST%", example);
}

WideString FirstSelectedRestorePath(const TLibraries& set) {
  for (int i = 0; i < set.Count(); ++i) {
    // Libraries are searched in index order and each one's items in the order Items() gives, so
    // the first hit wins.
    for (const auto& [path, details] : set.Item(i).Items.Items()) {
      if (details->Selected && !IsResourcePath(path)) return path;
    }
  }
  return {};
}
