#include "startup/list_file.h"

#include <chrono>

#include "core/dispatcher.h"
#include "core/ipc_names.h"
#include "core/log.h"
#include "core/named_objects.h"
#include "core/threads.h"
#include "mainwin/list_file.h"
#include "selection/libraries.h"
#include "selection/scanner.h"

void ProcessListFile(TLibraries& libraries, const std::string& listFile, bool add) {
  // The path comes from the command line or FILE_LIST, which anyone who can start the program
  // can fill: only a list file of our own spool folder is read, and only such a file deleted.
  const TListFile file = ReadListFile(listFile);
  try {
    if (file.Check == TListFileCheck::Accepted) {
      ApplyListPaths(libraries, file.Paths, add, [add](uint32_t count) {
        PostToTray(add ? kMsgBackupItemsAdded : kMsgBackupItemsRemoved, count);
      });
    } else {
      LogWarning("list file refused: " + listFile);
    }
  } catch (...) {
    LogCaught("list file");
  }
  DiscardListFile(listFile, file);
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
    DiscardListFile(listFile, ReadListFile(listFile));
  }
}
