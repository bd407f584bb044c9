#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

// Kept well below NAME_MAX (255) so a kind prefix and a suffix always fit.
constexpr size_t kMaxEncodedName = 160;

std::string Hex64(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

// FNV-1a: only used to keep long names distinct after shortening, not for security.
uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& folder, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = folder + ": " + why;
    return false;
  };
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(std::string("cannot create: ") + std::strerror(errno));
  struct stat st {};
  // lstat: a symbolic link planted in place of the folder must not be followed.
  if (lstat(folder.c_str(), &st) != 0) return fail(std::string("cannot stat: ") + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  if (st.st_uid != geteuid()) return fail("owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("writable by group or others");
  return true;
}

std::string RuntimeDirLocation() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is invalid by the XDG rules and would depend on the current
  // folder, so it is ignored like an unset one.
  if (xdg && xdg[0] == '/') {
    std::string folder = xdg;
    if (folder.back() != '/') folder += '/';
    return folder + "brimstow/";
  }
  return "/tmp/brimstow-" + std::to_string(geteuid()) + "/";
}

std::string RuntimeDir() {
  std::string folder = RuntimeDirLocation();
  folder.pop_back();
  std::string error;
  if (!EnsurePrivateFolder(folder, &error)) throw std::runtime_error("runtime folder refused: " + error);
  return folder + "/";
}

std::string ObjectFileName(const std::string& kind, const std::string& name,
                           const std::string& suffix) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size());
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 0xF];
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    encoded.resize(kMaxEncodedName - 17);
    // Never cut an escape in half, so the kept prefix stays readable.
    const size_t percent = encoded.rfind('%');
    if (percent != std::string::npos && percent + 3 > encoded.size()) encoded.resize(percent);
    encoded += '~' + Hex64(Fnv1a64(name));
  }
  return kind + "." + encoded + suffix;
}

std::string RuntimeFile(const std::string& kind, const std::string& name,
                        const std::string& suffix) {
  return RuntimeDir() + ObjectFileName(kind, name, suffix);
}

}  // namespace platform
