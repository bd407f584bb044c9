// config and proxy: the configuration values a user may set, and the web proxy's credentials.

#include <cstdio>
#include <string>

#include "cmd/cmd_runtime.h"
#include "cmd/commands.h"
#include "cmd/password.h"
#include "core/config_resource.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/credential_store.h"

namespace {

// What a value must look like before it is stored. A secret is letters and digits only (it goes
// into addresses as it is) and is never printed.
enum class TKind { Address, Number, Flag, Text, Secret };

// One row of kValues: the stored value's name, the kind CheckValue tests written text against, the
// text Effective falls back to, and a short description.
struct TConfigValue {
  const char* Name;
  TKind Kind;
  // Reached only when neither registry hive nor the built-in configuration resource holds the
  // name.
  const char* Default;  // the built-in default when the resource has none
  const char* Meaning;
};

// Every value that is looked up user store first, then machine store, then the built-in
// configuration (docs/operations.md describes them in the same order).
const TConfigValue kValues[] = {
    {"API_GLOBAL_URL", TKind::Address, kDeploymentServiceUrl, "the backup service's address"},
    {"HOME_URL", TKind::Address, kDeploymentServiceUrl, "home page (%HOMEPAGE% in links)"},
    {"HOMESEC_URL", TKind::Address, kDeploymentServiceUrl, "secure home page (%HOMESEC%)"},
    {"CA_FILE", TKind::Text, "", "PEM file of extra certificates to trust for HTTPS"},
    {"MD5_PAUSE", TKind::Flag, "1", "0: the backup digests files at full disk speed"},
    {"UPLOAD_LIMIT", TKind::Number, "300", "kbit/s when the service gives no valid speed limit"},
    {"LARGE_BACKUP_SIZE", TKind::Number, "2000", "MiB above which a backup counts as large"},
    {"LARGE_BACKUP_UPLOAD_LIMIT", TKind::Number, "500", "kbit/s for a large backup"},
    {"RENEW_UPLOAD_LIMIT", TKind::Number, "75", "kbit/s while lost contents are uploaded again"},
    {"CFG_ID", TKind::Number, "1", "configuration number sent with the login"},
    {"TRACK_USER", TKind::Flag, "0", "1: keep usage counters for the daily report"},
    {"SHOW_LOGIN", TKind::Flag, "0", "1: the set-up opens on its login page"},
    {"SHOWNEWWIZARD", TKind::Flag, "0", "1: the sign-up dialog instead of the setup wizard"},
    {"HELP_URL", TKind::Text, "%HOMEPAGE%/Faqs.aspx?lng=%LNG%", "help page"},
    {"FORGOT_URL", TKind::Text, "%HOMESEC%/User/ForgotPassword.aspx?lng=%LNG%",
     "forgotten-password page"},
    {"ACCOUNT_URL", TKind::Text, "%HOMESEC%/user/myaccount.aspx?cu=%TOKEN%&lng=%LNG%",
     "account page"},
    {"SUPPORT_URL", TKind::Text, "%HOMESEC%/support.aspx?cu=%TOKEN%&lng=%LNG%", "support page"},
    {"TERMS_URL", TKind::Text, "%HOMEPAGE%/legal/TermsOfUse.aspx?lng=%LNG%", "terms page"},
    {"PRIVACY_URL", TKind::Text, "%HOMEPAGE%/legal/Privacy.aspx?lng=%LNG%", "privacy page"},
    {"PHONE_US", TKind::Text, kDeploymentPhoneUs, "support telephone in the USA"},
    {"PHONE_NONUS", TKind::Text, kDeploymentPhoneNonUs, "support telephone elsewhere"},
    {"LANGUAGE", TKind::Text, "en", "interface language code"},
    {regname::kFcbGraphUrl, TKind::Address, kDeploymentFcbGraphUrl, "the photo service's Graph API"},
    {regname::kFcbRestUrl, TKind::Address, kDeploymentFcbRestUrl, "the photo service's REST API"},
    {regname::kFcbWebUrl, TKind::Address, kDeploymentFcbWebUrl, "the photo service's login pages"},
    {regname::kFcbApiKey, TKind::Secret, kDeploymentFcbClientId,
     "the application's client id at the photo service"},
};

// Looks up a name by exact, case-sensitive comparison. CmdConfig upper-cases the operand first, so
// "upload_limit" finds "UPLOAD_LIMIT". An unknown name gives nullptr, which CmdConfig turns into a
// usage error.
const TConfigValue* FindValue(const std::string& name) {
  for (const TConfigValue& value : kValues) {
    if (name == value.Name) return &value;
  }
  return nullptr;
}

// Upper-cases ASCII letters only; every other byte, including each byte of a UTF-8 sequence,
// passes through unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A value as `config` prints it: a secret only shows that it is there.
std::string Shown(const TConfigValue& value, const std::string& text) {
  // An empty secret prints as empty, the same as an unset one; only a non-empty secret is masked
  // as "***".
  return value.Kind == TKind::Secret && !text.empty() ? "***" : text;
}

// The value in force and the layer it comes from.
std::string Effective(const TConfigValue& value, std::string& from) {
  // Tries the user hive, then the machine hive, then the configuration resource, and stops at the
  // first that reads. For example, UPLOAD_LIMIT set to "600" only in the machine store gives "600"
  // from "machine", while a user-store value would hide it.
  std::string text;
  if (ReadText(THive::CurrentUser, kAppKey, value.Name, text)) {
    from = "user";
  } else if (ReadText(THive::LocalMachine, kAppKey, value.Name, text)) {
    from = "machine";
  } else if (ConfigResourceValue(ConfigResourceText(), value.Name, text)) {
    from = "built-in";
  } else {
    from = "default";
    text = value.Default;
  }
  return text;
}

// Checks text in place and may also change it; a refused value throws TUsageError before CmdConfig
// writes anything.
void CheckValue(const TConfigValue& value, std::string& text) {
  for (unsigned char c : text) {
    // This applies to every kind, Text included, so tabs and newlines are refused everywhere.
    if (c < 0x20 || c == 0x7F) throw TUsageError(std::string(value.Name) + ": no control characters");
  }
  switch (value.Kind) {
    case TKind::Address: {
      // compare() with a position inside the string is safe on texts shorter than the prefix; it
      // just reports a mismatch.
      const bool http = text.compare(0, 7, "http://") == 0;
      const bool https = text.compare(0, 8, "https://") == 0;
      // Index of the first character after the scheme. When neither scheme matches, the first test
      // in the condition below already decides, so text[host] is never read for a short text.
      const size_t host = http ? 7 : 8;
      if ((!http && !https) || text.size() == host || text[host] == '/' ||
          text.find(' ') != std::string::npos) {
        throw TUsageError(std::string(value.Name) + " wants an http:// or https:// address, not '" +
                          text + "'");
      }
      if (text.back() != '/') text += '/';
      break;
    }
    case TKind::Number:
      // At most nine digits, so the largest accepted value, 999999999, still fits a 32-bit int.
      // Leading zeros pass: "007" is accepted as written.
      if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw TUsageError(std::string(value.Name) + " wants a whole number, not '" + text + "'");
      }
      break;
    case TKind::Flag:
      if (text != "0" && text != "1") {
        throw TUsageError(std::string(value.Name) + " wants 0 or 1, not '" + text + "'");
      }
      break;
    case TKind::Secret:
      // Between 1 and 64 ASCII letters or digits.
      if (text.empty() || text.size() > 64 ||
          text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
              std::string::npos) {
        // The refused text is not repeated: it may be the secret with a typing error.
        throw TUsageError(std::string(value.Name) + " wants letters and digits only");
      }
      break;
    // Any text without control characters, the empty string included.
    case TKind::Text:
      break;
  }
}

