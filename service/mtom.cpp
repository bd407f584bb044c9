/*
 * Reads and writes the two-part multipart messages of the upload call. MultipartBoundary takes the
 * boundary parameter from a Content-Type header. ParseUploadMessage splits the body into an XML
 * root part and a data part, and reads the CU and Token elements from the root part.
 * BuildUploadAnswer writes the SOAP answer in the same multipart form, with UploadResultElement as
 * its result. An empty boundary from MultipartBoundary makes ParseUploadMessage refuse the body.
 */
#include "service/mtom.h"

#include <vector>

#include "service/text_util.h"
#include "service/wire.h"
#include "support/xml.h"

namespace svc {
namespace {

constexpr const char* kAnswerRootId = "http://brimstow.invalid/upl/answer/0";

// Drops a namespace prefix: "s:Token" gives "Token".
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// First element anywhere under `root` whose local name matches (iterative walk).
const TXMLTag* FindByLocalName(const TXMLTag* root, std::string_view name) {
  // A depth-first walk in document order. Children are pushed last-first so the first child is
  // popped first. The root itself is never matched, and names compare without regard to case.
  std::vector<const TXMLTag*> stack{root};
  while (!stack.empty()) {
    const TXMLTag* tag = stack.back();
    stack.pop_back();
    if (tag != root && IEquals(LocalName(tag->Name), name)) return tag;
    for (int i = tag->ChildCount() - 1; i >= 0; --i) stack.push_back(tag->ChildAt(i));
  }
  return nullptr;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

}  // namespace

// The search runs over a lowercased copy so "Boundary=" is found, but the value is cut from the
// original text to keep its case; the offsets match because ASCII lowercasing keeps the length.
// For example, `multipart/related; type="x"; boundary="uuid:ab"` gives "uuid:ab".
std::string MultipartBoundary(std::string_view contentType) {
  const std::string lower = ToLowerAscii(contentType);
  size_t at = 0;
  while ((at = lower.find("boundary", at)) != std::string::npos) {
    // Only a parameter name counts: preceded by ';' or a blank, followed by '='.
    size_t before = at;
    while (before > 0 && lower[before - 1] == ' ') --before;
    size_t eq = at + 8;
    while (eq < lower.size() && lower[eq] == ' ') ++eq;
    // A match preceded by anything but start, blanks or ';' is skipped, so "start-boundary=" is
    // not taken.
    if ((before == 0 || lower[before - 1] == ';') && eq < lower.size() && lower[eq] == '=') {
      size_t start = eq + 1;
      while (start < contentType.size() && contentType[start] == ' ') ++start;
      std::string value;
      if (start < contentType.size() && contentType[start] == '"') {
        const size_t end = contentType.find('"', start + 1);
        // An unclosed quote gives no boundary.
        if (end == std::string_view::npos) return {};
        value = std::string(contentType.substr(start + 1, end - start - 1));
      } else {
        size_t end = contentType.find(';', start);
        if (end == std::string_view::npos) end = contentType.size();
        value = Trim(contentType.substr(start, end - start));
      }
      // An empty value or one over 200 characters gives an empty result, which ParseUploadMessage
      // refuses.
      if (value.empty() || value.size() > 200) return {};
      return value;
    }
    at += 8;
  }
  return {};
}

std::optional<TUploadMessage> ParseUploadMessage(std::string_view body,
                                                 const std::string& boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  // First delimiter: at the very start or after a line break.
  size_t first = body.find(delimiter);
  if (first == std::string_view::npos) return std::nullopt;
  // A delimiter anywhere but the start must follow a CR LF.
  if (first != 0 && (first < 2 || body.substr(first - 2, 2) != "\r\n")) return std::nullopt;
  size_t pos = first + delimiter.size();
  if (body.substr(pos, 2) != "\r\n") return std::nullopt;
  pos += 2;
  // Root part: headers, blank line, XML up to the next delimiter line.
  const size_t rootHeadersEnd = body.find("\r\n\r\n", pos);
  if (rootHeadersEnd == std::string_view::npos) return std::nullopt;
  const size_t rootStart = rootHeadersEnd + 4;
  const std::string inner = "\r\n" + delimiter;
  // The root part ends at the CR LF before the next delimiter; that CR LF belongs to the
  // delimiter, not to the XML.
  const size_t rootEnd = body.find(inner, rootStart);
  if (rootEnd == std::string_view::npos) return std::nullopt;
  pos = rootEnd + inner.size();
  if (body.substr(pos, 2) != "\r\n") return std::nullopt;
  pos += 2;
  const size_t dataHeadersEnd = body.find("\r\n\r\n", pos);
  if (dataHeadersEnd == std::string_view::npos) return std::nullopt;
  const size_t dataStart = dataHeadersEnd + 4;
  // The data part ends at the closing delimiter, the last one in the body.
  const std::string closing = inner + "--";
  // Taking the last closing delimiter lets the data bytes contain the delimiter text without
  // ending the part early.
  const size_t dataEnd = body.rfind(closing);
  if (dataEnd == std::string_view::npos || dataEnd < dataStart) return std::nullopt;
  const std::string_view rest = body.substr(dataEnd + closing.size());
  // Only blanks and line breaks may follow the closing delimiter.
  for (char c : rest) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') return std::nullopt;
  }

