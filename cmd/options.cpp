/*
 * Turns bwcmd's arguments into TCmdOptions and builds the help texts. kCommands holds each
 * command's help and is also the list of command names that are accepted. OptionSpecs maps each
 * option to the commands that take it, whether it needs a value, and a lambda that writes it into
 * TCmdOptions. ParseCommandLine collects options and positional words in one pass, then checks
 * each option against the command and applies them in the order given, and last checks operand
 * counts and option combinations per command. Every problem ends in TUsageError, and UsageText
 * gives either one command's help or the whole program's.
 */
#include "cmd/options.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// FindCommand matches only Name, and exactly. UsageText joins the other three fields into the
// help.
struct TCommandInfo {
  const char* Name;
  const char* Usage;    // first help line after "usage: bwcmd "
  const char* Summary;  // one line for the program's help
  const char* Details;  // the rest of the command's help
};

// Appended to each command's help and to the program help, so these options are described once.
const char* const kCommonOptions =
    "  --service URL         use this service address from now on (stored like a user setting)\n"
    "  --retries N           without a terminal, try a call to the service that failed for\n"
    "                        a passing reason (no connection, time-out, 5xx, TemporarilyDown)\n"
    "                        N more times (default 3; on a terminal 0: you are asked instead)\n"
    "  --retry-pause SECONDS the first pause before such a try; each later one doubles (10)\n"
    "  --verbose             also write the diagnostic log to stderr, with debug lines\n"
    "  -h, --help            show this help\n";

// The order here is the order of the program help's command list. A name listed here is accepted
// as a command, and unless ParseCommandLine has a rule for it, that command takes no operands.
const TCommandInfo kCommands[] = {
    {"login", "login [--user EMAIL] [--password-file FILE]",
     "log in to an existing account and choose the backup set of this computer",
     "The password is read from the terminal without echo, else from --password-file FILE\n"
     "(its first line) or the environment variable BRIMSTOW_PASSWORD. It is never taken from\n"
     "the command line and never printed.\n"
     "  --user EMAIL          the account's e-mail address (default: the stored one)\n"
     "  --password-file FILE  read the password from the first line of FILE\n"},
    {"signup", "signup [--user EMAIL] [--password-file FILE] [--newsletter]",
     "create a new account and log in to it",
     "The password (5 to 50 characters) is read like the one of 'login'; on a terminal it is\n"
     "asked twice.\n"
     "  --user EMAIL          the e-mail address of the new account\n"
     "  --password-file FILE  read the password from the first line of FILE\n"
     "  --newsletter          receive e-mail notifications and newsletters\n"},
    {"sets", "sets [--use ID | --new]", "list the account's backup sets, or choose one",
     "  --use ID              continue the backup set ID on this computer\n"
     "  --new                 start a new backup set for this computer\n"},
    {"backup", "backup [--count]", "back up the selection: only new and changed files travel",
     "  --count               only count the files a backup would send now\n"},
    {"restore", "restore [--to DIR] [--structure | --flat] [--conflict RULE] [PATH...]",
     "restore stored files (all of them, or those at or below each PATH)",
     "Without --to, files go back to their original places.\n"
     "  --to DIR              restore into DIR (which must exist)\n"
     "  --structure           below DIR, keep the original folders (the default with --to)\n"
     "  --flat                put every file directly into DIR\n"
     "  --conflict RULE       when a different file is in the way: overwrite, rename (keep\n"
     "                        both), skip, or ask (on a terminal; otherwise the restore stops)\n"
     "                        (default: the stored restore option)\n"},
    {"ls", "ls [PATH...]", "list the stored files of the current backup set",
     "Lists every stored file, or those at or below each PATH, with size and backup date.\n"},
    {"status", "status", "show the account, the backup set and the selection",
     "Works offline: shows what is stored on this computer.\n"},
    {"config", "config [--machine] [NAME [VALUE] | --unset NAME]",
     "list, read or set the configuration values",
     "Without NAME lists every value a user may set, with its value and where it comes from\n"
     "(user, machine, built-in or default). With NAME prints that value; with NAME VALUE stores\n"
     "it in the user settings, which win over the machine's. 'docs/operations.md' describes\n"
     "each value.\n"
     "  --machine             read or write the machine-wide settings (where writable)\n"
     "  --unset               remove the value, so the next layer applies again\n"},
    {"proxy", "proxy [--user NAME [--password-file FILE] | --forget]",
     "store the credentials for the web proxy (http_proxy, https_proxy)",
     "Without options shows the proxy in use and the stored user name. The password is read\n"
     "like the one of 'login' and kept in the keyring when one is reachable.\n"
     "  --user NAME           the proxy user name to store\n"
     "  --password-file FILE  read the proxy password from the first line of FILE\n"
     "  --forget              remove the stored proxy credentials\n"},
    {"schedule", "schedule [daily|weekly|monthly HH:MM | idle [--battery] | manual | off | on]",
     "show or set when backups start by themselves",
     "Without arguments shows the schedule. Otherwise stores it and switches backups on (off\n"
     "switches them off and keeps the schedule; on switches them on again); the tray (BWTray)\n"
     "starts the backups. A time that passes while no backup can start (the computer off, a\n"
     "login just after it) is made up later the same day.\n"
     "  daily|weekly|monthly HH:MM  every 1, 7 or 30 days at that time of day\n"
     "  idle                  when nobody uses the computer and it is quiet, at most hourly;\n"
     "                        at once after 2 days without a backup\n"
     "  --battery             (idle) also start on battery power\n"
     "  manual                only backups you start\n"},
    {"select", "select add|remove PATH...", "add paths to the backup selection, or remove them",
     "'add' selects files and folders (a folder with everything below it); paths that no\n"
     "library holds go to the custom files. 'remove' deselects them.\n"},
};

