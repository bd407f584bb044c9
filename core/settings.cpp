#include "core/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "platform/guid.h"

namespace {

using namespace regname;

constexpr THive kCU = THive::CurrentUser;
constexpr THive kLM = THive::LocalMachine;

// ---------------------------------------------------------------------------------------------
// Machine identifier hash: multiply by an odd constant and mix in a table entry per byte. The
// table is 256 values of splitmix64 from a fixed seed, computed by the compiler, so the hash is
// the same in every build and every deliverable.

constexpr uint64_t kHashMultiplier = 0x00000100000001B3ull;  // odd
constexpr uint64_t kHashSeed = 0x4272696D73746F77ull;        // "Brimstow"

struct HashTable {
  uint64_t entry[256];
};

constexpr HashTable MakeHashTable(uint64_t seed) {
  HashTable table{};
  uint64_t state = seed;
  for (int i = 0; i < 256; ++i) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    table.entry[i] = z ^ (z >> 31);
  }
  return table;
}

constexpr HashTable kHashTable = MakeHashTable(kHashSeed);

// ---------------------------------------------------------------------------------------------
// Decimal texts

// A whole decimal number, optionally signed, blanks around it allowed; false for anything else
// (empty text, other characters, out of the 64-bit range).
bool TryParseInt64(const std::string& text, int64_t& out) {
  size_t i = 0, end = text.size();
  while (i < end && text[i] == ' ') ++i;
  while (end > i && text[end - 1] == ' ') --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return false;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t ReadDecimal(THive hive, const char* name, int64_t fallback) {
  std::string text;
  int64_t value = 0;
  if (ReadText(hive, kAppKey, name, text) && TryParseInt64(text, value)) return value;
  return fallback;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t result = 0;
  if (!__builtin_mul_overflow(a, b, &result)) return result;
  return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// kbit/s to bytes per second.
int64_t KbitToBytes(int64_t kbit) { return SaturatingMul(kbit, 1024) / 8; }

std::string WithTrailingSlash(std::string address) {
  if (address.empty() || address.back() != '/') address += '/';
  return address;
}

// Each load step runs on its own: a failure leaves the fields of that step and of the later
// ones as they were.
template <typename Step>
void Guarded(Step step) {
  try {
    step();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void LoadFlagText(const char* name, bool& field) {
  std::string text;
  if (ReadText(kCU, kAppKey, name, text)) field = text == "1";
}

void LoadDateTime(const char* name, TDateTime& field) {
  TDateTime value = 0;
  if (ReadDateTime(kCU, kAppKey, name, value)) field = value;
}

void LoadByte(const char* name, uint8_t& field) {
  uint32_t value = 0;
  if (ReadNumber(kCU, kAppKey, name, value)) field = static_cast<uint8_t>(value & 0xFF);
}

void LookupText(const char* name, std::string& field) { field = ConfigLookup(name, field); }

void LookupDecimal(const char* name, int64_t& field) {
  int64_t value = 0;
  if (TryParseInt64(ConfigLookup(name, std::to_string(field)), value)) field = value;
}

}  // namespace

TBWSettings& Settings() {
  static TBWSettings settings;
  return settings;
}

uint64_t MachineIdHash(std::string_view text) {
  uint64_t hash = 1;
  for (unsigned char byte : text) hash = (hash * kHashMultiplier) ^ kHashTable.entry[byte];
  return hash;
}

std::string MachineIdText(std::string_view text) {
  // The absolute value of the hash read as a signed number. The magnitude is taken unsigned so
  // that the one value without a positive counterpart (-2^63) still gives a positive number.
  const uint64_t hash = MachineIdHash(text);
  const uint64_t magnitude = (hash >> 63) ? 0 - hash : hash;
  return std::to_string(magnitude);
}

std::string NewMachineId() {
  std::string source;
  for (char c : platform::NewGuidText())
    if (c != '{' && c != '}' && c != '-') source += c;
  source += std::to_string(std::llround(Now() * kMillisecondsPerDay));
  return MachineIdText(source);
}

void LoadSettings(TBWSettings& s) {
  Guarded([&] {
    std::string uid;
    // An empty identifier identifies nothing: it is replaced like a missing one.
    if (!ReadText(kLM, kAppKey, kUid, uid) || uid.empty()) {
      uid = NewMachineId();
      WriteText(kLM, kAppKey, kUid, uid);  // a user without write access gets a fresh one each time
    }
    s.MachineId = uid;
  });
  Guarded([&] {
    LoadFlagText(kSkipWizard, s.SkipWizard);
    LoadFlagText(kShowSignup, s.ShowSignup);
    LoadFlagText(kScheduleEnabled, s.ScheduleEnabled);
  });
  Guarded([&] {
    LoadDateTime(kLastBackup, s.LastBackup);
    LoadDateTime(kLastFinishedBackup, s.LastFinishedBackup);
    LoadDateTime(kLastScheduledBackup, s.LastScheduledBackup);
    LoadDateTime(kNextScheduledBackup, s.NextScheduledBackup);
  });
  Guarded([&] {
    LoadByte(kScheduleType, s.ScheduleType);
    LoadByte(kScheduleInterval, s.ScheduleInterval);
    LoadByte(kRestoreConflict, s.RestoreConflict);
    LoadByte(kRestoreDest, s.RestoreDest);
    LoadFlagText(kScheduleBattery, s.ScheduleBattery);
    LoadDateTime(kScheduleTime, s.ScheduleTime);
    WideString path;
    if (ReadUtf8Text(kCU, kAppKey, kRestoreDestPath, path)) s.RestoreDestPath = path;
    std::string ignore;
    if (ReadText(kCU, kAppKey, kLoginIgnore, ignore)) {
      int64_t value = 0;
      s.LoginIgnore = TryParseInt64(ignore, value) ? static_cast<uint8_t>(value & 0xFF) : 0;
    }
    LoadDateTime(kLoginLast, s.LoginLast);
  });
  Guarded([&] {
    std::string sub;
    s.SubId = ReadText(kLM, kAppKey, kSubId, sub) ? sub : std::string();
  });
  Guarded([&] {
    s.TrackUser = ConfigLookup(kTrackUser, "0") == "1";
    s.ShowLogin = ConfigLookup(kShowLogin, "0") == "1";
    s.CfgId = ConfigLookup(kCfgId, "1");
    s.HomeUrl = WithTrailingSlash(ConfigLookup(kHomeUrl, s.HomeUrl));
    s.HomeSecUrl = WithTrailingSlash(ConfigLookup(kHomeSecUrl, s.HomeSecUrl));
    s.ApiGlobalUrl = WithTrailingSlash(ConfigLookup(kApiGlobalUrl, s.ApiGlobalUrl));
    LookupText(kHelpUrl, s.HelpUrl);
    LookupText(kForgotUrl, s.ForgotUrl);
    LookupText(kAccountUrl, s.AccountUrl);
    LookupText(kSupportUrl, s.SupportUrl);
    LookupText(kTermsUrl, s.TermsUrl);
    LookupText(kPrivacyUrl, s.PrivacyUrl);
    LookupText(kPhoneNonUs, s.PhoneNonUs);
    LookupText(kPhoneUs, s.PhoneUs);
    LookupDecimal(kRenewUploadLimit, s.RenewUploadLimit);
    LookupDecimal(kUploadLimit, s.UploadLimit);
    LookupDecimal(kLargeBackupSize, s.LargeBackupSize);
    LookupDecimal(kLargeBackupUploadLimit, s.LargeBackupUploadLimit);
    LookupText(kShowNewWizard, s.ShowNewWizard);
  });
}

void LoadSettings() { LoadSettings(Settings()); }

void SaveSettings(const TBWSettings& s) {
  try {
    WriteText(kCU, kAppKey, kShowSignup, std::to_string(s.ShowSignup ? 1 : 0));
    WriteText(kCU, kAppKey, kSkipWizard, std::to_string(s.SkipWizard ? 1 : 0));
    WriteText(kCU, kAppKey, kLoginIgnore, std::to_string(s.LoginIgnore));
    WriteDateTime(kCU, kAppKey, kLoginLast, s.LoginLast);
    WriteNumber(kCU, kAppKey, kScheduleType, s.ScheduleType);
    WriteText(kCU, kAppKey, kScheduleBattery, std::to_string(s.ScheduleBattery ? 1 : 0));
    WriteNumber(kCU, kAppKey, kScheduleInterval, s.ScheduleInterval);
    WriteDateTime(kCU, kAppKey, kScheduleTime, s.ScheduleTime);
    WriteNumber(kCU, kAppKey, kRestoreConflict, s.RestoreConflict);
    WriteNumber(kCU, kAppKey, kRestoreDest, s.RestoreDest);
    WriteUtf8Text(kCU, kAppKey, kRestoreDestPath, s.RestoreDestPath);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void SaveSettings() { SaveSettings(Settings()); }

namespace {

// A re-upload window: for a few days after much of the stored backup went missing, the upload
// runs at the re-upload speed until 90 % of what has to come back has been sent. Registry errors
// reach the caller.
bool RenewWindowOpen(TDateTime now) {
  TDateTime start = 0;
  if (!ReadDateTime(kCU, kAppKey, kUploadLimitStart, start)) return false;
  if (!(now - start < kRenewWindowDays)) return false;
  const int64_t windowSize = ReadDecimal(kCU, kUploadLimitSize, 0);
  const int64_t uploaded = ReadDecimal(kCU, kUploadSize, 0);
  // uploaded <= 0.9 * windowSize, without rounding.
  if (static_cast<__int128>(uploaded) * 10 <= static_cast<__int128>(windowSize) * 9) return true;
  DeleteValue(kCU, kAppKey, kUploadLimitStart);
  WriteText(kCU, kAppKey, kUploadLimitSize, "0");
  return false;
}

}  // namespace

bool RenewLimitActive(TDateTime now) {
  try {
    return RenewWindowOpen(now);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

bool RenewLimitActive() { return RenewLimitActive(Now()); }

namespace {

int64_t SpeedWithWindow(const TBWSettings& s, const std::string& accountLimit, bool windowOpen) {
  const int64_t backupSize = ReadDecimal(kCU, kBackupSize, 0);
  int64_t speed = backupSize <= SaturatingMul(s.LargeBackupSize, 1024 * 1024)
                      ? kUnlimitedUploadSpeed
                      : KbitToBytes(s.LargeBackupUploadLimit);

  if (windowOpen) speed = KbitToBytes(s.RenewUploadLimit);

  int64_t account = 0;
  if (!TryParseInt64(accountLimit, account)) account = s.UploadLimit;
  // A negative limit is no limit at all rather than a negative speed.
  if (account > 0) speed = std::min(speed, KbitToBytes(account));
  return speed;
}

}  // namespace

int64_t UploadSpeedLimit(const TBWSettings& s, const std::string& accountLimit, TDateTime now) {
  return SpeedWithWindow(s, accountLimit, RenewWindowOpen(now));
}

int64_t UploadSpeedLimit(const std::string& accountLimit) {
  try {
    return UploadSpeedLimit(Settings(), accountLimit, Now());
  } catch (...) {
    BW_LOG_CAUGHT();
    return KbitToBytes(Settings().UploadLimit);
  }
}

TUploadRule CurrentUploadRule(const std::string& accountLimit) {
  TUploadRule rule;
  try {
    rule.RenewWindowOpen = RenewWindowOpen(Now());
  } catch (...) {
    // As RenewLimitActive: an unreadable window is a closed one.
    BW_LOG_CAUGHT();
    rule.RenewWindowOpen = false;
  }
  try {
    rule.Speed = SpeedWithWindow(Settings(), accountLimit, rule.RenewWindowOpen);
  } catch (...) {
    BW_LOG_CAUGHT();
    rule.Speed = KbitToBytes(Settings().UploadLimit);
  }
  return rule;
}
