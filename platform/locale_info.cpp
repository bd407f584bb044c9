/*
 * Copies the C locale's date, time and 12-hour patterns from nl_langinfo into owned strings.
 */
#include "platform/locale_info.h"

#include <langinfo.h>

namespace platform {

LocaleDateTimePatterns CurrentLocalePatterns() {
  LocaleDateTimePatterns patterns;
  patterns.Date = nl_langinfo(D_FMT);
  patterns.Time = nl_langinfo(T_FMT);
  patterns.TimeAmPm = nl_langinfo(T_FMT_AMPM);
  return patterns;
}

}  // namespace platform
