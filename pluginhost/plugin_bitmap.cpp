/*
 * Checks a BMP file's headers before keeping its bytes: the signature, the info header's size, the
 * dimensions, the plane count and the bit depth. For the three uncompressed kinds it also checks
 * that the padded pixel rows fit between the pixel offset and the end of the data. On success the
 * whole byte string is copied and the size and depth are recorded. On any failure the output stays
 * default-constructed.
 */
#include "pluginhost/plugin_bitmap.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER
constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER and its longer successors
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// Reads `width` bytes from `at` as a little-endian number, so bytes 36 00 00 00 give 54; the
// caller must already know that at + width lies inside `b`.
uint32_t Le(const std::string& b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

bool LoadPluginBitmap(const std::string& bytes, TPluginBitmap& bitmap) {
  bitmap = TPluginBitmap{};
  if (bytes.size() < kFileHeaderSize + kCoreHeaderSize || bytes[0] != 'B' || bytes[1] != 'M')
    return false;
  const uint32_t pixelsAt = Le(bytes, 10, 4);
  const uint32_t infoSize = Le(bytes, 14, 4);
  // Sizes 13 to 39 are refused: only the 12-byte core header or an info header of at least 40
  // bytes is read.
  if (infoSize != kCoreHeaderSize && infoSize < kInfoHeaderSize) return false;
  // The first check guarantees at least 26 bytes, so this subtraction cannot wrap; a 40-byte
  // header then needs 54 bytes, which covers every offset read below.
  if (infoSize > bytes.size() - kFileHeaderSize) return false;

  int64_t width = 0, height = 0;
  uint32_t planes = 0, bitCount = 0, compression = kRgb;
  if (infoSize == kCoreHeaderSize) {
    width = Le(bytes, 18, 2);
    height = Le(bytes, 20, 2);
    planes = Le(bytes, 22, 2);
    bitCount = Le(bytes, 24, 2);
  } else {
    // Going through int32_t keeps the sign, so a negative (top-down) height stays negative in the
    // 64-bit variable.
    width = static_cast<int32_t>(Le(bytes, 18, 4));
    height = static_cast<int32_t>(Le(bytes, 22, 4));
    planes = Le(bytes, 26, 2);
    bitCount = Le(bytes, 28, 2);
    compression = Le(bytes, 30, 4);
  }
  const bool knownDepth = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
                          bitCount == 24 || bitCount == 32;
  if (planes != 1 || !knownDepth || width <= 0 || height == 0) return false;
  if (pixelsAt < kFileHeaderSize + infoSize || pixelsAt > bytes.size()) return false;
  if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
    // Rows are padded to whole 4-byte words: width 10 at 24 bits is 240 bits, (240 + 31) / 32 = 8
    // words, 32 bytes.
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    const uint64_t room = bytes.size() - pixelsAt;
    // Each factor is compared with the room on its own before the product is formed, so a huge
    // width or height fails first; other compressions skip this size check.
    if (rowBytes > room || rows > room || rowBytes * rows > room) return false;
  }
  bitmap.Bytes = bytes;
  bitmap.Width = static_cast<int32_t>(width);
  bitmap.Height = static_cast<int32_t>(height);
  bitmap.BitCount = static_cast<uint16_t>(bitCount);
  return true;
}
