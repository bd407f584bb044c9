// Chunk ingestion of bwservice: 1 GiB posted as 2 MiB upload chunks (MTOM messages, written,
// flushed and digested by the service) by 1 and by 4 concurrent clients on loopback, against
// the same bytes posted by the curl command line to the same service (a path that only reads
// the body). Prints MB/s of each and the ratio ours / curl.
//
// The service program is taken from the build's bin/ folder next to this benchmark's folder.

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/crypt_url.h"
#include "support/md5.h"
#include "support/xml.h"

// Passed to posix_spawn, so the service inherits this environment, including the admin token set
// just before the spawn.
extern char** environ;

namespace {

// The 1 GiB total is sent as 2 MiB chunks. kTotal / kFileSize gives 4 files per run, each of 128
// chunks.
constexpr int64_t kTotal = int64_t(1) << 30;
constexpr int64_t kChunk = 2 * 1024 * 1024;
constexpr int64_t kFileSize = 128 * kChunk;  // 256 MiB per file, 4 files per run
// Given to the service through its environment and sent back in the X-BWB-Admin header when the
// account is created.
const char* kAdminToken = "bench-admin-token-0123456789";
// Separates the MIME parts built by Message and is named in the Content-Type header of every
// upload.
const std::string kBoundary = "uuid:0F1E2D3C-4B5A-4697-8877-665544332211";

std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Returns the folder of the running executable. readlink does not add a terminating null, so the
// string is built from the returned length n.
std::string SelfDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw std::runtime_error("readlink");
  return Dir(std::string(buffer, static_cast<size_t>(n)));
}

// libcurl write callback. It appends each received piece to the std::string given as WRITEDATA,
// and returning the full byte count tells curl that everything was taken.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Starts the service on a free loopback port (port 0), takes its base URL from the first line it
// prints, and on destruction stops it and deletes its data folder.
class TService {
 public:
  TService() {
    char pattern[] = "/tmp/bwservice-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    fData = pattern;
    const std::string program = Dir(SelfDir()) + "/bin/bwservice";
    int out[2];
    // Both ends are close-on-exec, so the child does not inherit them. Only the copy the spawn
    // action makes on its stdout stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {
        program,           "--listen", "127.0.0.1:0",           "--data", fData, "--quiet",
        "--default-quota", "0",        "--password-iterations", "1000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("BWSERVICE_ADMIN_TOKEN", kAdminToken, 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 if the service exits, instead of
    // blocking forever.
    close(out[1]);
    std::string line;
    char buffer[256];
    pollfd p{out[0], POLLIN, 0};
    // Reads until a newline arrives, waiting up to 20 s each time, and stops early on timeout, end
    // of file or error.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t at = line.find("http://");
    if (at == std::string::npos) throw std::runtime_error("service did not start");
    Base = line.substr(at, line.find('\n') - at);
  }
  // SIGTERM, then waitpid to reap the service before its data folder is removed.
  ~TService() {
    kill(fPid, SIGTERM);
    int status = 0;
    waitpid(fPid, &status, 0);
    std::system(("rm -rf '" + fData + "'").c_str());
  }
  std::string Base;

 private:
  std::string fData;
  pid_t fPid = -1;
};

// Sends a GET, or a POST of *post when given, on a reused handle and returns the response body.
// Only a transfer failure throws; an HTTP error status still returns its body.
std::string Get(CURL* curl, const std::string& url, const std::string* post = nullptr,
                curl_slist* headers = nullptr) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps loopback requests away from any proxy set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // A null list clears the headers an earlier call set on the same handle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so *post must outlive the perform. The explicit size lets
    // bodies contain null bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("request failed: " + url);
  return body;
}

// Builds the encoded parameter text used both as the cu query value and as the CU header of upload
// messages.
std::string Pack(const std::vector<std::pair<std::string, std::string>>& params) {
  TCryptURL codec;
  for (const auto& [name, value] : params) codec.SetParam(name, value);
  return codec.Encode();
}

std::string Attr(const std::string& xml, const std::string& element, const std::string& name) {
  TXML doc;
  doc.LoadFromString(xml);
  return GetAttribute(doc.Root()->FindFirst(element), name);
}

struct TSession {
  std::string Token, Set, Job;
};

