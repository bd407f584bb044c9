#pragma once
// The current C locale's date and time patterns (strftime style, in the locale's encoding), as
// set by setlocale: the stand-in for the regional settings' short formats.

#include <string>

namespace platform {

struct LocaleDateTimePatterns {
  std::string Date;      // e.g. "%m/%d/%y"
  std::string Time;      // e.g. "%H:%M:%S"
  std::string TimeAmPm;  // the 12-hour pattern, e.g. "%I:%M:%S %p"
};

LocaleDateTimePatterns CurrentLocalePatterns();

}  // namespace platform
