/*
 * Turns the program's arguments into a TCommandLine. The argv overload drops the program's name
 * and passes the rest on. The vector overload stores them, looks for the wait and bundle flags in
 * arguments 1 to 3, and matches argument 1 against the switch table. It reads argument 2 as a
 * modifier only for a scheduled backup.
 */
#include "startup/command_line.h"

#include "core/strings.h"
#include "mainwin/main_rules.h"

bool SameSwitch(const std::string& argument, const char* switchText) {
  return EqualsNoCase(argument, switchText);
}

bool TCommandLine::Housekeeping() const {
  switch (Switch) {
    case TRunSwitch::Install:
    case TRunSwitch::Uninstall:
    case TRunSwitch::Stop:
    case TRunSwitch::Check:
    case TRunSwitch::CompleteUpdate:
    case TRunSwitch::AuthHit:
      return true;
    default:
      return false;
  }
}

bool TCommandLine::ShowsMainWindow() const { return !StartsHidden(Arg(1)); }

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  line.Args = args;
  // Arg returns an empty string past the end, so a shorter command line matches nothing here.
  // Bundle uses == and so needs the exact case.
  for (size_t n = 1; n <= 3; ++n) {
    if (SameSwitch(line.Arg(n), kSwitchWait)) line.Wait = true;
    if (line.Arg(n) == kSwitchBundle) line.Bundle = true;
  }
  static const struct {
    const char* text;
    TRunSwitch row;
  } kRows[] = {
      {kSwitchInstall, TRunSwitch::Install},
      {kSwitchUninstall, TRunSwitch::Uninstall},
      {kSwitchStop, TRunSwitch::Stop},
      {kSwitchCheck, TRunSwitch::Check},
      {kSwitchCompleteUpdate, TRunSwitch::CompleteUpdate},
      {kSwitchAuthHit, TRunSwitch::AuthHit},
      {kSwitchAdd, TRunSwitch::Add},
      {kSwitchRemove, TRunSwitch::Remove},
      {kSwitchBackup, TRunSwitch::Backup},
      {kSwitchScheduledBackup, TRunSwitch::ScheduledBackup},
      {kSwitchInitialBackup, TRunSwitch::InitialBackup},
      {kSwitchBubble, TRunSwitch::Bubble},
      {kSwitchCheckRenew, TRunSwitch::CheckRenew},
  };
  const std::string first = line.Arg(1);
  // The first matching row sets Switch. With no match it stays None; for example, "/foo" leaves
  // None.
  for (const auto& row : kRows) {
    if (SameSwitch(first, row.text)) {
      line.Switch = row.row;
      break;
    }
  }
  // Argument 2 is a single string, so at most one of Force and Renew can be set.
  if (line.Switch == TRunSwitch::ScheduledBackup) {
    line.Force = SameSwitch(line.Arg(2), kSwitchForce);
    line.Renew = SameSwitch(line.Arg(2), kSwitchRenew);
  }
  return line;
}

TCommandLine ParseCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  // Starting at 1 keeps argv[0] out, so Arg(1) is the first real argument.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseCommandLine(args);
}
