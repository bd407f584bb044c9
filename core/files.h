#pragma once
// File helpers shared by every program. Failures are reported by the result, never thrown.

#include <string>

bool ForceDelete(const std::string& path);
bool ForceCopy(const std::string& source, const std::string& target, bool replaceExisting);
bool DeleteTree(const std::string& folder, bool scheduleUndeletable);
bool ForceFolder(const std::string& folder);  // creates the whole chain
