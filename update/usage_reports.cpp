/*
 * Builds and sends the usage reports. A TDailyHitThr or TInstallHitThread gathers facts, packs
 * them into an encoded parameter set and puts it into the report address in its constructor, and
 * its thread sends that address later. For the daily report with a non-zero mode, the answer is
 * parsed by ReadDailyAnswer. An accepted answer removes the sent counters, goes through
 * ApplyConfigPush's whitelist and hands offers to the handler set by SetOfferHandler.
 */
#include "update/usage_reports.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <random>

#include "core/date_time.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "pluginhost/plugin_system.h"
#include "server/bw_server.h"
#include "support/http.h"
#include "support/xml.h"
#include "update/version_stamp.h"

namespace {

// Guards gOfferHandler, which SetOfferHandler may replace while a report thread reads it.
std::mutex gOfferLock;
TOfferHandler gOfferHandler;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Empty when the stored value is missing or does not decode.
std::string StoredLoginName() {
  std::string packed;
  if (!ReadText(THive::CurrentUser, kAppKey, regname::kLogin, packed)) return std::string();
  TCryptURL login;
  if (!login.Decode(packed)) return std::string();
  return login.GetParam("L");
}

// Days as the floor of the date difference, e.g. 3.7 becomes 3; a first call stores now and
// reports 0, and an install date in the future also gives 0.
int64_t InstallAgeDays() {
  TDateTime installed = 0;
  const TDateTime now = Now();
  if (!ReadDateTime(THive::LocalMachine, kAppKey, regname::kInstall, installed)) {
    WriteDateTime(THive::LocalMachine, kAppKey, regname::kInstall, now);
    return 0;
  }
  const double days = std::floor(now - installed);
  return days > 0 ? static_cast<int64_t>(days) : 0;
}

// Adds one pair with a random name and value, e.g. "RAND0_417" = "52013": the name number is below
// 1000 and the value below 100000.
void AddRandomPair(TCryptURL& params, const char* prefix, const TReportRandom& random) {
  const uint32_t r1 = random(1000);
  const uint32_t r0 = random(100000);
  params.SetParam(std::string(prefix) + std::to_string(r1), std::to_string(r0));
}

std::string Trim(const std::string& text) { return TrimBlanks(text); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllDigits(const std::string& value, size_t maxLength) {
  if (value.empty() || value.size() > maxLength) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return true;
}

// Only control bytes are refused; bytes from 0x80 up pass.
bool PlainText(const std::string& value, size_t maxLength) {
  if (value.size() > maxLength) return false;
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The handler is copied under the lock and called outside it, so a long update does not hold the
// lock and the handler may itself call SetOfferHandler.
void HandleOffer(const std::string& offers, bool silent, bool wait) {
  TOfferHandler handler;
  {
    std::lock_guard<std::mutex> guard(gOfferLock);
    handler = gOfferHandler;
  }
  if (handler) {
    handler(offers, silent, wait);
  } else {
    LogInfo("Update offered, but no updater is installed in this program");
  }
}

}  // namespace

TReportFacts GatherReportFacts(const TPluginSystem* plugins) {
  TReportFacts facts;
  const TBWSettings& settings = Settings();
  facts.CfgId = settings.CfgId;
  facts.MachineId = settings.MachineId;
  facts.SubId = settings.SubId;
  facts.Tracking = settings.TrackUser;
  facts.Login = StoredLoginName();
  facts.Language = CurrentLanguage();
  facts.InstallAgeDays = InstallAgeDays();
  facts.AppVersion = ProgramVersionOf(MainProgramFile());
  facts.TrayVersion = ProgramVersionOf(TrayProgramFile());
  // The support library and the shell extensions of other platforms have no files here; their
  // versions stay empty and are left out of the report.
  if (plugins) {
    for (int i = 0; i < plugins->Count(); ++i) {
      const TPlugin& plugin = plugins->Item(i);
      if (!plugin.Loaded()) continue;
      facts.PluginVersions.emplace_back(platform::WideToUtf8(plugin.Name()), PluginFileVersionOf(plugin.FileName()));
    }
  }
  return facts;
}

// The engine and its mutex are shared by every copy of the returned function, so copies draw from
// one sequence and may be called from several threads; a bound of 0 gives 0.
TReportRandom DefaultReportRandom() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  auto lock = std::make_shared<std::mutex>();
  return [engine, lock](uint32_t below) -> uint32_t {
    std::lock_guard<std::mutex> guard(*lock);
    return below == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, below - 1)(*engine);
  };
}

