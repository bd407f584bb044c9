// bwcmd: the backup engine's command-line front end. See "bwcmd --help".

#include <string>
#include <vector>

#include "cmd/commands.h"

int main(int argc, char** argv) {
  return RunBwcmd(std::vector<std::string>(argv + 1, argv + argc));
}