// A linear, case-sensitive search that returns nullptr for an unknown name, which callers treat as
// "not a command".
const TCommandInfo* FindCommand(const std::string& name) {
  for (const TCommandInfo& info : kCommands) {
    if (name == info.Name) return &info;
  }
  return nullptr;
}

// One option: the commands that accept it (empty: every command) and what it does.
struct TOptionSpec {
  // An empty list means the option is accepted by every command, and also when no command is
  // given.
  std::vector<std::string> Commands;
  bool TakesValue;
  // Flags receive an empty string as the value.
  std::function<void(TCmdOptions&, const std::string&)> Apply;
};

// Maps the rule word to its number, for example "rename" to 1. The match is case-sensitive, so
// "Skip" is refused.
int ParseConflict(const std::string& text) {
  static const std::map<std::string, int> kRules = {
      {"overwrite", 0}, {"rename", 1}, {"skip", 2}, {"ask", 3}};
  const auto found = kRules.find(text);
  if (found == kRules.end()) {
    throw TUsageError("--conflict wants overwrite, rename, skip or ask, not '" + text + "'");
  }
  return found->second;
}

// At most three digits and nothing else keeps std::stoi from throwing or overflowing. For example,
// "007" gives 7, "100" is accepted, and "101" or "0100" are refused.
int ParseRetries(const std::string& text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) > 100) {
    throw TUsageError("--retries wants a number from 0 to 100, not '" + text + "'");
  }
  return std::stoi(text);
}

// The whole text must be consumed, so "5s" (used 1 of 2) is refused. Failing conversions such as
// "" or "abc" reset used to 0. The negated test also refuses "nan", which compares false both
// ways, and "inf", which is above 3600.
double ParsePause(const std::string& text) {
  size_t used = 0;
  double seconds = -1;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(seconds >= 0 && seconds <= 3600)) {
    throw TUsageError("--retry-pause wants seconds from 0 to 3600, not '" + text + "'");
  }
  return seconds;
}