// Parameters are set in a fixed order with the random pairs spread between them; empty component
// versions are left out.
TCryptURL BuildDailyReportParams(const TReportFacts& facts, const std::string& counters,
                                 const TReportRandom& random) {
  TCryptURL p;
  AddRandomPair(p, "RAND0_", random);
  p.SetParam("CFG", facts.CfgId);
  p.SetParam("UID", facts.MachineId);
  AddRandomPair(p, "RAND1_", random);
  p.SetParam("LOG", facts.Login);
  p.SetParam("Lng", "en");
  AddRandomPair(p, "RAND2_", random);
  if (facts.Tracking && !counters.empty()) p.SetParam("CLS", counters);
  p.SetParam("INS", std::to_string(facts.InstallAgeDays));
  AddRandomPair(p, "RAND3_", random);
  p.SetParam("APP", facts.AppVersion);
  p.SetParam("TRAY", facts.TrayVersion);
  if (!facts.SupportVersion.empty()) p.SetParam("SUPPORT", facts.SupportVersion);
  if (!facts.ShellVersion.empty()) p.SetParam("SHELL", facts.ShellVersion);
  if (!facts.Shell64Version.empty()) p.SetParam("SHELL64", facts.Shell64Version);
  p.SetParam("PLUGINS", "1");
  for (const auto& [id, version] : facts.PluginVersions) {
    if (!version.empty()) p.SetParam(id, version);
  }
  p.SetParam("Lng", facts.Language);
  if (!facts.SubId.empty()) p.SetParam("SUBID", facts.SubId);
  return p;
}

// The login goes only into the uninstall report.
TCryptURL BuildInstallReportParams(const TReportFacts& facts, bool install, const TReportRandom& random) {
  TCryptURL p;
  AddRandomPair(p, "RNDX_", random);
  p.SetParam("CFG", facts.CfgId);
  p.SetParam("UID", facts.MachineId);
  AddRandomPair(p, "RNDY_", random);
  if (!install) p.SetParam("LOG", facts.Login);
  if (!facts.SubId.empty()) p.SetParam("SUBID", facts.SubId);
  return p;
}

