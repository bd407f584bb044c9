/*
 * Entry point of the command-line tool: RunBwcmd parses the arguments, answers help at once,
 * otherwise sets up the log, builds a runtime from the options and hands it to the handler named
 * by the command word. Each exception kind is turned into a message on stderr and an exit code.
 * The helpers above it make absolute paths, test whether one path lies under another and format a
 * date briefly.
 */
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cmd/cmd_runtime.h"
#include "cmd/commands.h"
#include "cmd/options.h"
#include "core/date_time.h"
#include "core/log.h"

// A relative path is joined to the current folder and normalised, then trailing slashes are cut
// except a lone root; for example "a/b/" run in /home gives "/home/a/b".
std::string AbsolutePath(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path() / p;
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Matches whole components only: prefix "/a/b" accepts "/a/b" and "/a/b/c" but not "/a/bc"; the
// root prefix accepts any absolute path. Expects both in AbsolutePath's form, without trailing
// slashes.
bool PathIsAtOrBelow(const std::string& path, const std::string& prefix) {
  if (prefix == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

std::string ShortStamp(double dateTime) {
  // A zero date stands for no date here and is shown as "never".
  if (dateTime == 0) return "never";
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dateTime, y, mo, d, h, mi, s, ms);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d", y, mo, d, h, mi);
  return text;
}

// Usage errors and help return before the log is set up, so they leave no log entry.
int RunBwcmd(const std::vector<std::string>& args) {
  TCmdOptions options;
  try {
    options = ParseCommandLine(args);
  } catch (const TUsageError& error) {
    std::cerr << "bwcmd: " << error.what() << "\n";
    return kExitUsage;
  }
  if (options.Help) {
    std::cout << UsageText(options.Command);
    return kExitOk;
  }
  TLogSetup logSetup;
  if (options.Verbose) {
    logSetup.Level = TLogLevel::Debug;
    logSetup.Stderr = true;
  }
  SetUpLog("bwcmd", logSetup);
  LogInfo("bwcmd " + options.Command + " started");
  try {
    // Built inside the try, so a failure while constructing the runtime is also mapped to an exit
    // code.
    TCmdRuntime runtime(options);
    const std::string& c = options.Command;
    if (c == "login") return CmdLogin(runtime);
    if (c == "signup") return CmdSignUp(runtime);
    if (c == "sets") return CmdSets(runtime);
    if (c == "status") return CmdStatus(runtime);
    if (c == "ls") return CmdList(runtime);
    if (c == "select") return CmdSelect(runtime);
    if (c == "backup") return CmdBackup(runtime);
    if (c == "restore") return CmdRestore(runtime);
    if (c == "config") return CmdConfig(runtime);
    if (c == "proxy") return CmdProxy(runtime);
    if (c == "schedule") return CmdSchedule(runtime);
    std::cerr << "bwcmd: unknown command '" << c << "'\n";
    return kExitUsage;
  } catch (const TUsageError& error) {
    std::cerr << "bwcmd: " << error.what() << "\n";
    return kExitUsage;
  } catch (const TCmdFailure& failure) {
    // The service's own message would only say that the call failed: the proxy is the cause.
    const std::string proxy = ProxyRefusalMessage();
    // Only the text changes: the exit code still comes from the failure.
    const std::string message = proxy.empty() ? std::string(failure.what()) : proxy;
    LogInfo("bwcmd " + options.Command + " ended: " + message);
    std::cerr << "bwcmd: " << message << "\n";
    return failure.ExitCode();
  } catch (const std::exception& error) {
    LogError("bwcmd " + options.Command + " failed: " + error.what());
    std::cerr << "bwcmd: " << error.what() << "\n";
    return kExitFailed;
  }
}