// The proxy address without any user name or password written into it.
std::string ProxyShown(const std::string& proxy) {
  const size_t scheme = proxy.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = proxy.find('@', start);
  if (at == std::string::npos) return proxy;
  return proxy.substr(0, start) + proxy.substr(at + 1);
}

}  // namespace

// The mode follows the options and operands: no operand lists every value; a name with --unset
// deletes it (checked first, so further operands are ignored); a name alone prints it; a name and
// a text write it.
int CmdConfig(TCmdRuntime& runtime) {
  const TCmdOptions& options = runtime.Options();
  // --machine moves reads and writes to the machine hive; without it, writes go to the user hive
  // only.
  const THive hive = options.Machine ? THive::LocalMachine : THive::CurrentUser;
  const char* store = options.Machine ? "machine" : "user";
  if (options.Operands.empty()) {
    for (const TConfigValue& value : kValues) {
      std::string from;
      std::string text;
      // In machine mode the listing shows only what the machine store holds, not the value in
      // force, since a user-store value would override it.
      if (options.Machine) {
        from = ReadText(hive, kAppKey, value.Name, text) ? "machine" : "not set";
      } else {
        text = Effective(value, from);
      }
      std::printf("%-26s %-9s %s\n", value.Name, from.c_str(), Shown(value, text).c_str());
    }
    return kExitOk;
  }
  const std::string name = Upper(options.Operands[0]);
  const TConfigValue* value = FindValue(name);
  if (!value) {
    throw TUsageError("no configuration value '" + options.Operands[0] +
                      "' (see 'bwcmd config' for the list)");
  }
  if (options.Unset) {
    // Deleting a value that is not there counts as success. Only a failed delete of an existing
    // value is an error. Removing a user value exposes the machine, built-in or default value
    // again.
    if (ValueExists(hive, kAppKey, value->Name) && !DeleteValue(hive, kAppKey, value->Name)) {
      throw TCmdFailure(std::string("cannot change the ") + store + " settings (not writable here)");
    }
    return kExitOk;
  }
  if (options.Operands.size() == 1) {
    std::string text;
    if (options.Machine) {
      // Machine mode reports an unset value as a failure. User mode always prints something,
      // because Effective ends at the table default.
      if (!ReadText(hive, kAppKey, value->Name, text)) throw TCmdFailure(name + " is not set for the machine");
    } else {
      std::string from;
      text = Effective(*value, from);
    }
    std::printf("%s\n", Shown(*value, text).c_str());
    return kExitOk;
  }
  // Copied because CheckValue may append the address slash; the normalised text is what gets
  // written.
  std::string text = options.Operands[1];
  CheckValue(*value, text);
  if (!WriteText(hive, kAppKey, value->Name, text)) {
    throw TCmdFailure(std::string("cannot change the ") + store + " settings (not writable here)");
  }
  return kExitOk;
}

