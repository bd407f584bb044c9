// BW, the desktop program. The start-up's decisions live in Qt-free code (startup/); this file
// only plugs in the windows and hands over the command line.

#include "ui/desktop_startup.h"

int main(int argc, char** argv) { return RunDesktopProgram(argc, argv); }