// Account, set, job and the root folder, made once per run.
TSession Prepare(const TService& service, const std::string& login) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string empty;
  // The admin header is sent only with create-account and is freed right after. The empty body
  // makes that request a POST.
  curl_slist* admin =
      curl_slist_append(nullptr, (std::string("X-BWB-Admin: ") + kAdminToken).c_str());
  Get(curl.get(), service.Base + "admin/create-account?login=" + login + "&password=benchpass",
      &empty, admin);
  curl_slist_free_all(admin);
  TSession s;
  s.Token = Attr(Get(curl.get(), service.Base + "api/client.asmx/Auth?cu=" +
                                     Pack({{"L", login}, {"P", "benchpass"}})),
                 "AuthResult", "Token");
  // Every later call carries the session token and its packed parameters.
  auto call = [&](const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& p) {
    return Get(curl.get(),
               service.Base + "api/client.asmx/" + name + "?token=" + s.Token + "&cu=" + Pack(p));
  };
  TXML doc;
  doc.LoadFromString(call("GetBackupSet", {{"HWID", "bench"}, {"Host", "h"}, {"User", "u"}}));
  // The set id is nested two elements deep, unlike the job id read with Attr. UploadDir then
  // creates the root folder that every uploaded path lies under.
  s.Set = GetAttribute(doc.Root()->FindFirst("BackupSetResult")->FindFirst("BackupSet"), "Id");
  s.Job = Attr(call("BeginBackupJob", {{"BSI", s.Set}}), "BeginJobResult", "JobId");
  call("UploadDir", {{"BSI", s.Set}, {"BJI", s.Job}, {"Path", "CUSTOM[bench]:"}, {"Attrs", "D"}});
  return s;
}

// Chunk `index` of file `file`: a shared random block stamped with its place, so no two
// chunks (and no two files) are equal.
void FillChunk(std::string& chunk, const std::string& base, int run, int file, int64_t index) {
  // The whole 2 MiB base is copied, and then at most 47 label characters plus a null byte
  // overwrite its start, so the chunk keeps kChunk bytes. For example, "run 0 file 3 chunk 127 "
  // is 23 characters, with the null byte at offset 23.
  chunk = base;
  std::snprintf(chunk.data(), 48, "run %d file %d chunk %lld ", run, file,
                static_cast<long long>(index));
}

// Hashes the 128 chunks in upload order, the same bytes UploadFiles sends. The digest is computed
// before timing, because every chunk message carries it.
std::string FileDigest(const std::string& base, int run, int file) {
  TMD5 md5;
  std::string chunk;
  for (int64_t i = 0; i < kFileSize / kChunk; ++i) {
    FillChunk(chunk, base, run, file, i);
    md5.Update(chunk);
  }
  return MD5ToText(md5.Final());
}

// Two-part MTOM body: a SOAP envelope carrying the CU parameters and token, then the raw chunk
// bytes, closed by the boundary followed by "--".
std::string Message(const std::string& packed, const std::string& token, const std::string& data) {
  return "\r\n--" + kBoundary +
         "\r\nContent-ID: <http://brimstow.invalid/upload/0>\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n\r\n"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">\r\n<s:Header>\r\n"
         "<h:CU xmlns:h=\"http://brimstow.invalid/backup/\">" +
         packed +
         "</h:CU>\r\n"
         "<h:Token xmlns:h=\"http://brimstow.invalid/backup/\">" +
         token +
         "</h:Token>\r\n"
         "</s:Header>\r\n<s:Body/>\r\n</s:Envelope>\r\n\r\n--" +
         kBoundary +
         "\r\nContent-ID: <http://brimstow.invalid/upload/1/634221475308161570>\r\n"
         "Content-Transfer-Encoding: binary\r\nContent-Type: application/octet-stream\r\n\r\n" +
         data + "\r\n--" + kBoundary + "--\r\n\r\n";
}

// One client uploading `files` whole files through the service.
void UploadFiles(const TService& service, const TSession& s, const std::string& base, int run,
                 const std::vector<int>& files, const std::vector<std::string>& digests) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  // The header names the boundary and the start part of Message. An empty "Expect:" stops curl
  // from sending Expect: 100-continue and waiting for that reply on each large POST.
  curl_slist* headers = curl_slist_append(
      nullptr, ("Content-Type: multipart/related; type=\"application/xop+xml\";start=\""
                "<http://brimstow.invalid/upload/0>\";boundary=\"" +
                kBoundary + "\";start-info=\"application/soap+xml\"")
                   .c_str());
  curl_slist_append(headers, "Expect:");
  std::string chunk;
  for (int file : files) {
    // Empty for a file's first chunk. After that, each answer's UploadId is sent with the next
    // chunk.
    std::string uploadId;
    for (int64_t i = 0; i < kFileSize / kChunk; ++i) {
      FillChunk(chunk, base, run, file, i);
      const int64_t offset = i * kChunk;
      const std::string packed =
          Pack({{"BSI", s.Set},
                {"BJI", s.Job},
                {"Path", "CUSTOM[bench]:\\f" + std::to_string(run) + "_" + std::to_string(file)},
                {"Size", std::to_string(kFileSize)},
                {"MD5", digests[static_cast<size_t>(file)]},
                {"CDate", "20240101 0:00:00"},
                {"MDate", "20240101 0:00:00"},
                {"Attrs", "A"},
                {"UploadId", uploadId},
                {"Offset", std::to_string(offset)},
                {"ChunkSize", std::to_string(kChunk)},
                {"Final", offset + kChunk == kFileSize ? "1" : ""}});
      const std::string body = Message(packed, s.Token, chunk);
      const std::string answer = Get(curl.get(), service.Base + "api/upl.svc", &body, headers);
      // a + 8 skips the 8 characters of "<Status>". Every chunk before the last must answer
      // CONTINUE, and the last must answer OK.
      const size_t a = answer.find("<Status>"), b = answer.find("</Status>");
      const std::string word = a == std::string::npos ? "" : answer.substr(a + 8, b - a - 8);
      const bool last = offset + kChunk == kFileSize;
      if (word != (last ? "OK" : "CONTINUE")) throw std::runtime_error("upload answered " + word);
      const size_t c = answer.find("<UploadId>"), d = answer.find("</UploadId>");
      // c + 10 skips the 10 characters of "<UploadId>".
      uploadId = answer.substr(c + 10, d - c - 10);
    }
  }
  curl_slist_free_all(headers);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Digests and the session are prepared before the clock starts, so only uploading is timed. The
