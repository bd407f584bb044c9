// Fuzzes the service's calls as they arrive: the packed parameters (unpacking, entity decoding,
// paths, numbers, dates, attribute letters) of every call, and the upload's MTOM message. A
// logged-in account with a set and an open job exists, so calls get past the token check. No
// input may make a call fail inside (an answer 500 "internal error" means an exception escaped
// a handler), and a message the MTOM reader accepts hands out data inside the message.
//
// First byte: the call. Second byte: how the rest is used: even, lines "NAME=VALUE" packed
// here (the set and job of the session unless the lines name others; for the upload, a line
// "--DATA--" ends them and the rest is the chunk); odd, the raw packed text (for the upload,
// the raw message body, whose first line is the Content-Type header).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "service/mtom.h"
#include "service/service_api.h"
#include "support/crypt_url.h"
#include "support/xml.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

const char* const kCalls[] = {
    "/api/client.asmx/Auth",          "/api/client.asmx/FreeReg",
    "/api/client.asmx/GetBackupSet",  "/api/client.asmx/BeginBackupJob",
    "/api/client.asmx/UploadDir",     "/api/client.asmx/UpdateDir",
    "/api/client.asmx/UpdateFile",    "/api/client.asmx/EndBackupJob",
    "/api/bcont.aspx",                "/dnl.aspx",
    "/api/upl.svc",                   "/api/client.asmx/SendLog",
    "/api/client.asmx/GetXML",
};
constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];
constexpr const char* kBoundary = "uuid:0F1E2D3C-4B5A-4697-8877-665544332211";

svc::TServiceApi* gApi = nullptr;
std::string gToken, gSet, gJob;

std::string Attribute(const std::string& body, const std::string& element, const std::string& name) {
  TXML xml;
  xml.LoadFromString(body);
  TXMLTag* tag = xml.Root() ? xml.Root()->FindFirst(element) : nullptr;
  return tag ? tag->GetAttribute(name) : std::string();
}

svc::TResponse Call(const std::string& path, const std::string& packed, bool withToken) {
  svc::TRequest r;
  r.Method = "GET";
  r.Path = path;
  r.Peer = "127.0.0.1";
  r.Query[path == "/dnl.aspx" ? "tbcu" : path.find("SendLog") != std::string::npos ? "cr" : "cu"] =
      packed;
  if (withToken) r.Query["token"] = gToken;
  return gApi->Handle(r);
}

std::string Pack(std::string_view lines, std::string* data) {
  TCryptURL codec;
  bool hasSet = false, hasJob = false;
  size_t at = 0;
  while (at <= lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(at, end - at);
    at = end + 1;
    if (data && line == "--DATA--") {
      *data = std::string(lines.substr(std::min(at, lines.size())));
      break;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string name(line.substr(0, eq));
    codec.SetParam(name, std::string(line.substr(eq + 1)));
    hasSet = hasSet || name == "BSI";
    hasJob = hasJob || name == "BJI";
  }
  if (!hasSet) codec.SetParam("BSI", gSet);
  if (!hasJob) codec.SetParam("BJI", gJob);
  return codec.Encode();
}

std::string UploadBody(const std::string& packed, const std::string& token, const std::string& data) {
  return std::string("\r\n--") + kBoundary +
         "\r\nContent-ID: <http://brimstow.invalid/upload/0>\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n\r\n"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
         "<h:CU xmlns:h=\"http://brimstow.invalid/backup/\">" +
         packed + "</h:CU><h:Token xmlns:h=\"http://brimstow.invalid/backup/\">" + token +
         "</h:Token></s:Header><s:Body><UplPars xmlns=\"http://brimstow.invalid/backup/\"><Data>"
         "<xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:x\"/>"
         "</Data></UplPars></s:Body></s:Envelope>\r\n\r\n--" +
         kBoundary +
         "\r\nContent-ID: <http://brimstow.invalid/upload/1/1>\r\nContent-Transfer-Encoding: "
         "binary\r\nContent-Type: application/octet-stream\r\n\r\n" +
         data + "\r\n--" + kBoundary + "--\r\n\r\n";
}

void Check(const svc::TResponse& answer) {
  if (answer.Status == 500) std::abort();  // an exception escaped a handler
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = fuzzenv::MakePrivateWorld();
  svc::TServiceConfig config;
  config.DataDir = root + "/service";
  config.PublicUrl = "http://127.0.0.1:8410/";
  config.PasswordIterations = 1000;
  mkdir(config.DataDir.c_str(), 0700);
  gApi = new svc::TServiceApi(config);
  TCryptURL login;
  login.SetParam("L", "fuzz@example.com");
  login.SetParam("P", "fuzz-password");
  const svc::TResponse signedUp = Call("/api/client.asmx/FreeReg", login.Encode(), false);
  gToken = Attribute(signedUp.Body, "FreeRegResult", "Token");
  TCryptURL set;
  set.SetParam("BSI", "");
  set.SetParam("HWID", "HW");
  set.SetParam("Host", "host");
  set.SetParam("User", "user");
  set.SetParam("FN", "1");
  set.SetParam("FU", "0");
  const svc::TResponse chosen = Call("/api/client.asmx/GetBackupSet", set.Encode(), true);
  TXML xml;
  xml.LoadFromString(chosen.Body);
  TXMLTag* result = xml.Root() ? xml.Root()->FindFirst("BackupSetResult") : nullptr;
  TXMLTag* setTag = result ? result->FindFirst("BackupSet") : nullptr;
  gSet = setTag ? setTag->GetAttribute("Id") : std::string();
  TCryptURL begin;
  begin.SetParam("BSI", gSet);
  gJob = Attribute(Call("/api/client.asmx/BeginBackupJob", begin.Encode(), true).Body,
                   "BeginJobResult", "JobId");
  if (gToken.empty() || gSet.empty() || gJob.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const std::string path = kCalls[bytes[0] % kCallCount];
  const bool raw = (bytes[1] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  if (path == "/api/upl.svc") {
    svc::TRequest r;
    r.Method = "POST";
    r.Path = path;
    r.Peer = "127.0.0.1";
    if (raw) {
      const size_t eol = rest.find('\n');
      r.Headers["content-type"] = std::string(rest.substr(0, eol));
      r.Body = eol == std::string_view::npos ? std::string() : std::string(rest.substr(eol + 1));
      // The reader alone: what it accepts lies inside the message.
      const std::string boundary = svc::MultipartBoundary(r.Headers["content-type"]);
      if (const auto message = svc::ParseUploadMessage(r.Body, boundary)) {
        const char* begin = r.Body.data();
        if (message->Data.data() < begin ||
            message->Data.data() + message->Data.size() > begin + r.Body.size()) {
          std::abort();
        }
      }
    } else {
      std::string data;
      const std::string packed = Pack(rest, &data);
      r.Headers["content-type"] = std::string("multipart/related; type=\"application/xop+xml\";boundary=\"") +
                                  kBoundary + "\";start-info=\"application/soap+xml\"";
      r.Body = UploadBody(packed, gToken, data);
    }
    Check(gApi->Handle(r));
    return 0;
  }
  const std::string packed = raw ? std::string(rest) : Pack(rest, nullptr);
  Check(Call(path, packed, true));
  return 0;
}
