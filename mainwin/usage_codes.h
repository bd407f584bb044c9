#pragma once
// Usage counter codes of the main window's own events (the pages have theirs in the tabs
// window): the window shown, the window closed, a list of paths added or removed.

inline constexpr const char* kUsagePageMain = "MW";
inline constexpr const char* kUsageShow = "SHOW";
inline constexpr const char* kUsageClose = "CLOSE";
inline constexpr const char* kUsageListAdd = "ADD";
inline constexpr const char* kUsageListRemove = "REM";
