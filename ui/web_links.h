#pragma once
// Opening a page of the service from a window (help, the home page, a window's link): through
// OpenWebAddress, the one way the system opens web pages. On a desktop with no way to open one
// (no browser opener installed) the user is told which address to open, instead of a click that
// does nothing and says nothing.

#include <string>

#include "platform/text.h"

// Opens `url` (its placeholders expanded); when that cannot be done, shows the message below.
// False when the page was not opened.
bool OpenPageOrSayWhere(const std::string& url);

// The message for a page that could not be opened: the address to open by hand, or that the
// page has no usable address.
WideString PageNotOpenedText(const std::string& url);
