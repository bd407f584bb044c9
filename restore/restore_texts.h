#pragma once
// The restore job's messages: translation key and English text, each written once.

#include "platform/text.h"

struct TRestoreText {
  const char* Key;
  const char16_t* Default;
};

namespace rsttext {
inline constexpr TRestoreText kErrorRestoreFiles{"ErrorRestoreFiles", u"Files were unable to be restored."};
inline constexpr TRestoreText kCommunicationError{"CommunicationError", u"An error occurred while communication with the server. (%STATUS%)"};
inline constexpr TRestoreText kErrorProcessFiles{"ErrorProcessFiles", u"Files were unable to be processed."};
inline constexpr TRestoreText kErrorRestoreDirectory{"ErrorRestoreDirectory", u"Directory was unable to be restored."};
inline constexpr TRestoreText kErrorRestoreFile{"ErrorRestoreFile", u"File was unable to be restored."};
// A stored path that would lead outside the place the restore puts files.
inline constexpr TRestoreText kErrorUnsafePath{"ErrorRestoreUnsafePath", u"The stored path of this file is not safe to restore (it leads outside the restore destination)."};
// A destination root that does not exist on this computer and was not given another place.
inline constexpr TRestoreText kErrorMissingRoot{"ErrorRestoreMissingRoot", u"The original location does not exist on this computer."};
inline constexpr const char16_t* kStatusPlaceholder = u"%STATUS%";
}  // namespace rsttext

// Translate(text.Key, text.Default).
WideString RestoreText(const TRestoreText& text);
