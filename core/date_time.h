#pragma once
// The system's date-time: days since 1899-12-30 00:00 local time, the fraction being the time
// of day. Stored in the registry as the 8 raw bytes of the double.

using TDateTime = double;
