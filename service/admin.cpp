/*
 * Runs operator commands by name against the store and returns an ok flag with a text that ends in
 * a line break. The command-line tool calls RunAdmin without fault switches. The HTTP handler
 * checks the admin header, demands POST, takes the command from the path after the admin prefix
 * and the arguments from the query, and answers 200 or 400.
 */
#include "service/admin.h"

#include <ctime>

#include "service/listing.h"
#include "service/secrets.h"
#include "service/service_internal.h"
#include "service/text_util.h"
#include "service/wire.h"

namespace svc {
namespace {

// A missing argument reads as empty, so no command can tell absent from given-but-empty.
std::string Arg(const std::map<std::string, std::string>& args, const std::string& name) {
  const auto it = args.find(name);
  return it == args.end() ? std::string() : it->second;
}

TAdminResult Fail(const std::string& text) { return {false, text + "\n"}; }
TAdminResult Done(const std::string& text) { return {true, text + "\n"}; }

// Empty or absent gives the fallback. Otherwise the result is the parsed value, or no value when
// the text is not a number, which every caller here reports as BadParam.
std::optional<int64_t> Number(const std::map<std::string, std::string>& args,
                              const std::string& name, int64_t fallback) {
  const std::string text = Arg(args, name);
  if (text.empty()) return fallback;
  return ParseInt64(text);
}

}  // namespace

const char* AdminUsage() {
  return "admin commands (arguments are name=value):\n"
         "  create-account login=EMAIL password=PASSWORD [quota=BYTES] [speed=KBPS]\n"
         "  set-quota login=EMAIL bytes=BYTES          (0 = unlimited)\n"
         "  set-speed login=EMAIL kbps=KBPS            (0 = no limit)\n"
         "  block login=EMAIL | unblock login=EMAIL\n"
         "  unlock login=EMAIL                         (lifts a login wait: every address may try again)\n"
         "  publish-offer ent=NAME url=URL             (offered in the daily report's answer)\n"
         "  clear-offers\n"
         "  set-silent value=0|1                       (offers install without asking)\n"
         "  publish-config text=NAME=VALUE[;NAME=VALUE...]   (empty text: no push)\n"
         "  list-sets login=EMAIL\n"
         "  print-set login=EMAIL set=SETID            (the set's contents listing)\n"
         "  reports uid=MACHINEID\n"
         "  fault name=NAME value=N [count=N]          (admin HTTP interface only)\n";
}

TAdminResult RunAdmin(TStore& store, TFaults* faults, const TServiceConfig& config,
                      const std::string& command, const std::map<std::string, std::string>& args) {
  // The login is lowered once for every command, so accounts are created and looked up in ASCII
  // lower case whatever the operator typed.
  const std::string login = ToLowerAscii(Arg(args, "login"));
  if (command == "create-account") {
    const std::string password = Arg(args, "password");
    const auto quota = Number(args, "quota", config.DefaultQuota);
    const auto speed = Number(args, "speed", config.DefaultSpeedLimit);
    // Quota and speed fall back to the configured defaults when absent, but a given non-number
    // fails the whole command.
    if (login.empty() || password.empty() || !quota || !speed) return Fail("BadParam");
    const int64_t id =
        store.CreateAccount(login, HashPassword(password, config.PasswordIterations), *quota,
                            *speed, static_cast<int64_t>(std::time(nullptr)));
    // An id of 0 means the account was not made, and is reported as a taken login.
    return id ? Done("OK") : Fail("DuplicateEmail");
  }
  if (command == "set-quota" || command == "set-speed") {
    // The fallback -1 fails the range check, so set-quota and set-speed always need their
    // argument. A value of 0 passes and, per the usage, means unlimited or no limit.
    const auto value = Number(args, command == "set-quota" ? "bytes" : "kbps", -1);
    if (!value || *value < 0) return Fail("BadParam");
    const bool ok =
        command == "set-quota" ? store.SetQuota(login, *value) : store.SetSpeedLimit(login, *value);
    return ok ? Done("OK") : Fail("no such account");
  }
  if (command == "block" || command == "unblock") {
    return store.SetBlocked(login, command == "block") ? Done("OK") : Fail("no such account");
  }
  if (command == "unlock") {
    return store.ClearAllLoginAttempts(login) ? Done("OK") : Fail("no such account");
  }
  if (command == "publish-offer") {
    if (Arg(args, "ent").empty() || Arg(args, "url").empty()) return Fail("BadParam");
    store.AddOffer(Arg(args, "ent"), Arg(args, "url"));
    return Done("OK");
  }
  if (command == "clear-offers") {
    store.ClearOffers();
    return Done("OK");
  }
  if (command == "set-silent") {
    // Any value other than exactly "1" stores "0".
    store.SetSetting("offer_silent", Arg(args, "value") == "1" ? "1" : "0");
    return Done("OK");
  }
  if (command == "publish-config") {
    std::string text = Arg(args, "text");
    std::string lines;
    size_t start = 0;
    // Splits at semicolons, drops empty pieces and ends each kept piece with CRLF. "A=1;;B=2"
    // stores "A=1\r\nB=2\r\n", and an empty text stores an empty setting.
    while (start <= text.size() && !text.empty()) {
      const size_t end = text.find(';', start);
      const std::string line =
          text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) lines += line + "\r\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    store.SetSetting("config_push", lines);
    return Done("OK");
  }
  if (command == "list-sets" || command == "print-set") {
    const auto account = store.FindAccountByLogin(login);
    if (!account) return Fail("no such account");
    if (command == "list-sets") {
      std::string out;
      for (const auto& s : store.ListSets(account->Id)) {
        // Writes one tab-separated line per set. A LastBackup of 0 shows as "never".
        out += s.PublicId + "\t" + s.Hwid + "\t" + s.Host + "\t" + s.User + "\t" +
               std::to_string(s.Files) + " files\t" + std::to_string(s.Size) + " bytes\t" +
               (s.LastBackup ? FormatUtcEpoch(s.LastBackup) + " UTC" : std::string("never")) + "\n";
      }
      return {true, out};
    }
    const auto set = store.FindSet(account->Id, Arg(args, "set"));
    if (!set) return Fail("no such set");
    return {true, BuildListing(store.ListFolders(set->Id), store.ListFiles(set->Id))};
  }
  if (command == "reports") {
    std::string out;
    for (const auto& r : store.ListReports(Arg(args, "uid"))) {
      // Params is appended as it stands, after a line with the kind and the UTC time.
      out += r.Kind + " " + FormatUtcEpoch(r.At) + "\n" + r.Params;
    }
    return {true, out};
  }
  if (command == "fault") {
    // Only the running service passes its fault switches; the command-line tool passes null.
    if (!faults) return Fail("fault switches live in the running service: use its admin interface");
    const auto value = Number(args, "value", 0);
    const auto count = Number(args, "count", 1);
    // The value defaults to 0 and the count to 1 when absent. A name or numbers that Set refuses
    // are reported as BadParam.
    if (!value || !count || !faults->Set(Arg(args, "name"), *value, *count))
      return Fail("BadParam");
    return Done("OK");
  }
  // The usage text follows the error, so an operator sees the valid commands.
  return Fail(std::string("unknown command\n") + AdminUsage());
}

TResponse TServiceApi::Admin(const TRequest& r) {
  // Request header names are looked up in lower case, so the admin header's name is lowered before
  // the find.
  const auto header = r.Headers.find(ToLowerAscii(wire::kHeaderAdmin));
  // Compare digests so the time taken tells nothing about the token.
  if (fConfig.AdminToken.empty() || header == r.Headers.end() ||
      TokenDigest(header->second) != TokenDigest(fConfig.AdminToken)) {
    // No configured token, no header and a wrong token all answer 404, so the interface looks
    // absent rather than refused.
    return TextAnswer(404, "not found");
  }
  if (r.Method != "POST") return TextAnswer(405, "POST only");
  // The command name is whatever follows the admin prefix in the path, for example the prefix
  // followed by "set-quota".
  const std::string command = r.Path.substr(std::string(wire::kPathAdminPrefix).size());
  const TAdminResult result = RunAdmin(fStore, &fFaults, fConfig, command, r.Query);
  return TextAnswer(result.Ok ? 200 : 400, result.Text);
}

}  // namespace svc
