#pragma once
// Usage reports to the backup service: the daily report (usage counters and the versions of the
// installed components), whose answer may push configuration values into the machine store and
// offer component updates, and the install and uninstall reports. Nothing here is shown to the
// user and every failure is silent (it goes to the diagnostic log only).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/threads.h"
#include "support/crypt_url.h"

class TPluginSystem;

// What a report carries besides the counters, gathered when the report is prepared.
struct TReportFacts {
  std::string CfgId;
  std::string MachineId;
  std::string SubId;
  std::string Login;     // the "L" entry of the stored credentials; empty when missing
  std::string Language;  // the interface language
  bool Tracking = false;
  int64_t InstallAgeDays = 0;
  std::string AppVersion, TrayVersion, SupportVersion, ShellVersion, Shell64Version;
  // Library id of every loaded plug-in and the version read from its file.
  std::vector<std::pair<std::string, std::string>> PluginVersions;
};

// Reads the facts of this installation: settings, the stored login name, the install age (the
// machine value INSTALL is written with now when missing), the program versions from their
// stamps and the plug-in versions from their files (`plugins` may be null: none loaded).
TReportFacts GatherReportFacts(const TPluginSystem* plugins);

// A random number in 0..below-1; tests give a fixed sequence.
using TReportRandom = std::function<uint32_t(uint32_t below)>;
TReportRandom DefaultReportRandom();

// The daily report's parameters in their order. `counters` is the counter text; it goes out as
// "CLS" only when tracking is on and it is not empty.
TCryptURL BuildDailyReportParams(const TReportFacts& facts, const std::string& counters,
                                 const TReportRandom& random);
// The install (`install` true) or uninstall report's parameters.
TCryptURL BuildInstallReportParams(const TReportFacts& facts, bool install, const TReportRandom& random);

// Replaces every occurrence of `macro`, letter case ignored.
std::string ReplaceMacroNoCase(const std::string& text, const std::string& macro,
                               const std::string& value);

// What the daily report's answer says. Only an answer with status 200 whose "SendLogResult"
// carries Status="OK" is accepted; nothing else is read from any other answer.
struct TDailyAnswer {
  bool Accepted = false;
  std::string Offers;  // "ENT=URL" lines ended by CR LF
  bool Silent = false;
  bool HasConfig = false;
  std::string Config;  // the "Config" element's text as received
};
TDailyAnswer ReadDailyAnswer(int32_t status, const std::string& body);

// The configuration push. The text is percent-decoded ("+" is a blank), rotated back and read
// as name=value lines; the part of a name after its first ":" is the value's name. Only
// harmless values are written to the machine store: the upload limits (decimal numbers), the
// wizard flags ("0" or "1") and the support phone texts (printable, short). Everything else
// (addresses, program paths, tracking) is refused and logged: the push must not be able to
// point the program at another service or change what it runs.
struct TConfigPushResult {
  std::vector<std::string> Written;
  std::vector<std::string> Refused;
};
TConfigPushResult ApplyConfigPush(const std::string& configText);
bool IsPushableValue(const std::string& name, const std::string& value);
std::string DecodePercentPlus(const std::string& text);

// Where an accepted update offer goes: the updater, when there is one. `wait` is true when the
// report runs owned by its caller (it then waits for the update). The default logs the offer.
using TOfferHandler = std::function<void(const std::string& offers, bool silent, bool wait)>;
void SetOfferHandler(TOfferHandler handler);

class TDailyHitThr : public TWaitThread {
 public:
  // Mode 0 only sends; any other mode also processes the answer. `freeOnTerminate` says how the
  // caller started the thread (an update it starts is then started the same way).
  TDailyHitThr(bool freeOnTerminate, int mode, const TPluginSystem* plugins = nullptr,
               TReportRandom random = DefaultReportRandom());

  const std::string& Address() const { return address_; }
  const std::string& SentCounters() const { return sentCounters_; }
  // After IsDone: whether the service accepted the report.
  bool Accepted() const { return accepted_; }

 protected:
  void Execute() override;

 private:
  bool freeOnTerminate_;
  int mode_;
  bool tracking_ = false;
  std::string sentCounters_;
  std::string address_;
  std::atomic<bool> accepted_{false};
};

class TInstallHitThread : public TWaitThread {
 public:
  // `action` is "INBWB" (install) or "UNBWB" (uninstall).
  TInstallHitThread(const std::string& action, bool install, TReportRandom random = DefaultReportRandom());

  const std::string& Address() const { return address_; }

 protected:
  void Execute() override;

 private:
  std::string address_;
};

inline constexpr const char* kActionInstall = "INBWB";
inline constexpr const char* kActionUninstall = "UNBWB";
