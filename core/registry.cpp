/*
 * Typed access to the registry through the platform's Reg* calls. Each writer encodes its value
 * into bytes under a type tag, and each reader rejects a value stored with another tag before
 * decoding it, so a value counts as missing unless it is read the way it was written. BW_GUARDED
 * wraps the bodies so that any exception is logged and becomes false. Readers reset the text or
 * number they return, first and again on failure, so a false result leaves it empty or zero.
 * ConfigLookup layers these reads over the built-in config resource.
 */
#include "core/registry.h"

#include <cstring>
#include <exception>
#include <vector>

#include "core/config_resource.h"
#include "core/log.h"

namespace {

using platform::RegData;
using platform::RegType;

// Any hive other than CurrentUser maps to LocalMachine.
platform::RegHive HiveOf(THive hive) {
  return hive == THive::CurrentUser ? platform::RegHive::CurrentUser : platform::RegHive::LocalMachine;
}

// Reads a value only when it was stored with `want`; `data` is empty otherwise.
bool ReadTyped(THive hive, const std::string& key, const std::string& name, RegType want, RegData& data) {
  // No conversion: a DWORD asked for as a string comes back false with empty data, exactly as if
  // it were absent.
  RegType type{};
  if (platform::RegReadValue(HiveOf(hive), key, name, type, data) && type == want) return true;
  data.clear();
  return false;
}

bool Write(THive hive, const std::string& key, const std::string& name, RegType type, const RegData& data) {
  return platform::RegWriteValue(HiveOf(hive), key, name, type, data);
}

// Drops `count` trailing NUL characters of the given width, where present.
void DropFinalNul(RegData& data, size_t width) {
  // Removes at most one terminator of `width` bytes per call; data shorter than `width` is left
  // alone.
  if (data.size() >= width && data.compare(data.size() - width, width, std::string(width, '\0')) == 0)
    data.resize(data.size() - width);
}

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01. DwordOf reverses this and expects
// exactly four bytes; ReadNumber checks the size first.
RegData DwordBytes(uint32_t value) {
  RegData data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return data;
}

uint32_t DwordOf(const RegData& data) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

// UTF-16LE bytes, with or without the final 16-bit NUL, to text; false for an odd length.
bool DecodeWide(RegData data, WideString& text) {
  text.clear();
  // Pairs are low byte first: the bytes 41 00 42 00 00 00 give u"AB".
  if (data.size() % 2 != 0) return false;
  DropFinalNul(data, 2);
  for (size_t i = 0; i < data.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                  (static_cast<unsigned char>(data[i + 1]) << 8));
  return true;
}

}  // namespace

// None of these may throw: a failed allocation is as much a failure as a locked hive.
#define BW_GUARDED(expr) \
  try {                  \
    expr;                \
  } catch (...) {        \
    BW_LOG_CAUGHT();     \
  }

bool WriteText(THive hive, const std::string& key, const std::string& name, const std::string& text) {
  // The stored string carries its terminating NUL, which ReadText strips again.
  BW_GUARDED(return Write(hive, key, name, RegType::kString, text + '\0'));
  return false;
}

bool WriteTexts(THive hive, const std::string& key,
                const std::vector<std::pair<std::string, std::string>>& texts) {
  // One platform call writes every pair, each as a NUL-terminated string.
  BW_GUARDED({
    std::vector<platform::RegNamedValue> values;
    values.reserve(texts.size());
    for (const auto& [name, text] : texts) values.push_back({name, RegType::kString, text + '\0'});
    return platform::RegWriteValues(HiveOf(hive), key, values);
  });
  return false;
}

bool ReadText(THive hive, const std::string& key, const std::string& name, std::string& text) {
  text.clear();
  // Only one trailing NUL is dropped, so a value written by WriteText reads back unchanged, and
  // one stored without a terminator comes back whole.
  BW_GUARDED({
    if (!ReadTyped(hive, key, name, RegType::kString, text)) return false;
    DropFinalNul(text, 1);
    return true;
  });
  text.clear();
  return false;
}

bool WriteUtf8Text(THive hive, const std::string& key, const std::string& name, const WideString& text) {
  // Stored as a plain string of UTF-8 bytes rather than the wide type, so ReadText can read it and
  // ReadWideText finds a type mismatch.
  BW_GUARDED(return WriteText(hive, key, name, platform::WideToUtf8(text)));
  return false;
}

bool ReadUtf8Text(THive hive, const std::string& key, const std::string& name, WideString& text) {
  text.clear();
  BW_GUARDED({
    std::string utf8;
    if (!ReadText(hive, key, name, utf8)) return false;
    text = platform::Utf8ToWide(utf8);
    return true;
  });
  text.clear();
  return false;
}

bool WriteWideText(THive hive, const std::string& key, const std::string& name, const WideString& text) {
  // Encodes as UTF-16LE with a two-byte terminator, the form that DecodeWide reads back.
  BW_GUARDED({
    RegData data;
    data.reserve(2 * text.size() + 2);
    for (char16_t unit : text) {
      data += static_cast<char>(unit & 0xFF);
      data += static_cast<char>(unit >> 8);
    }
    data.append(2, '\0');
    return Write(hive, key, name, RegType::kWideString, data);
  });
  return false;
}

