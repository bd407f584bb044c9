/*
 * Encodes bytes as standard Base64 with '=' padding and decodes such text strictly, so that no
 * byte string is accepted in two spellings. Decoding looks each character up in a 256-entry
 * reverse table built at compile time from the same alphabet the encoder indexes.
 */
#include "support/base64.h"

#include <array>
#include <cstdint>
#include <utility>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kInvalid = -1;

// Every byte starts as kInvalid and only the 64 alphabet characters get their 6-bit value, so '='
// and any other byte read as -1.
constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kReverse = MakeReverse();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  const size_t n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==": "M" (0x4D) gives indices 19 and 16, so "TQ==".
  if (n - i == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  // Empty text passes this check and decodes to empty bytes with true.
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is looked for only in the last group; a '=' anywhere else reads as kInvalid below.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int8_t d[4];
    for (int k = 0; k < 4 - pad; ++k) {
      d[k] = kReverse[static_cast<unsigned char>(text[i + k])];
      if (d[k] == kInvalid) return false;  // includes '=' in the middle of the text
    }
    if (pad == 2) {
      if (d[1] & 0x0F) return false;  // bits that the padding drops must be zero
      out += static_cast<char>((d[0] << 2) | (d[1] >> 4));
    } else if (pad == 1) {
      if (d[2] & 0x03) return false;
      out += static_cast<char>((d[0] << 2) | (d[1] >> 4));
      out += static_cast<char>(((d[1] & 0x0F) << 4) | (d[2] >> 2));
    } else {
      out += static_cast<char>((d[0] << 2) | (d[1] >> 4));
      out += static_cast<char>(((d[1] & 0x0F) << 4) | (d[2] >> 2));
      out += static_cast<char>(((d[2] & 0x03) << 6) | d[3]);
    }
  }
  bytes = std::move(out);
  return true;
}
