#pragma once
// The commands of bwcmd, one entry each; every one returns the program's exit code and throws
// TCmdFailure when it cannot do its work. RunBwcmd ties them to the command line.

#include <string>
#include <vector>

class TCmdRuntime;

int CmdLogin(TCmdRuntime& runtime);
int CmdSignUp(TCmdRuntime& runtime);
int CmdSets(TCmdRuntime& runtime);
int CmdStatus(TCmdRuntime& runtime);
int CmdList(TCmdRuntime& runtime);
int CmdSelect(TCmdRuntime& runtime);
int CmdBackup(TCmdRuntime& runtime);
int CmdRestore(TCmdRuntime& runtime);
int CmdConfig(TCmdRuntime& runtime);
int CmdProxy(TCmdRuntime& runtime);
int CmdSchedule(TCmdRuntime& runtime);

// The whole program: parses `args` (without the program name), runs the command, prints
// errors as one line "bwcmd: ..." on stderr and returns the exit code.
int RunBwcmd(const std::vector<std::string>& args);

// Helpers shared by the commands.
// An absolute, lexically normal path (no ".", "..", doubled or trailing '/'), from the
// current folder for a relative one.
std::string AbsolutePath(const std::string& path);
// True when `path` is `prefix` itself or lies below it (whole components only).
bool PathIsAtOrBelow(const std::string& path, const std::string& prefix);
// "2026-12-12 23:18" of a local date-time; "never" for 0.
std::string ShortStamp(double dateTime);
