#pragma once
// The desktop program's start: the Qt application, its dispatcher, the look, the language and
// the main window.

int RunDesktopProgram(int argc, char** argv);