// Matches are found in an upper-cased copy and the original text is copied around them, which
// works because Upper keeps every byte at its place; e.g. "a%cu%b" with "%CU%" and "X" gives
// "aXb".
std::string ReplaceMacroNoCase(const std::string& text, const std::string& macro,
                               const std::string& value) {
  if (macro.empty()) return text;
  const std::string upperText = Upper(text);
  const std::string upperMacro = Upper(macro);
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t at = upperText.find(upperMacro, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += value;
    from = at + macro.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Offers are collected from every "Ver" child of "Vers" as "ENT=URL" lines, and "Silent" is read
// only when there is at least one offer.
TDailyAnswer ReadDailyAnswer(int32_t status, const std::string& body) {
  TDailyAnswer answer;
  if (status != 200 || body.empty()) return answer;
  TXML xml;
  xml.LoadFromString(body);
  TXMLTag* result = xml.Root()->FindFirst("SendLogResult");
  if (!result || result->GetAttribute("Status") != "OK") return answer;
  answer.Accepted = true;
  if (TXMLTag* vers = result->FindFirst("Vers")) {
    for (TXMLTag* ver = vers->FindFirst("Ver"); ver; ver = vers->FindNext()) {
      answer.Offers += ver->GetAttribute("ENT") + "=" + ver->GetAttribute("URL") + "\r\n";
    }
  }
  if (!answer.Offers.empty()) {
    if (TXMLTag* silent = result->FindFirst("Silent")) answer.Silent = Trim(silent->Value) == "1";
  }
  if (TXMLTag* config = result->FindFirst("Config")) {
    answer.HasConfig = true;
    answer.Config = config->Value;
  }
  return answer;
}

// A "%" not followed by two hex digits is kept as it is, e.g. "%4" at the end stays; "a+b%41"
// becomes "a bA".
std::string DecodePercentPlus(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The name is upper-cased before it is compared, so only upper-case constants can match; limits
// take 1 to 12 digits, flags exactly "0" or "1", texts up to 64 printable bytes, and any other
// name is refused.
bool IsPushableValue(const std::string& name, const std::string& value) {
  static const char* const kLimits[] = {regname::kUploadLimit,      regname::kRenewUploadLimit,
                                        regname::kLargeBackupSize,  regname::kLargeBackupUploadLimit,
                                        regname::kUploadLimitStart, regname::kUploadLimitSize};
  static const char* const kFlags[] = {regname::kShowSignup, regname::kShowNewWizard,
                                       regname::kShowNewWizardNoThanks, regname::kThankYouShow};
  static const char* const kTexts[] = {regname::kPhoneNonUs, regname::kPhoneUs};
  const std::string upper = Upper(name);
  for (const char* n : kLimits)
    if (upper == n) return AllDigits(value, 12);
  for (const char* n : kFlags)
    if (upper == n) return value == "0" || value == "1";
  for (const char* n : kTexts)
    if (upper == n) return PlainText(value, 64);
  return false;
}

TConfigPushResult ApplyConfigPush(const std::string& configText) {
  TConfigPushResult result;
  const std::string text = RotateText(DecodePercentPlus(configText));
  size_t start = 0;
  while (start < text.size()) {
    // Lines end at CR or LF; a CR LF pair leaves an empty line that the empty-name test skips.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    std::string name = Trim(line.substr(0, eq));
    // The value is not trimmed, and a line without "=" gets an empty value, which none of the
    // accepted kinds allows.
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name.empty()) continue;
    const size_t colon = name.find(':');
    // "X:UPLOADLIMIT=5" is treated as the value UPLOADLIMIT.
    if (colon != std::string::npos) name = name.substr(colon + 1);
    if (name.empty()) continue;
    if (!IsPushableValue(name, value)) {
      LogWarning("Configuration push refused for value " + name);
      result.Refused.push_back(name);
      continue;
    }
    if (WriteText(THive::LocalMachine, kAppKey, name, value)) {
      LogInfo("Configuration push wrote " + name);
      result.Written.push_back(name);
    } else {
      // A value that could not be written appears in neither list.
      LogWarning("Configuration push could not write " + name);
    }
  }
  return result;
}

void SetOfferHandler(TOfferHandler handler) {
  std::lock_guard<std::mutex> guard(gOfferLock);
  gOfferHandler = std::move(handler);
}

// Everything is prepared here, on the caller's thread, so Address and SentCounters can be read
// before the thread runs; any failure leaves the address empty and the thread then sends nothing.
TDailyHitThr::TDailyHitThr(bool freeOnTerminate, int mode, const TPluginSystem* plugins,
                           TReportRandom random)
    : freeOnTerminate_(freeOnTerminate), mode_(mode) {
  try {
    const TReportFacts facts = GatherReportFacts(plugins);
    tracking_ = facts.Tracking;
    const std::string counters = tracking_ ? UserTrack().ReportText() : std::string();
    TCryptURL params = BuildDailyReportParams(facts, counters, random);
    // Counters are remembered only when they actually went out, so only those are subtracted
    // later.
    if (params.IndexOfParam("CLS") >= 0) sentCounters_ = counters;
    const std::string packed = params.Encode();
    address_ = BWServer().ExpandUrlMacros(ReplaceMacroNoCase(kDailyReportUrl, "%CU%", packed));
  } catch (...) {
    BW_LOG_CAUGHT();
    address_.clear();
  }
}

// SetDone runs after every path, including exceptions, so a caller waiting on IsDone always
// returns.
void TDailyHitThr::Execute() {
  try {
    if (!address_.empty()) {
      const THTTPTextResult reply = HttpGetText(address_, nullptr);
      if (mode_ != 0) {
        const TDailyAnswer answer = ReadDailyAnswer(reply.StatusCode, reply.Body);
        if (answer.Accepted) {
          accepted_ = true;
          // Counters are subtracted only after the service accepted them, so a failed report
          // leaves them to go out in the next one.
          if (tracking_ && !sentCounters_.empty()) UserTrack().SubtractReported(sentCounters_);
          if (answer.HasConfig) {
            // Its own catch lets an offer still be handled when the configuration push throws.
            try {
              ApplyConfigPush(answer.Config);
            } catch (...) {
              BW_LOG_CAUGHT();
            }
          }
          // A thread owned by its caller makes the update wait; a self-freeing thread does not.
          if (!answer.Offers.empty()) HandleOffer(answer.Offers, answer.Silent, !freeOnTerminate_);
        } else {
          LogInfo("Daily report not accepted (status " + std::to_string(reply.StatusCode) + ")");
        }
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  SetDone();
}

// On failure the address stays empty and Execute sends nothing.
TInstallHitThread::TInstallHitThread(const std::string& action, bool install, TReportRandom random) {
  try {
    // Only the identity goes out: no versions, no counters, and nothing is written.
    TReportFacts facts;
    const TBWSettings& settings = Settings();
    facts.CfgId = settings.CfgId;
    facts.MachineId = settings.MachineId;
    facts.SubId = settings.SubId;
    if (!install) facts.Login = StoredLoginName();
    const std::string packed = BuildInstallReportParams(facts, install, random).Encode();
    std::string address = ReplaceMacroNoCase(kInstallReportUrl, "%CU%", packed);
    address = ReplaceMacroNoCase(address, "%ACTION%", action);
    address_ = BWServer().ExpandUrlMacros(address);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TInstallHitThread::Execute() {
  try {
    // The reply is ignored: the report is only sent.
    if (!address_.empty()) HttpGetText(address_, nullptr);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  SetDone();
}
