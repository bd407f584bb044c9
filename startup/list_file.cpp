#include "startup/list_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "core/dispatcher.h"
#include "core/ipc_names.h"
#include "core/log.h"
#include "core/named_objects.h"
#include "core/threads.h"
#include "selection/libraries.h"
#include "selection/scanner.h"

namespace {

std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void ProcessLine(TLibraries& libraries, const std::string& path, bool add) {
  const WideString widePath = platform::Utf8ToWide(path);
  bool found = false;
  for (int i = 0; i < libraries.Count(); ++i) {
    TLibrary& library = libraries.Item(i);
    if (TFileDetails* item = library.Items.Find(widePath)) {
      library.SetItemSelected(*item, add);
      found = true;
    }
  }
  if (found || !add) return;
  TLibrary* custom = libraries.FindById(kLibraryCustom);
  struct stat info {};
  if (!custom || path.empty() || path[0] != '/' || stat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    custom->AddFolderItem(widePath, kScanSizes, true);
  } else if (S_ISREG(info.st_mode)) {
    custom->AddFileItem(widePath, kScanSizes, true);
  }
}

}  // namespace

void ProcessListFile(TLibraries& libraries, const std::string& listFile, bool add) {
  try {
    const std::vector<std::string> lines = ReadLines(listFile);
    const uint32_t count = static_cast<uint32_t>(lines.size());
    for (const std::string& path : lines) {
      try {
        ProcessLine(libraries, path, add);
      } catch (...) {
        LogCaught("list file line");
      }
      PostToTray(add ? kMsgBackupItemsAdded : kMsgBackupItemsRemoved, count);
    }
    unlink(listFile.c_str());
    libraries.SaveSelection();
    libraries.RecountAll();
  } catch (...) {
    LogCaught("list file");
  }
  unlink(listFile.c_str());
}

void ProcessListFileHeadless(const std::string& listFile, bool add) {
  try {
    TLibraries libraries(false);
    libraries.LoadDefinitions();
    auto scan = libraries.StartScan(kScanSizes, false, TBWThread::TOnDone());
    if (scan) {
      while (!scan->Ended()) PumpOrSleep(std::chrono::milliseconds(50));
    }
    ProcessListFile(libraries, listFile, add);
  } catch (...) {
    LogCaught("list file scan");
    unlink(listFile.c_str());
  }
}
