#pragma once
// A plug-in's library icon: the bytes of a Windows bitmap file (BMP) as the plug-in carries
// them, checked so that the windows can hand them to an image loader as they are.

#include <cstdint>
#include <string>

struct TPluginBitmap {
  std::string Bytes;  // the whole BMP file
  int32_t Width = 0;
  int32_t Height = 0;  // positive: rows stored bottom-up, as in the file
  uint16_t BitCount = 0;
};

// True when `bytes` is a BMP file whose headers are consistent: the "BM" signature, a known
// info header, a non-zero size, a valid bit depth and, for uncompressed pictures, pixel rows
// that fit inside the data.
bool LoadPluginBitmap(const std::string& bytes, TPluginBitmap& bitmap);
