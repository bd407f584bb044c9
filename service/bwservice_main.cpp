// bwservice: the reference backup service. "bwservice --listen 127.0.0.1:8410 --data DIR" serves
// the client's calls; "bwservice admin --data DIR COMMAND name=value..." runs operator commands.

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/file_system.h"
#include "service/admin.h"
#include "service/http_front.h"
#include "service/service_api.h"
#include "service/text_util.h"

namespace {

// The variable is read before the options, so an --admin-token-file on the command line replaces
// its value.
constexpr const char* kAdminTokenVariable = "BWSERVICE_ADMIN_TOKEN";

// Printed after an unknown option, and, with the admin usage appended, for --help.
const char* kUsage =
    "usage: bwservice [options]\n"
    "       bwservice admin [--data DIR] COMMAND name=value...\n"
    "options:\n"
    "  --listen HOST:PORT        address to serve (default 127.0.0.1:8410; port 0 picks one)\n"
    "  --data DIR                data folder (default $XDG_DATA_HOME/bwservice)\n"
    "  --public-url URL          base URL handed to clients (default: the listening address)\n"
    "  --tls-cert FILE --tls-key FILE   serve HTTPS with this PEM certificate and key\n"
    "  --admin-token-file FILE   enable the admin HTTP interface (also: $BWSERVICE_ADMIN_TOKEN)\n"
    "  --max-chunk BYTES         largest upload chunk (default 2097152)\n"
    "  --upload-slots N          backup jobs open at once, 0 = no limit (default 0)\n"
    "  --noslot-minutes N        wait that NoSlot announces (default 5)\n"
    "  --default-quota BYTES     storage of a new account, 0 = unlimited (default 5 GiB)\n"
    "  --default-speed KBPS      speed limit of a new account, 0 = none (default 0)\n"
    "  --token-seconds N         session lifetime (default 86400)\n"
    "  --password-iterations N   PBKDF2 iterations for new passwords (default 100000)\n"
    "  --no-signup               refuse FreeReg\n"
    "  --threads N               event-loop threads serving connections (default 4)\n"
    "  --per-address-limit N     connections open at once from one address (default 32)\n"
    "  --header-seconds N        time a connection has to send a whole request header (default 10)\n"
    "  --login-failures N        wrong passwords from one address before it must wait (default 5)\n"
    "  --login-wait-seconds N    how long that address waits before it may try again (default 900)\n"
    "  --account-login-failures N  wrong passwords of one account checked per such wait, from all\n"
    "                            addresses together; then the account waits (default 20)\n"
    "  --quiet                   no request log\n"
    "  --flush each|system       each (default): every stored file and record is on disk before\n"
    "                            it is answered; system: left to the system's cache (a crash of\n"
    "                            the machine may lose the last files; for measuring against\n"
    "                            stores that do not flush each file)\n";

// Falls back to HOME's .local/share, and to the current folder when HOME is also unset or empty.
// XDG_DATA_HOME=/srv gives /srv/bwservice.
std::string DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/bwservice";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/bwservice";
}

// The data folder holds password hashes, token digests and every stored file: the service's
// alone. Missing folders of its chain are made owner-only; the data folder and what is in it are
// tightened when an operator made the folder beforehand or an older version left files open to
// others (the folders above it are not the service's to change).
bool MakeDataFolder(const std::string& path) {
  // Makes each ancestor at every slash after the first character, so /a/b/c makes /a and then /a/b
  // before the data folder itself. Starting at 1 keeps the root from being made.
  for (size_t at = 1; at < path.size(); ++at) {
    if (path[at] == '/' && !platform::MakeFolder(path.substr(0, at), true)) return false;
  }
  if (!platform::MakePrivateFolder(path)) return false;
  // Its result is not consulted; only making the data folder decides success.
  platform::KeepPrivateTree(path);
  return true;
}

// Reads the whole file as bytes, so a key or certificate keeps its line endings. Returns false
// only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Exit code 2 marks a usage or setup failure, while a failed admin command exits with 1.
int Fail(const std::string& message) {
  std::cerr << "bwservice: " << message << "\n";
  return 2;
}