// Built once, on the first call, and shared by both phases of ParseCommandLine.
const std::map<std::string, TOptionSpec>& OptionSpecs() {
  static const std::map<std::string, TOptionSpec> kSpecs = {
      {"--help", {{}, false, [](TCmdOptions& o, const std::string&) { o.Help = true; }}},
      {"-h", {{}, false, [](TCmdOptions& o, const std::string&) { o.Help = true; }}},
      {"--verbose", {{}, false, [](TCmdOptions& o, const std::string&) { o.Verbose = true; }}},
      {"--service", {{}, true, [](TCmdOptions& o, const std::string& v) { o.Service = v; }}},
      {"--user", {{"login", "signup", "proxy"}, true, [](TCmdOptions& o, const std::string& v) { o.User = v; }}},
      {"--password-file",
       {{"login", "signup", "proxy"}, true, [](TCmdOptions& o, const std::string& v) { o.PasswordFile = v; }}},
      {"--retries", {{}, true, [](TCmdOptions& o, const std::string& v) { o.Retries = ParseRetries(v); }}},
      {"--retry-pause",
       {{}, true, [](TCmdOptions& o, const std::string& v) { o.RetryPauseSeconds = ParsePause(v); }}},
      {"--machine", {{"config"}, false, [](TCmdOptions& o, const std::string&) { o.Machine = true; }}},
      {"--unset", {{"config"}, false, [](TCmdOptions& o, const std::string&) { o.Unset = true; }}},
      {"--forget", {{"proxy"}, false, [](TCmdOptions& o, const std::string&) { o.Forget = true; }}},
      {"--battery", {{"schedule"}, false, [](TCmdOptions& o, const std::string&) { o.Battery = true; }}},
      {"--newsletter", {{"signup"}, false, [](TCmdOptions& o, const std::string&) { o.Newsletter = true; }}},
      {"--use", {{"sets"}, true, [](TCmdOptions& o, const std::string& v) { o.UseSet = v; }}},
      {"--new", {{"sets"}, false, [](TCmdOptions& o, const std::string&) { o.NewSet = true; }}},
      {"--count", {{"backup"}, false, [](TCmdOptions& o, const std::string&) { o.Count = true; }}},
      {"--to", {{"restore"}, true, [](TCmdOptions& o, const std::string& v) { o.To = v; }}},
      {"--structure",
       {{"restore"}, false,
        [](TCmdOptions& o, const std::string&) {
          // Layout starts unset. The second of the two options throws whichever comes first, while
          // repeating the same one is accepted.
          if (o.Layout == TRestoreLayout::Flat) throw TUsageError("--structure and --flat exclude each other");
          o.Layout = TRestoreLayout::Structure;
        }}},
      {"--flat",
       {{"restore"}, false,
        [](TCmdOptions& o, const std::string&) {
          if (o.Layout == TRestoreLayout::Structure) throw TUsageError("--structure and --flat exclude each other");
          o.Layout = TRestoreLayout::Flat;
        }}},
      {"--conflict",
       {{"restore"}, true, [](TCmdOptions& o, const std::string& v) { o.Conflict = ParseConflict(v); }}},
  };
  return kSpecs;
}

// Options that would put a secret where every user of the machine can read it.
bool IsSecretOption(const std::string& name) {
  return name == "--password" || name == "-p" || name == "--pass";
}

}  // namespace

