/*
 * Shows a fallback when a web page cannot be opened. OpenPageOrSayWhere tries OpenWebAddress and,
 * on failure, shows a message box whose text PageNotOpenedText picks from the expanded address.
 */
#include "ui/web_links.h"

#include "core/message_box.h"
#include "core/translate.h"
#include "server/web_address.h"

WideString PageNotOpenedText(const std::string& url) {
  const std::string address = ExpandWebAddress(url);
  // An empty expansion leaves nothing to open by hand, so the message says the page has no address
  // instead.
  if (address.empty()) {
    return Translate("WebPageNoAddress", u"This page has no web address set, so it cannot be opened.");
  }
  return Translate("WebPageNoBrowser",
                   u"No web browser could be started to show this page. To see it, open this address in your "
                   u"browser:") +
         u"<BR><BR>" + HtmlEscape(platform::Utf8ToWide(address));
}

bool OpenPageOrSayWhere(const std::string& url) {
  if (OpenWebAddress(url)) return true;
  ShowMessageBox(Translate("WebPageNotOpened", u"The page could not be opened"), PageNotOpenedText(url),
                 Translate("OK", u"OK"), 1, nullptr, std::string(), WideString());
  return false;
}
