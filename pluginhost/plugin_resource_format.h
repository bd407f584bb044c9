#pragma once
// The encoding of a plug-in's resources (its string table entries and raw-data resources), which
// a plug-in carries in the ELF section kPluginResourceSection. The build step (tools/bwres) and
// the host's reader share this code, and it depends on nothing but the standard library so that
// the build tool stays small.
//
// Layout, every integer little-endian whatever the machine:
//   8 bytes   magic "BWRES", 0, format version 1, 0
//   uint32    length of the whole block in bytes (the section may be padded after it)
//   uint32    number of entries
//   entries:  uint32 type, uint32 numeric id, uint32 name length, name bytes,
//             uint32 data length, data bytes
// Strings (type kResString, numeric id, no name) hold UTF-8 text; raw data (kResRawData) is
// named; the file version (kResVersion, id 1) holds four uint16 numbers, most significant first.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kPluginResourceSection = ".bwres";

// The type numbers follow the Windows resource types they stand in for.
inline constexpr uint32_t kResString = 6;
inline constexpr uint32_t kResRawData = 10;
inline constexpr uint32_t kResVersion = 16;

inline constexpr char kResMagic[8] = {'B', 'W', 'R', 'E', 'S', 0, 1, 0};
// A resource block larger than this is not believed (a plug-in's icon and XML are small).
inline constexpr uint32_t kResMaxBlock = 16u * 1024u * 1024u;

struct TPluginResourceSet {
  std::map<uint32_t, std::string> Strings;  // id -> UTF-8 text
  std::map<std::string, std::string> Data;  // upper-case name -> bytes
  std::optional<std::array<uint16_t, 4>> FileVersion;
};

namespace bwres {

inline void PutUInt32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline bool GetUInt32(std::string_view in, size_t& at, uint32_t& v) {
  if (in.size() < 4 || at > in.size() - 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

inline bool GetBytes(std::string_view in, size_t& at, uint32_t count, std::string& out) {
  if (at > in.size() || count > in.size() - at) return false;
  out.assign(in.data() + at, count);
  at += count;
  return true;
}

// Resource names compare without letter case, as they do on Windows.
inline std::string UpperName(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

inline void PutEntry(std::string& out, uint32_t type, uint32_t id, std::string_view name,
                     std::string_view data) {
  PutUInt32(out, type);
  PutUInt32(out, id);
  PutUInt32(out, static_cast<uint32_t>(name.size()));
  out.append(name.data(), name.size());
  PutUInt32(out, static_cast<uint32_t>(data.size()));
  out.append(data.data(), data.size());
}

}  // namespace bwres

inline std::string EncodePluginResources(const TPluginResourceSet& set) {
  std::string body;
  uint32_t count = 0;
  for (const auto& [id, text] : set.Strings) {
    bwres::PutEntry(body, kResString, id, {}, text);
    ++count;
  }
  for (const auto& [name, bytes] : set.Data) {
    bwres::PutEntry(body, kResRawData, 0, bwres::UpperName(name), bytes);
    ++count;
  }
  if (set.FileVersion) {
    std::string version;
    for (uint16_t part : *set.FileVersion) {
      version += static_cast<char>(part >> 8);
      version += static_cast<char>(part & 0xFF);
    }
    bwres::PutEntry(body, kResVersion, 1, {}, version);
    ++count;
  }
  std::string out(kResMagic, sizeof kResMagic);
  bwres::PutUInt32(out, static_cast<uint32_t>(sizeof kResMagic + 8 + body.size()));
  bwres::PutUInt32(out, count);
  return out + body;
}

// False for anything that is not a whole, well-formed block; bytes after the block's own length
// (section padding) are ignored. A later entry of the same type and id or name replaces an
// earlier one.
inline bool DecodePluginResources(std::string_view block, TPluginResourceSet& set) {
  set = TPluginResourceSet{};
  if (block.size() < sizeof kResMagic + 8 ||
      std::memcmp(block.data(), kResMagic, sizeof kResMagic) != 0)
    return false;
  size_t at = sizeof kResMagic;
  uint32_t length = 0, count = 0;
  if (!bwres::GetUInt32(block, at, length) || !bwres::GetUInt32(block, at, count)) return false;
  if (length < at || length > block.size() || length > kResMaxBlock) return false;
  block = block.substr(0, length);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0, id = 0, nameLength = 0, dataLength = 0;
    std::string name, data;
    if (!bwres::GetUInt32(block, at, type) || !bwres::GetUInt32(block, at, id) ||
        !bwres::GetUInt32(block, at, nameLength) || !bwres::GetBytes(block, at, nameLength, name) ||
        !bwres::GetUInt32(block, at, dataLength) || !bwres::GetBytes(block, at, dataLength, data))
      return false;
    if (type == kResString) {
      set.Strings[id] = std::move(data);
    } else if (type == kResRawData) {
      set.Data[bwres::UpperName(std::move(name))] = std::move(data);
    } else if (type == kResVersion && id == 1 && data.size() == 8) {
      std::array<uint16_t, 4> version{};
      for (size_t k = 0; k < 4; ++k)
        version[k] = static_cast<uint16_t>((static_cast<unsigned char>(data[2 * k]) << 8) |
                                           static_cast<unsigned char>(data[2 * k + 1]));
      set.FileVersion = version;
    }
    // Other types are left for later formats to define.
  }
  return at == block.size();
}
