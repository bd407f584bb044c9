/*
 * Serves HTTP(S) through a libmicrohttpd daemon with a pool of event-loop threads, with every
 * callback reaching the shared TImpl through its cls pointer. OnConnection lists each new socket
 * in Links with a header deadline. A watchdog thread shuts down any socket whose deadline passes
 * before OnRequest first sees its request. OnRequest runs several times per request: first with
 * the headers, then with each body piece, then once more, and on that last call it hands the
 * request to TServiceApi::Handle and queues the answer. OnCompleted frees the per-request state
 * and re-arms the deadline for a kept-alive connection. The watchdog starts before the daemon and
 * is stopped after it.
 */
#include "service/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "service/text_util.h"
#include "service/wire.h"

namespace svc {

namespace {

using TClock = std::chrono::steady_clock;

// One open connection, as the header deadline sees it.
struct TLink {
  // -1 when libmicrohttpd gave no descriptor; the watchdog skips such links.
  int Fd = -1;
  // Cleared by the first OnRequest call and after the watchdog's shutdown; set again by Arm.
  bool AwaitingHeader = true;
  TClock::time_point Deadline;
};

}  // namespace

// The constructor initializes these members by position, so reordering them means changing that
// initializer too.
struct THttpFront::TImpl {
  TServiceApi& Api;
  int64_t MaxBody;
  bool Log;
  std::chrono::seconds HeaderTime;
  // Serializes log lines written from different pool threads.
  std::mutex LogLock;

  // Connections and the deadline by which each must have sent a whole request header. The
  // watchdog shuts a late connection's socket down; libmicrohttpd then sees the end of the
  // stream and closes it itself. The socket is only touched under `LinksLock` while the
  // connection is listed, and it leaves the list (on close) before libmicrohttpd closes it.
  std::mutex LinksLock;
  // A std::list keeps each element's address stable while other links are added or erased, which
  // matters because libmicrohttpd keeps a pointer to the element as the socket context.
  std::list<TLink> Links;
  std::condition_variable Wake;
  bool Stopping = false;
  std::thread Watchdog;

  // The caller must hold LinksLock.
  void Arm(TLink& link) {
    link.AwaitingHeader = true;
    link.Deadline = TClock::now() + HeaderTime;
  }

