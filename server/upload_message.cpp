/*
 * Builds one upload request as an MTOM multipart/related message. Its root part is a SOAP 1.2
 * envelope carrying addressing headers, the packed parameters and the token, and its body points
 * by an xop:Include cid reference at a binary data part. BuildMtomMessage joins the head text, the
 * caller's chunk stream and the closing tail into one assembled stream, so the chunk never becomes
 * text. The same boundary must go to UploadContentType, MtomHead and MtomTail, because it
 * separates the parts, ends the message and forms the message ID.
 */
#include "server/upload_message.h"

#include "core/strings.h"
#include "platform/guid.h"
#include "support/xml.h"

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kSoapEnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kAddressingNs = "http://www.w3.org/2005/08/addressing";
constexpr const char* kAnonymousAddress = "http://www.w3.org/2005/08/addressing/anonymous";
constexpr const char* kXopIncludeNs = "http://www.w3.org/2004/08/xop/include";
constexpr const char* kXopMediaType = "application/xop+xml";
constexpr const char* kSoapMediaType = "application/soap+xml";

// Appends one line of the message: trimmed, then CR LF. Nearly every line has nothing to trim,
// and a message is built per chunk: the text is copied only when it needs trimming.
void Line(std::string& out, const std::string& text) {
  // Any byte at or below space, control characters included, counts as blank. An empty line
  // appends only CR LF.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  if (!text.empty() && (blank(text.front()) || blank(text.back()))) {
    out += Trim(text);
  } else {
    out += text;
  }
  out += kCrLf;
}

// A URI as a "cid:" reference spells ':' and '/' percent-escaped.
std::string CidEscape(const std::string& uri) {
  std::string out;
  for (char c : uri) {
    // For example "a:b/c" becomes "a%3Ab%2Fc".
    if (c == ':') out += "%3A";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

}  // namespace

std::string RootPartId() { return std::string(upload_wire::kPartIdPrefix) + upload_wire::kRootPartSuffix; }
std::string DataPartId() { return std::string(upload_wire::kPartIdPrefix) + upload_wire::kDataPartSuffix; }

std::string NewMessageBoundary() {
  std::string guid = platform::NewGuidText();
  // Braces are dropped only when both ends have one. The result follows "uuid:".
  if (guid.size() >= 2 && guid.front() == '{' && guid.back() == '}') guid = guid.substr(1, guid.size() - 2);
  return "uuid:" + guid;
}

std::string UploadContentType(const std::string& boundary) {
  return std::string("multipart/related; type=\"") + kXopMediaType + "\";start=\"<" + RootPartId() +
         ">\";boundary=\"" + boundary + "\";start-info=\"" + kSoapMediaType + "\"";
}

std::string MtomHead(const std::string& boundary, const std::string& token,
                     const std::string& apiBase, const std::string& packedParams) {
  const std::string ns = upload_wire::kServiceNamespace;
  std::string out;
  out.reserve(1024 + packedParams.size() + token.size() + apiBase.size());
  // A CR LF comes before the first delimiter. Each blank line after a part's headers separates
  // them from that part's body.
  Line(out, "");
  Line(out, "--" + boundary);
  Line(out, "Content-ID: <" + RootPartId() + ">");
  Line(out, "Content-Transfer-Encoding: 8bit");
  Line(out, std::string("Content-Type: ") + kXopMediaType + ";charset=utf-8;type=\"" + kSoapMediaType + "\"");
  Line(out, "");
  Line(out, std::string("<s:Envelope xmlns:s=\"") + kSoapEnvelopeNs + "\" xmlns:a=\"" + kAddressingNs + "\">");
  Line(out, "<s:Header>");
  Line(out, "<a:Action s:mustUnderstand=\"1\">" + ns + upload_wire::kUploadAction + "</a:Action>");
  Line(out, "<h:CU xmlns:h=\"" + ns + "\">" + XmlEscapeKeepEntities(packedParams) + "</h:CU>");
  Line(out, "<h:Token xmlns:h=\"" + ns + "\">" + XmlEscapeKeepEntities(token) + "</h:Token>");
  // The boundary doubles as the message ID, so a fresh boundary gives a fresh ID.
  Line(out, "<a:MessageID>urn:" + boundary + "</a:MessageID>");
  Line(out, "<a:ReplyTo>");
  Line(out, std::string("<a:Address>") + kAnonymousAddress + "</a:Address>");
  Line(out, "</a:ReplyTo>");
  Line(out, "<a:To s:mustUnderstand=\"1\">" + apiBase + upload_wire::kUploadToPath + "</a:To>");
  Line(out, "</s:Header>");
  Line(out, "<s:Body>");
  Line(out, "<UplPars xmlns=\"" + ns + "\">");
  Line(out, "<Data>");
  // The href is the escaped data part id, which names the part whose Content-ID follows the
  // envelope.
  Line(out, std::string("<xop:Include xmlns:xop=\"") + kXopIncludeNs + "\" href=\"cid:" +
                CidEscape(DataPartId()) + "\"/>");
  Line(out, "</Data>");
  Line(out, "</UplPars>");
  Line(out, "</s:Body>");
  Line(out, "</s:Envelope>");
  Line(out, "");
  Line(out, "--" + boundary);
  Line(out, "Content-ID: <" + DataPartId() + ">");
  Line(out, "Content-Transfer-Encoding: binary");
  Line(out, "Content-Type: application/octet-stream");
  // The head ends with this blank line so the chunk's bytes begin the data part's body directly.
  Line(out, "");
  return out;
}

std::string MtomTail(const std::string& boundary) {
  std::string out;
  // This CR LF is part of the closing delimiter, not of the data. "--boundary--" then ends the
  // multipart body.
  Line(out, "");
  Line(out, "--" + boundary + "--");
  Line(out, "");
  return out;
}

namespace {
std::unique_ptr<TMemoryStream> TextStream(const std::string& text) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(text.data(), text.size());
  return stream;
}
}  // namespace

TMtomMessage BuildMtomMessage(std::unique_ptr<TPartialStream> chunk, const std::string& boundary,
                              const std::string& token, const std::string& apiBase,
                              const std::string& packedParams) {
  const std::string head = MtomHead(boundary, token, apiBase, packedParams);
  const std::string tail = MtomTail(boundary);
  TMtomMessage message;
  // The order of the three Add calls is the order on the wire: head, chunk, tail. Ownership of the
  // chunk moves into the assembled stream.
  message.Stream = std::make_unique<TAssembledStream>();
  message.Stream->Add(TextStream(head));
  message.Stream->Add(std::move(chunk));
  message.Stream->Add(TextStream(tail));
  // Only the generated head and tail are counted, so the message length is this plus the chunk's
  // length.
  message.NonFileBytes = static_cast<int64_t>(head.size() + tail.size());
  return message;
}
