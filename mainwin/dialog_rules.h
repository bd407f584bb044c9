#pragma once
// The rules of the selection and restore dialogs that are not drawing: the answers the
// conflict and backup-set windows give, the usage codes their "OK" counts, which folder a
// restore-options "OK" refuses, and when the missing-drive and folder windows may be confirmed.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

class TLibraries;

// Modal results of our dialogs (the numbers the restore job and the set worker expect).
inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;
inline constexpr int kModalYes = 6;

// The conflict dialog's three choices.
enum class TConflictChoice { Replace, Skip, KeepBoth };
// 100, 102 or 104; one more when the choice is to hold for every later conflict.
int ConflictAnswer(TConflictChoice choice, bool forAll);

// The backup-set dialog's modal result as a selection result: OK (the chosen set is empty, an
// initial backup is due) 1, the yes result (the set holds files) 2, anything else 0.
int SetSelectionFromModalResult(int modalResult);

// The usage action of the schedule's "OK": "OK" when the type did not change, else "AB", "SC"
// or "NB" for the new type 0, 1, 2.
std::string ScheduleUsageAction(int oldType, int newType);

// The usage actions of the restore options' "OK": "RCO".."RCS" when the conflict rule changed,
// "RDO".."RDN" when the destination changed, in that order; {"OK"} when neither did.
std::vector<std::string> RestoreOptionsUsageActions(int oldConflict, int newConflict, int oldDest,
                                                    int newDest);

// The folder edits of the restore options at "OK": which one refuses it. The plug-in's edit is
// looked at last, so when both name missing folders the focus goes to it.
enum class TRestoreFolderFault { None, Destination, PluginFolder };
struct TRestoreFolderCheck {
  bool DestinationEnabled = false;  // RESTORE_DEST 1 or 2
  WideString Destination;
  bool PluginEnabled = false;  // the photo plug-in is loaded and saves to a local folder
  WideString PluginFolder;
};
TRestoreFolderFault CheckRestoreFolders(const TRestoreFolderCheck& check);

// The destination edit is in use for RESTORE_DEST 1 and 2 only.
inline bool DestinationFolderEnabled(int restoreDest) { return restoreDest == 1 || restoreDest == 2; }

// The missing-drive dialog's "OK": the edit, without its trailing separators, names an existing
// folder (an empty edit never does).
bool ReplacementFolderAcceptable(const WideString& text);
// The path that dialog hands back: the folder with one trailing separator.
WideString ReplacementFolderAnswer(const WideString& text);

// The usage pages of the dialogs (their events are counted as page + "." + action).
inline constexpr const char* kUsageSelectBackup = "DB";       // the backup selection opened
inline constexpr const char* kUsageSchedule = "SCH";          // the schedule's "OK"
inline constexpr const char* kUsageRestoreOptions = "ROPT";   // the restore options' "OK"
inline constexpr const char* kUsageBackupSetChoose = "BC";    // the set list alone, "OK" or "X"
inline constexpr const char* kUsageBackupSetOptions = "BS";   // new or existing set, "OK" or "X"

// Where a restore puts its files, in words, for the restore options and the question before a
// restore (plain text; escape it for a box that shows markup). The structured mode keeps each
// file's whole path below the folder, which surprises when it is not said: with an example file
// (the first selected one) the text shows where that file lands.
WideString RestoreDestinationText(int restoreDest, const WideString& folder, const WideString& exampleLocalPath);
// The local path of the first file selected for restore in `set` (files a plug-in keeps as
// resources are passed over); empty when none is.
WideString FirstSelectedRestorePath(const TLibraries& set);
