#pragma once
// The one way the system opens a web page: every link of every window and the account's
// server messages. The address's placeholders ("%HOMEPAGE%", "%TOKEN%", "%LNG%", ...) are
// expanded by the session first; only an http or https address with a host is handed to the
// desktop's browser, so a link can never start a program or open a local file.

#include <string>

// The address after expansion, or empty when it is not an http(s) address with a host (or
// holds blanks or control characters).
std::string ExpandWebAddress(const std::string& url);

// Expands and opens; false when nothing was opened.
bool OpenWebAddress(const std::string& url);

// Whether `url` is an http(s) address with a host and without blanks or control characters.
bool IsWebAddress(const std::string& url);
