// Feeds arbitrary bytes to the XML reader, writes what it built and reads that again. The
// reader must return on everything without faults; escaping must always undo exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  TXML xml;
  xml.LoadFromString(input);
  TXMLTag* root = xml.Root();
  if (TXMLTag* first = root->ChildAt(0)) {
    for (TXMLTag* t = root->FindFirst(first->Name); t; t = root->FindNext()) {
      (void)GetAttribute(t, first->Name);
      (void)TagValue(t->ChildAt(0));
    }
  }
  xml.BuildText();

  TXML again;
  again.LoadFromString(xml.Text());
  again.BuildText();

  if (XmlUnescape(XmlEscape(input)) != input) std::abort();
  (void)XmlEscapeKeepEntities(input);
  (void)XmlUnescape(input);

  // Detaching the first element must leave a consistent tree that still writes.
  if (TXMLTag* first = again.Root()->ChildAt(0)) {
    std::unique_ptr<TXMLTag> taken = first->Detach();
    if (!taken || taken->Parent()) std::abort();
    xml.Root()->AppendChild(std::move(taken));
    xml.BuildText();
  }
  return 0;
}
