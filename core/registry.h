#pragma once
// Typed access to the per-user (HKCU) and per-machine (HKLM) settings under "Software\Brimstow".
// Every call is one transaction of the store; none throws. A value stored with another type
// than the one asked for reads as missing. A failed read clears its out value (empty text, 0,
// false).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "platform/registry_store.h"
#include "platform/text.h"

enum class THive { CurrentUser, LocalMachine };

// The key every value of the system lives under.
inline constexpr const char* kAppKey = "Software\\Brimstow";

bool WriteText(THive hive, const std::string& key, const std::string& name, const std::string& text);
bool ReadText(THive hive, const std::string& key, const std::string& name, std::string& text);
// Several texts of one key (name, text) stored together: after a crash either all or none of
// them hold the new text. Texts already stored are not written again.
bool WriteTexts(THive hive, const std::string& key,
                const std::vector<std::pair<std::string, std::string>>& texts);
// UTF-16 text stored as 8-bit UTF-8 text.
bool WriteUtf8Text(THive hive, const std::string& key, const std::string& name, const WideString& text);
bool ReadUtf8Text(THive hive, const std::string& key, const std::string& name, WideString& text);
bool WriteWideText(THive hive, const std::string& key, const std::string& name, const WideString& text);
bool ReadWideText(THive hive, const std::string& key, const std::string& name, WideString& text);
bool WriteNumber(THive hive, const std::string& key, const std::string& name, uint32_t value);
bool ReadNumber(THive hive, const std::string& key, const std::string& name, uint32_t& value);
// Stores the low byte of `value` as a number; reads true only when the number is 1.
bool WriteFlag(THive hive, const std::string& key, const std::string& name, uint8_t value);
bool ReadFlag(THive hive, const std::string& key, const std::string& name, bool& value);
bool WriteDateTime(THive hive, const std::string& key, const std::string& name, TDateTime value);
bool ReadDateTime(THive hive, const std::string& key, const std::string& name, TDateTime& value);
// Reads any text-like value as 8-bit text: an 8-bit or UTF-16 string (the latter as UTF-8), an
// expandable string or binary data lose their final NUL, a multi-string its two final NULs
// (the NULs between its strings stay). `type` tells which kind was stored.
using TRegType = platform::RegType;
bool ReadAnyText(THive hive, const std::string& key, const std::string& name, TRegType& type,
                 std::string& text);
bool ValueExists(THive hive, const std::string& key, const std::string& name);
bool DeleteValue(THive hive, const std::string& key, const std::string& name);
// With `recurse`, deletes the subkeys depth-first (the last one first) and stops at the first
// that cannot be deleted; then the key itself. A key held open elsewhere cannot be deleted.
bool DeleteKeyTree(THive hive, const std::string& key, bool recurse);

// The HKCU text, else the HKLM text, else the built-in "CONFIG" resource's line, else `def`.
std::string ConfigLookup(const std::string& name, const std::string& def);
