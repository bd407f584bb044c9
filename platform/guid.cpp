/*
 * Produces random bytes and version-4 GUIDs. RandomBytes fills a buffer from getrandom and tops up
 * any shortfall from /dev/urandom. NewGuid stamps the version and variant bits onto 16 such bytes,
 * and GuidToText formats them as brace-wrapped upper-case hex.
 */
#include "platform/guid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

bool ReadAll(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, out + got, size - got);
    // An interrupted read is retried rather than treated as failure.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the device ran dry before the buffer was full, which counts as failure.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Break rather than fail, so the device fallback fills only the bytes still missing, starting
    // at offset got.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == size) return true;
  // Kernels without getrandom still have the device.
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ReadAll(fd, out + got, size - got);
  close(fd);
  return ok;
}

bool NewGuid(Guid& guid) {
  if (!RandomBytes(guid.data(), guid.size())) return false;
  // Keeps the low nibble and forces the high nibble to 4; for example 0xA7 becomes 0x47.
  guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);  // version 4: random
  // Forces the top two bits to binary 10; for example 0xFF becomes 0xBF.
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return true;
}

std::string GuidToText(const Guid& guid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < guid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups, 38 characters with the
    // braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[guid[i] >> 4];
    text += kHex[guid[i] & 0x0F];
  }
  text += '}';
  return text;
}

std::string NewGuidText() {
  Guid guid{};
  if (!NewGuid(guid)) throw std::system_error(errno ? errno : EIO, std::generic_category(), "no random bytes for a GUID");
  return GuidToText(guid);
}

}  // namespace platform