// rate is kTotal in MiB over the wall time of all clients.
double OursMBps(const TService& service, const std::string& base, int run, int clients) {
  const int files = static_cast<int>(kTotal / kFileSize);
  std::vector<std::string> digests;
  for (int f = 0; f < files; ++f) digests.push_back(FileDigest(base, run, f));
  const TSession s = Prepare(service, "bench" + std::to_string(run) + "@example.com");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    std::vector<int> mine;
    // Files are dealt round-robin: with 4 clients each gets one file, and with 1 client it gets
    // all 4.
    for (int f = c; f < files; f += clients) mine.push_back(f);
    // mine is captured by value because it ends with this iteration. The rest are captured by
    // reference and stay alive until the joins.
    threads.emplace_back([&, mine] { UploadFiles(service, s, base, run, mine, digests); });
  }
  for (auto& t : threads) t.join();
  return static_cast<double>(kTotal) / (1 << 20) / Seconds(start);
}

// The curl command line posting the same number of equally large bodies to the service.
double CurlMBps(const TService& service, const std::string& base, int clients) {
  // The body is one Message with placeholder parameters around the same 2 MiB base, so each post
  // is as large as an upload message.
  const std::string bodyFile = "/tmp/bwservice-bench-body.bin";
  {
    std::ofstream out(bodyFile, std::ios::binary);
    out << Message("x", "x", base);
  }
  // 1 GiB / 2 MiB = 512 posts, split across clients: 512 for one client, 128 each for four.
  const int64_t posts = kTotal / kChunk / clients;
  std::vector<std::string> configs;
  for (int c = 0; c < clients; ++c) {
    const std::string config = "/tmp/bwservice-bench-curl" + std::to_string(c) + ".cfg";
    std::ofstream cfg(config);
    for (int64_t i = 0; i < posts; ++i) {
      cfg << "url = \"" << service.Base << "bench/sink\"\n"
          << "data-binary = \"@" << bodyFile << "\"\n"
          << "header = \"Expect:\"\noutput = \"/dev/null\"\nnoproxy = \"*\"\nsilent\n";
      // One curl process sends all of a client's posts; "next" separates the entries and is not
      // written after the last one.
      if (i + 1 < posts) cfg << "next\n";
    }
    configs.push_back(config);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (const auto& config : configs) {
    // One thread per config runs its curl process concurrently. A failure is only reported, and
    // the rate is still computed.
    threads.emplace_back([config] {
      if (std::system(("curl -K '" + config + "'").c_str()) != 0)
        std::fprintf(stderr, "curl failed\n");
    });
  }
  for (auto& t : threads) t.join();
  const double mbps = static_cast<double>(kTotal) / (1 << 20) / Seconds(start);
  for (const auto& config : configs) std::remove(config.c_str());
  std::remove(bodyFile.c_str());
  return mbps;
}

}  // namespace

int main() {
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Each byte is the low byte of one draw from a generator seeded with 42, so every run uses the
    // same base.
    std::string base(kChunk, '\0');
    std::mt19937_64 random(42);
    for (auto& c : base) c = static_cast<char>(random());
    // One service serves both rounds. run gives each round its own login, file paths and chunk
    // labels.
    TService service;
    int run = 0;
    // For 1 and then 4 clients, the service path is measured first and then curl.
    for (int clients : {1, 4}) {
      const double ours = OursMBps(service, base, run++, clients);
      const double curl = CurlMBps(service, base, clients);
      std::printf(
          "service chunk ingestion, %d client%s: %.1f MB/s, curl posting the same bytes "
          "%.1f MB/s, ratio %.2f\n",
          clients, clients == 1 ? "" : "s", ours, curl, ours / curl);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_bench: %s\n", e.what());
    return 1;
  }
}
