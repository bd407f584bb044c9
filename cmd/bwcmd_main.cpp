// bwcmd: the backup engine's command-line front end. See "bwcmd --help".

#include <string>
#include <vector>

#include "cmd/commands.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // One allocator arena for every thread: a job's lists are built on one thread and emptied on
  // another while a third makes the stored-file records, and with an arena per thread the
  // memory one frees is never reused by the next (a third more resident memory per file of a
  // large backup). The threads take turns far more than they allocate at once.
  platform::UseOneAllocatorArena();
  return RunBwcmd(std::vector<std::string>(argv + 1, argv + argc));
}
