// schedule: when backups start by themselves, set without the window.

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/cmd_runtime.h"
#include "cmd/commands.h"
#include "core/backup_schedule.h"
#include "core/named_objects.h"
#include "core/settings.h"

namespace {

using TKind = TScheduleChoice::TKind;

// "H:MM" or "HH:MM", 00:00 to 23:59.
bool ParseTimeOfDay(const std::string& text, int& hour, int& minute) {
  // Takes the colon only at index 1 or 2 with exactly two characters after it, and every other
  // character must be a digit, so std::stoi cannot throw here. For example, "7:05" gives colon 1
  // and size 4 (1 + 3), while "123:00" and "7:5" are refused before anything is parsed.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
  }
  hour = std::stoi(text.substr(0, colon));
  minute = std::stoi(text.substr(colon + 1));
  // Hour and minute are written even when the range check fails. "24:00" or "9:75" parse as
  // numbers but return false here.
  return hour < 24 && minute < 60;
}

// Reads words[0] without checking, so the caller must pass at least one operand (CmdSchedule
// does). ParseCommandLine already limits schedule to two operands and --battery to "idle".
TScheduleChoice ParseChoice(const TCmdOptions& options) {
  const std::vector<std::string>& words = options.Operands;
  const std::string& kind = words[0];
  TScheduleChoice choice;
  const struct {
    const char* Word;
    TKind Kind;
  } kinds[] = {{"daily", TKind::Daily}, {"weekly", TKind::Weekly}, {"monthly", TKind::Monthly},
               {"idle", TKind::Idle},   {"manual", TKind::Manual}, {"off", TKind::Off},
               {"on", TKind::On}};
  bool known = false;
  // There is no break, but the words are distinct, so at most one entry matches. An unknown kind
  // leaves known false.
  for (const auto& k : kinds) {
    if (kind == k.Word) {
      choice.Kind = k.Kind;
      known = true;
    }
  }
  if (!known) {
    throw TUsageError("schedule wants daily, weekly, monthly, idle, manual, off or on, not '" + kind + "'");
  }
  // Only the three timed kinds take a time. For example, "daily 23:30" sets Hour 23 and Minute 30,
  // "daily" alone throws, and "idle 10:00" is refused below.
  const bool atTime = choice.Kind == TKind::Daily || choice.Kind == TKind::Weekly || choice.Kind == TKind::Monthly;
  if (atTime) {
    if (words.size() != 2) throw TUsageError("schedule " + kind + " needs the time of day (HH:MM)");
    if (!ParseTimeOfDay(words[1], choice.Hour, choice.Minute)) {
      throw TUsageError("schedule " + kind + " wants a time of day from 00:00 to 23:59, not '" + words[1] + "'");
    }
  } else if (words.size() > 1) {
    throw TUsageError("schedule " + kind + " takes no time of day ('" + words[1] + "')");
  }
  // Copied for every kind. The command line lets it be true only for idle.
  choice.Battery = options.Battery;
  return choice;
}

// Reloads the settings so the printout shows what StoreSchedule has just written as well as the
// stored state.
void PrintSchedule() {
  LoadSettings();
  const TBWSettings& settings = Settings();
  std::printf("Backups:      %s\n", settings.ScheduleEnabled ? "on" : "off (nothing starts by itself)");
  std::printf("Schedule:     %s\n", ScheduleText(settings).c_str());
  // The next time is printed only for schedule type 1, and only when one is stored (non-zero).
  if (settings.ScheduleType == 1 && settings.NextScheduledBackup != 0) {
    std::printf("Next backup:  %s\n", ShortStamp(settings.NextScheduledBackup).c_str());
  }
  if (settings.ScheduleEnabled && !TrayIsRunning()) {
    std::printf("The tray (BWTray) is not running: it starts the scheduled backups, and starts\n"
                "with every login once the set-up is done.\n");
  }
}

}  // namespace

// With operands, it stores the choice first and fails with TCmdFailure if the settings cannot be
// written. It then prints the schedule in either case.
int CmdSchedule(TCmdRuntime& runtime) {
  const TCmdOptions& options = runtime.Options();
  if (!options.Operands.empty()) {
    if (!StoreSchedule(ParseChoice(options))) throw TCmdFailure("cannot change the user settings (not writable here)");
  }
  PrintSchedule();
  return kExitOk;
}
