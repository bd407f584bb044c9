#pragma once
// The shared folders and file names, computed once per process. Folder names end with '/'.

#include <string>

const std::string& ProgramFolder();
const std::string& DataFolder();
const std::string& UpdateFolder();
const std::string& PluginsFolder();
std::string TranslationFile();  // ProgramFolder() + "translate.ini"
