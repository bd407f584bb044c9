#pragma once
// The list files of "/ADD" and "/REMOVE" (one absolute path a line, written by the file
// manager's menu): each listed path is selected or deselected wherever the libraries hold it;
// an added path no library holds joins the custom library (a folder as a whole folder, an
// existing file as a file; anything else is skipped). After each line the tray is told (with
// the number of lines), and at the end the list file is deleted and the selection saved. Only a
// list file of the program's own spool folder is read or deleted (mainwin/list_file.h); any
// other file is left alone and the request logged as refused.

#include <string>

class TLibraries;

// `libraries` must hold a finished scan of the selection.
void ProcessListFile(TLibraries& libraries, const std::string& listFile, bool add);

// The same for a program without a main window: loads the definitions, scans the selection
// (pumping the dispatcher while it waits), then processes the list.
void ProcessListFileHeadless(const std::string& listFile, bool add);