  TXML xml;
  xml.LoadFromString(std::string(body.substr(rootStart, rootEnd - rootStart)));
  const TXMLTag* cu = FindByLocalName(xml.Root(), "CU");
  const TXMLTag* token = FindByLocalName(xml.Root(), "Token");
  // Both elements are required; a root part that yields neither gives no message.
  if (!cu || !token) return std::nullopt;
  TUploadMessage message;
  message.Packed = Trim(cu->Value);
  message.Token = Trim(token->Value);
  // The data runs from after its headers up to the CR LF before the closing delimiter, so that CR
  // LF is not part of the data.
  message.Data = body.substr(dataStart, dataEnd - dataStart);
  return message;
}

std::string UploadResultElement(const TUploadAnswer& a) {
  std::string out = "<UploadFileResult>";
  out += "<Status>" + XmlText(a.Status) + "</Status>";
  out += "<Token>" + XmlText(a.Token) + "</Token>";
  out += "<UploadId>" + XmlText(a.UploadId) + "</UploadId>";
  // ApiMsg is appended as it is, not escaped like the other fields, so it must already be markup.
  out += a.ApiMsg;
  out += "</UploadFileResult>";
  return out;
}

// The same boundary goes into the Content-Type and the body; the body opens with a CR LF before
// its first delimiter, and ends with the closing delimiter followed by CR LF.
TMultipartBody BuildUploadAnswer(const TUploadAnswer& answer, const std::string& boundary) {
  TMultipartBody result;
  result.ContentType = std::string("multipart/related; type=\"application/xop+xml\";start=\"<") +
                       kAnswerRootId + ">\";boundary=\"" + boundary +
                       "\";start-info=\"application/soap+xml\"";
  std::string& b = result.Body;
  b += "\r\n--" + boundary + "\r\n";
  b += std::string("Content-ID: <") + kAnswerRootId + ">\r\n";
  b += "Content-Transfer-Encoding: 8bit\r\n";
  b += "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n";
  b += "\r\n";
  b += std::string("<s:Envelope xmlns:s=\"") + wire::kSoapEnvelopeNs + "\" xmlns:a=\"" +
       wire::kAddressingNs + "\">";
  b += std::string("<s:Header><a:Action s:mustUnderstand=\"1\">") + wire::kServiceNamespace +
       "Iupl/UploadFileResponse</a:Action></s:Header>";
  b += std::string("<s:Body><UploadFileResponse xmlns=\"") + wire::kServiceNamespace + "\">";
  b += UploadResultElement(answer);
  b += "</UploadFileResponse></s:Body></s:Envelope>\r\n";
  b += "--" + boundary + "--\r\n";
  return result;
}

}  // namespace svc