// --data and --password-iterations may stand anywhere. The first other word is the command, and
// every later word must be name=value, as in "set-quota login=x bytes=0".
int RunAdminCommand(const std::vector<std::string>& args) {
  std::string dataDir = DefaultDataDir();
  svc::TServiceConfig config;
  std::string command;
  std::map<std::string, std::string> named;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data" && i + 1 < args.size()) {
      dataDir = args[++i];
    } else if (args[i] == "--password-iterations" && i + 1 < args.size()) {
      // Sets the hash cost only for a password that create-account makes; other commands ignore
      // it.
      config.PasswordIterations = std::atoi(args[++i].c_str());
    } else if (command.empty()) {
      command = args[i];
    } else {
      const size_t eq = args[i].find('=');
      if (eq == std::string::npos) return Fail("argument without '=': " + args[i]);
      // A repeated name keeps its last value. Only the first '=' splits, so the value may itself
      // contain '='.
      named[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
  }
  if (command.empty()) {
    std::cerr << svc::AdminUsage();
    return 2;
  }
  if (command == "create-account" && named.count("password") == 0) {
    // Read from stdin so the password does not show in the process list.
    std::string password;
    // Only the first line is taken, without its line break. An empty line gives an empty password,
    // which RunAdmin refuses with BadParam.
    std::getline(std::cin, password);
    named["password"] = password;
  }
  // The folder is made, or tightened, before the store opens its database file inside it.
  if (!MakeDataFolder(dataDir)) return Fail("cannot create " + dataDir);
  svc::TStore store(dataDir + "/bwservice.db");
  // Success text goes to stdout and failure text to stderr, with exit code 0 or 1.
  const svc::TAdminResult result = svc::RunAdmin(store, nullptr, config, command, named);
  (result.Ok ? std::cout : std::cerr) << result.Text;
  return result.Ok ? 0 : 1;
}

}  // namespace