bool ReadWideText(THive hive, const std::string& key, const std::string& name, WideString& text) {
  text.clear();
  BW_GUARDED({
    RegData data;
    if (!ReadTyped(hive, key, name, RegType::kWideString, data)) return false;
    return DecodeWide(data, text);
  });
  text.clear();
  return false;
}

bool WriteNumber(THive hive, const std::string& key, const std::string& name, uint32_t value) {
  BW_GUARDED(return Write(hive, key, name, RegType::kDword, DwordBytes(value)));
  return false;
}

bool ReadNumber(THive hive, const std::string& key, const std::string& name, uint32_t& value) {
  value = 0;
  // A DWORD value whose data is not exactly four bytes counts as missing.
  BW_GUARDED({
    RegData data;
    if (ReadTyped(hive, key, name, RegType::kDword, data) && data.size() == 4) {
      value = DwordOf(data);
      return true;
    }
  });
  value = 0;
  return false;
}

bool WriteFlag(THive hive, const std::string& key, const std::string& name, uint8_t value) {
  return WriteNumber(hive, key, name, value);
}

bool ReadFlag(THive hive, const std::string& key, const std::string& name, bool& value) {
  uint32_t number = 0;
  const bool ok = ReadNumber(hive, key, name, number);
  // Only 1 is true: a stored 2 gives false, yet the call still returns true because the read
  // itself worked.
  value = ok && number == 1;
  return ok;
}

bool WriteDateTime(THive hive, const std::string& key, const std::string& name, TDateTime value) {
  // Copies the double's bit pattern and stores it as 8 little-endian bytes of binary type;
  // ReadDateTime reassembles the same bits, so the value comes back exactly.
  BW_GUARDED({
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "a date-time is an IEEE double");
    std::memcpy(&bits, &value, sizeof bits);
    RegData data(8, '\0');
    for (int i = 0; i < 8; ++i) data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return Write(hive, key, name, RegType::kBinary, data);
  });
  return false;
}

bool ReadDateTime(THive hive, const std::string& key, const std::string& name, TDateTime& value) {
  value = 0;
  BW_GUARDED({
    RegData data;
    // Anything but exactly 8 bytes is not a date-time, whatever else it may be.
    if (!ReadTyped(hive, key, name, RegType::kBinary, data) || data.size() != 8) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    std::memcpy(&value, &bits, sizeof value);
    return true;
  });
  value = 0;
  return false;
}

// Turns a textual or binary value into 8-bit text and reports the stored type, which is set only
// on success. Other types, such as a DWORD, give false.
bool ReadAnyText(THive hive, const std::string& key, const std::string& name, TRegType& type, std::string& text) {
  text.clear();
  BW_GUARDED({
    RegData data;
    RegType stored{};
    if (!platform::RegReadValue(HiveOf(hive), key, name, stored, data)) return false;
    switch (stored) {
      case RegType::kString:
      case RegType::kExpandString:
      case RegType::kBinary:
        DropFinalNul(data, 1);
        break;
      // A multi-string ends with two NULs, and up to both are dropped, so "a\0b\0\0" becomes
      // "a\0b" with the inner separator kept.
      case RegType::kMultiString:
        DropFinalNul(data, 1);
        DropFinalNul(data, 1);
        break;
      // Decoded from UTF-16LE, then returned as UTF-8; an odd byte count fails.
      case RegType::kWideString: {
        WideString wide;
        if (!DecodeWide(data, wide)) return false;
        data = platform::WideToUtf8(wide);
        break;
      }
      default:
        return false;
    }
    type = stored;
    text = std::move(data);
    return true;
  });
  text.clear();
  return false;
}

bool ValueExists(THive hive, const std::string& key, const std::string& name) {
  BW_GUARDED(return platform::RegValueExists(HiveOf(hive), key, name));
  return false;
}

bool DeleteValue(THive hive, const std::string& key, const std::string& name) {
  BW_GUARDED(return platform::RegDeleteValue(HiveOf(hive), key, name));
  return false;
}

bool DeleteKeyTree(THive hive, const std::string& key, bool recurse) {
  BW_GUARDED({
    if (recurse) {
      // Children are deleted first, in reverse listing order, each with its own subtree. The first
      // failure stops the walk and leaves the key and the children not yet reached in place.
      std::vector<std::string> subkeys;
      if (!platform::RegListSubKeys(HiveOf(hive), key, subkeys)) return false;
      // Trailing backslashes are trimmed so a child path never gets a doubled separator: "K\" plus
      // "c" gives "K\c".
      std::string base = key;
      while (!base.empty() && base.back() == '\\') base.pop_back();
      for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
        if (!DeleteKeyTree(hive, base + "\\" + *it, true)) return false;
      }
    }
    return platform::RegDeleteKey(HiveOf(hive), key);
  });
  return false;
}

// Precedence: the current user, then the local machine, then the built-in config resource, then
// `def`. A value stored with a non-string type fails ReadText and falls through to the next
// source.
std::string ConfigLookup(const std::string& name, const std::string& def) {
  try {
    std::string value;
    if (ReadText(THive::CurrentUser, kAppKey, name, value)) return value;
    if (ReadText(THive::LocalMachine, kAppKey, name, value)) return value;
    if (ConfigResourceValue(ConfigResourceText(), name, value)) return value;
    return def;
  } catch (...) {
    BW_LOG_CAUGHT();
    return def;
  }
}
