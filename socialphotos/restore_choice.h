#pragma once
// The rule behind the restore-destination question's OK button, apart from its window: the
// answer is taken unless the user chose the local folder and that folder does not exist (an
// empty field names no folder). Restoring to the account takes the folder text as it stands.

#include <string>

enum class TRestoreChoiceCheck { Accept, FolderMissing };

TRestoreChoiceCheck CheckRestoreChoice(bool toAccount, const std::string& folder);