// Either hands over to the admin tool or starts the service. The options fill the config and
// listen settings and are then checked. After that the data folder and log are set up, the stop
// signals blocked and the front bound, and the main thread waits for a stop signal.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // "admin" counts only as the first argument. Everything after it goes to the admin parser, and
    // no service starts.
    if (!args.empty() && args[0] == "admin") {
      return RunAdminCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    svc::TServiceConfig config;
    config.DataDir = DefaultDataDir();
    svc::TListenOptions listen;
    std::string certFile, keyFile;
    if (const char* token = std::getenv(kAdminTokenVariable)) config.AdminToken = token;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Takes the option's value and steps past it, so the loop does not read the value as an
      // option. A missing value throws and ends with exit 2 through the catch below.
      auto value = [&]() -> std::string {
        if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
        return args[++i];
      };
      // A value that is not a number throws and is reported like a missing value.
      auto number = [&]() -> int64_t {
        const std::string text = value();
        const auto parsed = svc::ParseInt64(text);
        if (!parsed) throw std::runtime_error(a + ": not a number: " + text);
        return *parsed;
      };
      if (a == "--listen") {
        const std::string hostPort = value();
        const size_t colon = hostPort.rfind(':');
        if (colon == std::string::npos) return Fail("--listen wants HOST:PORT");
        listen.Host = hostPort.substr(0, colon);
        const auto port = svc::ParseInt64(hostPort.substr(colon + 1));
        if (!port || *port > 65535) return Fail("bad port in --listen");
        listen.Port = static_cast<uint16_t>(*port);
      } else if (a == "--data")
        config.DataDir = value();
      else if (a == "--public-url")
        config.PublicUrl = value();
      else if (a == "--tls-cert")
        certFile = value();
      else if (a == "--tls-key")
        keyFile = value();
      else if (a == "--admin-token-file") {
        std::string token;
        if (!ReadFile(value(), token)) return Fail("cannot read the admin token file");
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
        config.AdminToken = token;
      } else if (a == "--max-chunk")
        config.MaxChunk = number();
      else if (a == "--upload-slots")
        config.UploadSlots = number();
      else if (a == "--noslot-minutes")
        config.NoSlotMinutes = number();
      else if (a == "--default-quota")
        config.DefaultQuota = number();
      else if (a == "--default-speed")
        config.DefaultSpeedLimit = number();
      else if (a == "--token-seconds")
        config.TokenSeconds = number();
      else if (a == "--password-iterations")
        config.PasswordIterations = static_cast<int>(number());
      else if (a == "--no-signup")
        config.AllowSignUp = false;
      else if (a == "--threads")
        listen.Threads = static_cast<int>(number());
      else if (a == "--per-address-limit")
        listen.PerAddressLimit = static_cast<unsigned>(number());
      else if (a == "--header-seconds")
        listen.HeaderSeconds = static_cast<unsigned>(number());
      else if (a == "--login-failures")
        config.MaxLoginFailures = static_cast<int>(number());
      else if (a == "--login-wait-seconds")
        config.LockSeconds = number();
      else if (a == "--account-login-failures")
        config.MaxAccountLoginFailures = static_cast<int>(number());
      else if (a == "--quiet")
        listen.Log = false;
      else if (a == "--flush") {
        const std::string mode = value();
        if (mode != "each" && mode != "system") return Fail("--flush wants each or system");
        // Any value other than "each" or "system" stops the start.
        config.FlushEachWrite = mode == "each";
      }
      else if (a == "--help" || a == "-h") {
        std::cout << kUsage << svc::AdminUsage();
        return 0;
      } else {
        return Fail("unknown option " + a + "\n" + kUsage);
      }
    }
    // The limits are checked after all options are read, so option order does not matter and any
    // bad value stops the service before it binds.
    if (config.MaxChunk < 1024 || config.MaxChunk > 64 * 1024 * 1024) {
      return Fail("--max-chunk must lie between 1024 and 67108864");
    }
    if (listen.Threads < 1 || listen.Threads > 64) return Fail("--threads must lie between 1 and 64");
    if (listen.PerAddressLimit < 1 || listen.PerAddressLimit > 1000) {
      return Fail("--per-address-limit must lie between 1 and 1000");
    }
    if (listen.HeaderSeconds < 1 || listen.HeaderSeconds > 300) {
      return Fail("--header-seconds must lie between 1 and 300");
    }
    if (config.MaxLoginFailures < 1 || config.LockSeconds < 1 || config.MaxAccountLoginFailures < 1) {
      return Fail("--login-failures, --login-wait-seconds and --account-login-failures must be 1 or more");
    }
    if (config.PasswordIterations < 1000) return Fail("--password-iterations must be 1000 or more");
    // An empty token keeps the admin interface off. A token that is set must have 16 or more
    // characters.
    if (config.AdminToken.size() > 0 && config.AdminToken.size() < 16) {
      return Fail("the admin token must have at least 16 characters");
    }
    if (certFile.empty() != keyFile.empty()) return Fail("--tls-cert and --tls-key go together");
    if (listen.Host == "0.0.0.0" && config.PublicUrl.empty()) {
      return Fail("listening on every interface needs --public-url (the address clients use)");
    }
    if (!certFile.empty() &&
        (!ReadFile(certFile, listen.TlsCertPem) || !ReadFile(keyFile, listen.TlsKeyPem))) {
      return Fail("cannot read the TLS certificate or key");
    }
    // The folder is made only after every option checked out, so a refused start never creates it.
    if (!MakeDataFolder(config.DataDir)) return Fail("cannot create " + config.DataDir);
    // The service's own diagnostic log sits with its data, not in a user's data folder.
    TLogSetup logSetup;
    logSetup.File = config.DataDir + "/bwservice.log";
    SetUpLog("bwservice", logSetup);
    AddLogSecret(config.AdminToken);

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection the peer has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    const std::string scheme = certFile.empty() ? "http" : "https";
    if (!config.PublicUrl.empty() && config.PublicUrl.back() != '/') config.PublicUrl += "/";
    // Noted before the API is made, since the URL is derived after binding only when none was
    // given.
    const bool derivedUrl = config.PublicUrl.empty();
    auto api = std::make_unique<svc::TServiceApi>(config);
    auto front = std::make_unique<svc::THttpFront>(*api, listen);
    // The public URL names the port, which is known only after binding when it was 0; nobody
    // can call before the port is printed below.
    if (derivedUrl) {
      api->SetPublicUrl(scheme + "://" + listen.Host + ":" + std::to_string(front->Port()) + "/");
    }
    // std::endl flushes, so a script reading stdout sees the bound address, including a port the
    // system chose, at once.
    std::cout << "bwservice listening on " << scheme << "://" << listen.Host << ":" << front->Port()
              << "/" << std::endl;
    int received = 0;
    LogInfo("listening on " + listen.Host + ":" + std::to_string(front->Port()) +
            (config.FlushEachWrite ? "" : " (flush: system)"));
    // The main thread blocks here until SIGINT or SIGTERM arrives; received holds its number for
    // the log.
    sigwait(&stopSignals, &received);
    LogInfo("stopping on signal " + std::to_string(received));
    // Freeing the front explicitly stops the serving while the API it refers to still lives; api
    // goes afterwards as the locals unwind.
    front.reset();
    return 0;
  } catch (const std::exception& e) {
    // Any exception from setup or serving, such as an option without a value, is logged and
    // printed, and the process exits with 2.
    LogError(std::string("ended: ") + e.what());
    return Fail(e.what());
  }
}
