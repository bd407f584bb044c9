#pragma once
// The HTTP(S) front of the backup service over libmicrohttpd: a small pool of event-loop
// threads, a connection limit per client address, a deadline for each request's header,
// bounded headers and bodies, one log line per request (path and status word only: never a
// query string, a password or a token).

#include <cstdint>
#include <memory>
#include <string>

#include "service/service_api.h"

struct MHD_Daemon;

namespace svc {

struct TListenOptions {
  std::string Host = "127.0.0.1";
  uint16_t Port = 8410;
  std::string TlsCertPem;  // both set: HTTPS
  std::string TlsKeyPem;
  int64_t MaxBody = 0;  // bytes; 0 = the largest chunk plus room for the message around it
  bool Log = true;
  int Threads = 4;                // event-loop threads
  unsigned MaxConnections = 1000;  // open at once, over all clients
  unsigned PerAddressLimit = 32;  // open at once from one client address
  unsigned HeaderSeconds = 10;    // from connecting (or the previous answer) to a whole header
  unsigned IdleSeconds = 60;      // a connection with nothing moving is closed after this
};

class THttpFront {
 public:
  // Starts listening; throws std::runtime_error when it cannot.
  THttpFront(TServiceApi& api, const TListenOptions& options);
  ~THttpFront();
  THttpFront(const THttpFront&) = delete;
  THttpFront& operator=(const THttpFront&) = delete;

  uint16_t Port() const { return fPort; }

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
  MHD_Daemon* fDaemon = nullptr;
  uint16_t fPort = 0;

  void StopWatchdog();
};

}  // namespace svc
