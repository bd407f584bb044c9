/*
 * Accepts any account choice; a local choice passes only when the folder text is non-empty and
 * that folder exists.
 */
#include "socialphotos/restore_choice.h"

#include "platform/file_system.h"

TRestoreChoiceCheck CheckRestoreChoice(bool toAccount, const std::string& folder) {
  if (toAccount) return TRestoreChoiceCheck::Accept;
  return !folder.empty() && platform::FolderExists(folder) ? TRestoreChoiceCheck::Accept
                                                            : TRestoreChoiceCheck::FolderMissing;
}
