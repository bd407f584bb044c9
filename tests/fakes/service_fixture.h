#pragma once
// Runs the real bwservice program as a child on 127.0.0.1 with a free port and a fresh data
// folder, for tests that talk to the backup service over real sockets. The admin interface is
// switched on with a random token so that tests can create accounts, change quotas and speed
// limits and set fault switches.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bwtest {

class TServiceFixture {
 public:
  // Starts the service; `extraArgs` go to its command line (e.g. {"--max-chunk", "65536"}).
  // Throws std::runtime_error when it does not come up within 20 seconds.
  explicit TServiceFixture(std::vector<std::string> extraArgs = {});
  ~TServiceFixture();
  TServiceFixture(const TServiceFixture&) = delete;
  TServiceFixture& operator=(const TServiceFixture&) = delete;

  // "http://127.0.0.1:PORT/": the client's global API address and the UrlBase it is given.
  const std::string& BaseUrl() const { return fBaseUrl; }
  uint16_t Port() const { return fPort; }
  const std::string& DataDir() const { return fDataDir; }
  pid_t Pid() const { return fPid; }

  // Runs an admin command (see "bwservice --help"); true when the service answered OK.
  bool Admin(const std::string& command, const std::map<std::string, std::string>& args = {},
             std::string* answer = nullptr) const;
  bool CreateAccount(const std::string& login, const std::string& password, int64_t quota = -1,
                     int64_t speedKbps = -1) const;
  bool SetQuota(const std::string& login, int64_t bytes) const;
  bool SetSpeedLimit(const std::string& login, int64_t kbps) const;
  // Fault switches: "expire-token-after", "noslot-once", "restart-chunk", "drop-chunk",
  // "corrupt-download", "fail-status" (with count), "clear".
  bool SetFault(const std::string& name, int64_t value, int64_t count = 1) const;

  // SIGKILL, as a crash would end it.
  void Kill();
  // Stops it (SIGTERM) and waits; idempotent. An exit other than 0 (a sanitizer report, a
  // crash) is a test failure.
  void Stop();
  // Starts it again on the same data folder (a new port: read BaseUrl again).
  void Restart();

  static std::string ProgramPath();
  // The build's bin/ folder: the programs and the files installed beside them (translate.ini).
  static std::string ProgramsDir();

 private:
  std::vector<std::string> fExtraArgs;
  std::string fDataDir;
  std::string fAdminToken;
  std::string fBaseUrl;
  uint16_t fPort = 0;
  pid_t fPid = -1;

  void Start();
};

}  // namespace bwtest
