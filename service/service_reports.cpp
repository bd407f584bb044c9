// Usage reports: the daily report (SendLog), whose answer carries update offers and a
// configuration push that an operator publishes, and the install/uninstall report (GetXML).

#include "service/service_api.h"
#include "service/service_internal.h"
#include "service/text_util.h"
#include "service/wire.h"
#include "support/crypt_url.h"

namespace svc {
namespace {

// Keys of the store's settings table that the daily answer reads.
constexpr const char* kSettingConfigPush = "config_push";
constexpr const char* kSettingOfferSilent = "offer_silent";

// The parameters as "NAME=VALUE" lines, values with line breaks and TABs written as blanks.
std::string ParamsText(const TCryptURL& params) {
  std::string out;
  for (const auto& p : params.Params()) {
    // The randomizer parameter is left out of the stored text.
    if (p.Name == crypt_url::kRandomizerName) continue;
    std::string value = p.Value;
    for (char& c : value) {
      // Keeps each value on its own NAME=VALUE line. For example, "a\nb" is stored as "a b".
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    out += p.Name + "=" + value + "\n";
  }
  return out;
}

}  // namespace

TResponse TServiceApi::SendLog(const TRequest& r) {
  const char* element = wire::kSendLogResult;
  const auto params = Unpack(r, wire::kArgReport);
  // A report without a UID is refused and not stored. Otherwise it is stored with kind LOG and the
  // current time.
  if (!params || params->GetParam("UID").empty()) return StatusAnswer(element, wire::kInvalidCall);
  fStore.AddReport({params->GetParam("UID"), "LOG", ParamsText(*params), Now()});
  std::string children;
  const auto offers = fStore.ListOffers();
  // Vers and Silent are sent only when offers exist. Silent is 1 only for a setting of exactly
  // "1".
  if (!offers.empty()) {
    children += "<Vers>";
    for (const auto& o : offers) {
      children += "<Ver ENT=\"" + XmlText(o.Ent) + "\" URL=\"" + XmlText(o.Url) + "\"/>";
    }
    children += "</Vers>";
    children += "<Silent>" +
                std::string(fStore.GetSetting(kSettingOfferSilent) == "1" ? "1" : "0") +
                "</Silent>";
  }
  const std::string config = fStore.GetSetting(kSettingConfigPush);
  if (!config.empty()) {
    // The stored text goes through RotateTextBack, then percent-encoding, then XML escaping. An
    // absent or empty setting sends no Config element.
    children += "<Config>" + XmlText(PercentEncode(RotateTextBack(config))) + "</Config>";
  }
  TResponse response;
  response.Body = AnswerXml(element, {{"Status", wire::kOK}}, children);
  response.Word = wire::kOK;
  return response;
}

TResponse TServiceApi::GetXML(const TRequest& r) {
  const char* element = wire::kGetXMLResult;
  const std::string action = QueryArg(r, wire::kArgAction);
  const auto params = Unpack(r, wire::kArgReport);
  // Only the actions INBWB and UNBWB are accepted. The action becomes the report's kind, and UID
  // is not required here.
  if (!params || (action != "INBWB" && action != "UNBWB")) {
    return StatusAnswer(element, wire::kInvalidCall);
  }
  fStore.AddReport({params->GetParam("UID"), action, ParamsText(*params), Now()});
  return StatusAnswer(element, wire::kOK);
}

}  // namespace svc