  // The loop wakes at least every 200 ms, so a connection is cut at most about 200 ms after its
  // deadline: with HeaderTime 10 s, a connection made at t=0 with no header is shut down between
  // 10.0 and 10.2 s. wait_for releases LinksLock while sleeping, so the callbacks can take it.
  void WatchHeaders() {
    std::unique_lock<std::mutex> lock(LinksLock);
    while (!Stopping) {
      Wake.wait_for(lock, std::chrono::milliseconds(200));
      const auto now = TClock::now();
      for (TLink& link : Links) {
        if (link.AwaitingHeader && link.Deadline <= now && link.Fd >= 0) {
          // shutdown rather than close leaves the descriptor owned by libmicrohttpd, so it cannot
          // be reused while still listed.
          shutdown(link.Fd, SHUT_RDWR);
          link.AwaitingHeader = false;  // once is enough
        }
      }
    }
  }
};

namespace {

// Passed as the per-connection memory limit, which bounds how large a request header can be.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Added to the largest chunk when no body limit is given: a MaxChunk of 4 MiB gives a limit of 4
// MiB + 64 KiB.
constexpr int64_t kMessageRoom = 64 * 1024;

// Per-request state, freed by the completion callback.
struct TConnState {
  TRequest Request;
  bool TooLarge = false;
  bool Drop = false;
  // The number of body bytes after which the connection is cut, when Drop is set.
  int64_t DropAfter = 0;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

// Returns the TLink that OnConnection stored as the socket context, or null.
TLink* LinkOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TLink*>(info->socket_context) : nullptr;
}

// Gives the numeric text of an IPv4 or IPv6 address; a null address or any other family gives an
// empty string.
std::string PeerText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (!address) return {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

MHD_Result CollectValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* target = static_cast<std::map<std::string, std::string>*>(cls);
  // Keys are lowercased so that lookups such as "content-length" ignore case. A repeated key keeps
  // its last value, and a null value is stored as empty.
  if (key) (*target)[ToLowerAscii(key)] = value ? value : "";
  return MHD_YES;
}

void LogLine(THttpFront::TImpl& impl, const TConnState& state, int status, const std::string& word,
             int64_t bytes) {
  if (!impl.Log) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - state.Start)
                      .count();
  // The path only: the query carries the token and the packed parameters.
  std::string path = state.Request.Path.substr(0, 200);
  // Control bytes become '?' so that a path cannot break or fake log lines; the path is cut at 200
  // characters and the word at 40.
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  std::string safeWord = word.substr(0, 40);
  for (char& c : safeWord) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  std::lock_guard<std::mutex> guard(impl.LogLock);
  std::cerr << FormatUtcEpoch(static_cast<int64_t>(std::time(nullptr))) << " "
            << state.Request.Method << " " << path << " " << status << " " << safeWord << " "
            << bytes << "B " << ms << "ms" << std::endl;
}

MHD_Result Queue(MHD_Connection* connection, const TResponse& answer) {
  MHD_Response* response = nullptr;
  // File answers stream FileLength bytes from FileOffset of an opened descriptor; libmicrohttpd
  // closes that descriptor when the response is freed.
  if (!answer.FilePath.empty()) {
    const int fd = open(answer.FilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      static const char kMissing[] = "internal error";
      // A persistent buffer is allowed here only because the text is static.
      response = MHD_create_response_from_buffer(sizeof kMissing - 1, const_cast<char*>(kMissing),
                                                 MHD_RESPMEM_PERSISTENT);
      const MHD_Result r = MHD_queue_response(connection, 500, response);
      MHD_destroy_response(response);
      return r;
    }
    response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(answer.FileLength), fd,
                                                       static_cast<uint64_t>(answer.FileOffset));
  } else {
    // The body is copied because the answer belongs to the caller and is gone before the bytes are
    // sent.
    response = MHD_create_response_from_buffer(
        answer.Body.size(), const_cast<char*>(answer.Body.data()), MHD_RESPMEM_MUST_COPY);
  }
  // Returning MHD_NO makes libmicrohttpd close the connection.
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", answer.ContentType.c_str());
  for (const auto& [name, value] : answer.Headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result result =
      MHD_queue_response(connection, static_cast<unsigned int>(answer.Status), response);
  // Destroying after queuing only drops this reference; the queued response stays alive until it
  // is sent.
  MHD_destroy_response(response);
  return result;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadDataSize, void** conCls) {
  auto& impl = *static_cast<THttpFront::TImpl*>(cls);
  auto* state = static_cast<TConnState*>(*conCls);
  // The first call carries only the headers. Returning MHD_YES without queuing an answer asks
  // libmicrohttpd for the body.
  if (!state) {
    // MHD keeps the state for the request's lifetime; OnCompleted takes it back.
    auto owned = std::make_unique<TConnState>();
    state = owned.get();
    *conCls = owned.release();
    state->Request.Method = method ? method : "";
    state->Request.Path = url ? url : "";
    if (TLink* link = LinkOf(connection)) {
      std::lock_guard<std::mutex> guard(impl.LinksLock);
      // The header has arrived, so the watchdog leaves this connection alone until OnCompleted
      // re-arms it.
      link->AwaitingHeader = false;
    }
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      state->Request.Peer = PeerText(info->client_addr);
    }
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectValue, &state->Request.Headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectValue,
                              &state->Request.Query);
    // Without a Content-Length nothing is checked here; the body limit is then kept as the pieces
    // arrive.
    const auto length = state->Request.Headers.find("content-length");
    if (length != state->Request.Headers.end()) {
      const auto value = ParseInt64(length->second);
      // A Content-Length that does not parse counts as too large, the same as one over MaxBody.
      if (!value || *value > impl.MaxBody) {
        state->TooLarge = true;
      } else {
        state->Request.Body.reserve(static_cast<size_t>(*value));
      }
      // Only armed when the length is known. The cut comes at half of it: a 1000-byte body is cut
      // once at least 500 bytes have arrived.
      if (!state->TooLarge && impl.Api.ShouldDropUpload(state->Request.Path)) {
        state->Drop = true;
        state->DropAfter = *value / 2;
      }
    }
    // An oversized request is refused from this first call, before any body is read.
    if (state->TooLarge) {
      TResponse refused;
      refused.Status = 413;
      refused.ContentType = "text/plain";
      refused.Body = "request too large";
      LogLine(impl, *state, 413, "TooLarge", 0);
      return Queue(connection, refused);
    }
    return MHD_YES;
  }
  // Each body piece is reported as consumed by setting its size to 0; without that, libmicrohttpd
  // would deliver the same bytes again.
  if (*uploadDataSize > 0) {
    // The rest of an oversized body is read and discarded; the 413 goes out on the final call.
    if (state->TooLarge) {
      *uploadDataSize = 0;
      return MHD_YES;
    }
    // This catches bodies without a Content-Length, or ones longer than it said, once their
    // running size passes MaxBody.
    if (static_cast<int64_t>(state->Request.Body.size() + *uploadDataSize) > impl.MaxBody) {
      state->TooLarge = true;
      *uploadDataSize = 0;
      return MHD_YES;
    }
    state->Request.Body.append(uploadData, *uploadDataSize);
    *uploadDataSize = 0;
    if (state->Drop && static_cast<int64_t>(state->Request.Body.size()) >= state->DropAfter) {
      LogLine(impl, *state, 0, "Dropped", 0);
      // Status 0 in the log marks a dropped request.
      return MHD_NO;  // closes the connection inside the body
    }
    return MHD_YES;
  }
  // The final call, with no data, means the body is complete.
  if (state->TooLarge) {
    TResponse refused;
    refused.Status = 413;
    refused.ContentType = "text/plain";
    refused.Body = "request too large";
    LogLine(impl, *state, 413, "TooLarge", 0);
    return Queue(connection, refused);
  }
  const TResponse answer = impl.Api.Handle(state->Request);
  LogLine(impl, *state, answer.Status, answer.Word,
          answer.FilePath.empty() ? static_cast<int64_t>(answer.Body.size()) : answer.FileLength);
  return Queue(connection, answer);
}