// --forget removes the stored credentials, no --user shows the proxy and the stored user, and
// --user stores new credentials.
int CmdProxy(TCmdRuntime& runtime) {
  const TCmdOptions& options = runtime.Options();
  TBWServer& session = BWServer();
  if (options.Forget) {
    // An empty password also drops the keyring's entry.
    if (!SaveCredentials(regname::kProxy, kCredUser, std::string(), std::string()) ||
        !DeleteValue(THive::CurrentUser, kAppKey, regname::kProxy)) {
      throw TCmdFailure("cannot remove the stored proxy credentials");
    }
    // The running session drops its copy too, so nothing later in this run still uses the old
    // credentials.
    session.SetProxyCredentials(std::string(), std::string(), false);
    std::printf("Proxy credentials removed\n");
    return kExitOk;
  }
  if (options.User.empty()) {
    // The proxy that applies to the service's address, taken from http_proxy/https_proxy;
    // ProxyShown strips any user and password before printing.
    const std::string proxy = SystemProxyFor(TBWServer::ApiGlobalUrl());
    std::printf("Proxy:        %s\n", proxy.empty() ? "(none: http_proxy and https_proxy are not set)"
                                                     : ProxyShown(proxy).c_str());
    const std::string user = session.ProxyUser();
    std::printf("Stored user:  %s\n", user.empty() ? "(none)" : user.c_str());
    return kExitOk;
  }
  std::string password =
      ReadPassword(ProcessPasswordSources(options.PasswordFile), "Proxy password: ", false);
  session.SetProxyCredentials(options.User, password, true);
  // The password has been handed to the session, so this local copy is overwritten with zero
  // bytes.
  password.assign(password.size(), '\0');
  // SaveState's result is not checked here. Reading the credentials back and comparing the user is
  // the only confirmation that the store worked.
  session.SaveState();
  std::string user, stored;
  if (!LoadCredentials(regname::kProxy, kCredUser, user, stored) || user != options.User) {
    throw TCmdFailure("cannot store the proxy credentials");
  }
  std::printf("Proxy credentials stored for %s\n", options.User.c_str());
  return kExitOk;
}
