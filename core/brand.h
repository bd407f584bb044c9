#pragma once
// The product's name and web domain as they appear in user-visible texts. "%BRAND%" and
// "%BRAND_DOMAIN%" in any looked-up text are replaced by these (see Translate).

#include "platform/text.h"

inline constexpr const char16_t* kBrandName = u"Brimstow";
// Deployment value: the web domain of the service that this build talks to.
inline constexpr const char16_t* kBrandDomain = u"brimstow.example";