// Option values are applied only after the command is known, so options may stand before or after
// it, as in "bwcmd --verbose status" or "bwcmd status --verbose".
TCmdOptions ParseCommandLine(const std::vector<std::string>& args) {
  TCmdOptions options;
  bool onlyOperands = false;
  std::vector<std::string> pending;  // options seen before the command, checked afterwards
  // Keeps the options in the order given, so a repeated value option ends with the last value:
  // "--user a --user b" leaves User "b".
  std::vector<std::pair<std::string, std::string>> given;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is consumed. Every later word, even "-x" or another "--", becomes the
    // command or an operand.
    if (!onlyOperands && arg == "--") {
      onlyOperands = true;
      continue;
    }
    // A lone "-" is longer than nothing but not longer than one character, so it is treated as a
    // positional word.
    if (!onlyOperands && arg.size() > 1 && arg[0] == '-') {
      std::string name = arg;
      std::string value;
      bool inlineValue = false;
      const size_t eq = arg.find('=');
      // Only double-dash options split at the first '='. "--to=a=b" gives the value "a=b", while
      // "-h=1" stays whole and is reported as an unknown option.
      if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
      // Checked before the lookup, so these names, including "--password=x", get the explaining
      // message instead of "unknown option".
      if (IsSecretOption(name)) {
        throw TUsageError(
            "passwords are not taken from the command line (other users can see it); use "
            "--password-file FILE or BRIMSTOW_PASSWORD");
      }
      const auto spec = OptionSpecs().find(name);
      if (spec == OptionSpecs().end()) throw TUsageError("unknown option " + name);
      // The next word is taken as the value whatever it looks like, so "--user --verbose" sets
      // User to "--verbose".
      if (spec->second.TakesValue && !inlineValue) {
        if (i + 1 >= args.size()) throw TUsageError(name + " needs a value");
        value = args[++i];
      } else if (!spec->second.TakesValue && inlineValue) {
        throw TUsageError(name + " takes no value");
      }
      // Refuses both "--to=" and an empty next word.
      if (spec->second.TakesValue && value.empty()) throw TUsageError(name + " needs a value");
      given.emplace_back(name, value);
      continue;
    }
    if (options.Command.empty()) {
      options.Command = arg;
    } else {
      options.Operands.push_back(arg);
    }
  }

  // Without a command, no command restrictions apply, so "bwcmd --user x --help" is accepted and
  // returns with Help set.
  if (options.Command.empty()) {
    // "bwcmd --help" alone is fine; anything else needs a command.
    for (const auto& [name, value] : given) OptionSpecs().at(name).Apply(options, value);
    if (options.Help) return options;
    throw TUsageError("no command given (try 'bwcmd --help')");
  }
  // The command name is checked before any option, so "bwcmd foo --help" reports the unknown
  // command rather than showing help.
  if (!FindCommand(options.Command)) {
    throw TUsageError("unknown command '" + options.Command + "' (try 'bwcmd --help')");
  }
  // Options are checked and applied in the order given. The first one that does not apply throws,
  // after the earlier ones have already been written.
  for (const auto& [name, value] : given) {
    const TOptionSpec& spec = OptionSpecs().at(name);
    if (!spec.Commands.empty() &&
        std::find(spec.Commands.begin(), spec.Commands.end(), options.Command) == spec.Commands.end()) {
      throw TUsageError(name + " does not apply to '" + options.Command + "'");
    }
    spec.Apply(options, value);
  }
  // With --help, the operand rules below are skipped, so "bwcmd select --help" shows help instead
  // of asking for add or remove.
  if (options.Help) return options;

  const std::string& c = options.Command;
  if (c == "select") {
    if (options.Operands.empty()) throw TUsageError("select needs 'add' or 'remove'");
    // The first operand becomes the subcommand: "select add a b" gives SubCommand "add" and
    // Operands {"a", "b"}.
    options.SubCommand = options.Operands.front();
    options.Operands.erase(options.Operands.begin());
    if (options.SubCommand != "add" && options.SubCommand != "remove") {
      throw TUsageError("select wants 'add' or 'remove', not '" + options.SubCommand + "'");
    }
    if (options.Operands.empty()) throw TUsageError("select " + options.SubCommand + " needs at least one PATH");
  } else if (c == "config") {
    // Allows NAME VALUE, or exactly one NAME with --unset. For example, "config --unset x y" gives
    // most 1 and names "y" as the extra operand.
    const size_t most = options.Unset ? 1 : 2;
    if (options.Operands.size() > most) {
      throw TUsageError("config takes NAME and VALUE at most, not '" + options.Operands[most] + "'");
    }
    if (options.Unset && options.Operands.size() != 1) throw TUsageError("--unset needs a NAME");
  } else if (c == "schedule") {
    // Only counts are checked here; ParseChoice checks the kind and the time when the command
    // runs.
    if (options.Operands.size() > 2) throw TUsageError("schedule takes a kind and a time at most");
    if (options.Battery && (options.Operands.empty() || options.Operands[0] != "idle")) {
      throw TUsageError("--battery applies to 'schedule idle' only");
    }
  } else if (c != "restore" && c != "ls" && !options.Operands.empty()) {
    throw TUsageError("'" + c + "' takes no operand ('" + options.Operands.front() + "')");
  }
  if (c == "proxy" && options.Forget && !options.User.empty()) {
    throw TUsageError("--user and --forget exclude each other");
  }
  if (c == "proxy" && !options.PasswordFile.empty() && options.User.empty()) {
    throw TUsageError("--password-file needs --user NAME");
  }
  if (c == "sets" && options.NewSet && !options.UseSet.empty()) {
    throw TUsageError("--use and --new exclude each other");
  }
  // An explicit layout needs --to. Layout is tested as set or unset before its value is read.
  if (c == "restore" && options.Layout && options.To.empty()) {
    throw TUsageError(std::string(options.Layout == TRestoreLayout::Flat ? "--flat" : "--structure") +
                      " needs --to DIR");
  }
  return options;
}

// A known command gets its usage, its summary ended with a period, its details and the common
// options. Any other name, including an empty one, gets the program help.
std::string UsageText(const std::string& command) {
  if (const TCommandInfo* info = FindCommand(command)) {
    return std::string("usage: bwcmd ") + info->Usage + "\n" + info->Summary + ".\n" + info->Details +
           kCommonOptions;
  }
  std::string text =
      "usage: bwcmd COMMAND [OPTIONS] [ARGS]\n"
      "The Brimstow backup engine on the command line. It shares the settings, the selection,\n"
      "the login and the stored listing with the desktop program.\n\ncommands:\n";
  for (const TCommandInfo& info : kCommands) {
    std::string name = info.Name;
    // Pads each name to a ten-character column so the summaries line up; a longer name would be
    // cut to ten characters.
    name.resize(10, ' ');
    text += "  " + name + info.Summary + "\n";
  }
  text += std::string("\noptions of every command:\n") + kCommonOptions +
          "\n'bwcmd COMMAND --help' shows the options of a command.\n"
          "Exit codes: 0 done, 1 failed, 2 wrong command line, 3 some files failed, 130 stopped.\n";
  return text;
}