void OnCompleted(void* cls, MHD_Connection* connection, void** conCls,
                 MHD_RequestTerminationCode) {
  // Taking ownership frees the state on return; if the state is null, unique_ptr does nothing.
  std::unique_ptr<TConnState> owned(static_cast<TConnState*>(*conCls));
  *conCls = nullptr;
  // A kept-alive connection has the same time again for its next request's header.
  auto& impl = *static_cast<THttpFront::TImpl*>(cls);
  if (TLink* link = LinkOf(connection)) {
    std::lock_guard<std::mutex> guard(impl.LinksLock);
    impl.Arm(*link);
  }
}

void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
  auto& impl = *static_cast<THttpFront::TImpl*>(cls);
  // Adding and removing links happens under LinksLock, so the watchdog never walks a list while an
  // entry is being erased.
  std::lock_guard<std::mutex> guard(impl.LinksLock);
  // Any code other than "started" is treated as the close of the connection.
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    impl.Links.emplace_front();
    TLink& link = impl.Links.front();
    link.Fd = info ? info->connect_fd : -1;
    impl.Arm(link);
    *socketContext = &link;
    return;
  }
  auto* link = static_cast<TLink*>(*socketContext);
  *socketContext = nullptr;
  // The link is found by address, since the pointer is the only key kept.
  for (auto it = impl.Links.begin(); it != impl.Links.end(); ++it) {
    if (&*it == link) {
      impl.Links.erase(it);
      break;
    }
  }
}

}  // namespace

// MaxBody 0 means the largest chunk plus kMessageRoom; HeaderSeconds 0 means one second.
THttpFront::THttpFront(TServiceApi& api, const TListenOptions& options)
    : fImpl(new TImpl{api,
                      options.MaxBody > 0 ? options.MaxBody : api.Config().MaxChunk + kMessageRoom,
                      options.Log,
                      std::chrono::seconds(options.HeaderSeconds > 0 ? options.HeaderSeconds : 1),
                      {},
                      {},
                      {},
                      {},
                      false,
                      {}}) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.Port);
  // Only an IPv4 literal is accepted; a host name such as "localhost" throws.
  if (inet_pton(AF_INET, options.Host.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + options.Host);
  }
  // A few threads each run an event loop over many connections: an idle or slow connection
  // costs a socket, never a thread, so nobody can starve the others by holding connections.
  // libmicrohttpd's own messages (one per refused or cut connection) only with the request log.
  unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | (options.Log ? MHD_USE_ERROR_LOG : 0) |
                       (MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL
                                                                               : MHD_USE_POLL);
  // HTTPS needs both PEM texts; only one of them gives plain HTTP.
  const bool tls = !options.TlsCertPem.empty() && !options.TlsKeyPem.empty();
  if (tls) flags |= MHD_USE_TLS;
  // With TLS off, the first entry is MHD_OPTION_END, which ends the array before the PEM strings
  // are read.
  MHD_OptionItem tlsOptions[] = {{tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0,
                                  const_cast<char*>(options.TlsCertPem.c_str())},
                                 {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0,
                                  const_cast<char*>(options.TlsKeyPem.c_str())},
                                 {MHD_OPTION_END, 0, nullptr}};
  // The watchdog must exist before the daemon, because connection callbacks can arrive as soon as
  // the daemon starts.
  fImpl->Watchdog = std::thread([impl = fImpl.get()] { impl->WatchHeaders(); });
  fDaemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &OnRequest, fImpl.get(), MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned int>(options.Threads > 0 ? options.Threads : 1),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kMaxHeaderBytes),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(options.MaxConnections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned int>(options.PerAddressLimit),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(options.IdleSeconds),
      MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, fImpl.get(), MHD_OPTION_NOTIFY_CONNECTION,
      &OnConnection, fImpl.get(), MHD_OPTION_ARRAY, tlsOptions, MHD_OPTION_END);
  if (!fDaemon) {
    // A constructor that throws runs no destructor, so the thread has to be joined here or
    // std::thread would terminate the program.
    StopWatchdog();
    throw std::runtime_error("cannot listen on " + options.Host + ":" +
                             std::to_string(options.Port));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(fDaemon, MHD_DAEMON_INFO_BIND_PORT);
  // Reads back the port actually bound, which differs from options.Port when that is 0.
  fPort = info ? info->port : options.Port;
}

THttpFront::~THttpFront() {
  // Stopping the daemon first means no callback touches Links once the watchdog is gone.
  if (fDaemon) MHD_stop_daemon(fDaemon);
  StopWatchdog();
}

void THttpFront::StopWatchdog() {
  {
    std::lock_guard<std::mutex> guard(fImpl->LinksLock);
    // Stopping is set under the lock so the watchdog cannot miss it between its check and its
    // wait.
    fImpl->Stopping = true;
  }
  fImpl->Wake.notify_all();
  if (fImpl->Watchdog.joinable()) fImpl->Watchdog.join();
}

}  // namespace svc
