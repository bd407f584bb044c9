#pragma once
// Every user-visible text goes through Translate(key, English default).

#include <string>

#include "platform/text.h"

WideString Translate(const std::string& key, const WideString& defaultText);
