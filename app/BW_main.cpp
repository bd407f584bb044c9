// BW, the desktop program. The decisions of the start-up live in Qt-free code; this file only
// hands the command line to the desktop start-up.

#include "ui/desktop_startup.h"

int main(int argc, char** argv) { return RunDesktopProgram(argc, argv); }
