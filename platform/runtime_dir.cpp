#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/machine_info.h"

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

// The host name as one plain folder name: bytes outside [A-Za-z0-9._-] become '_'.
std::string MachineFolderName() {
  std::string name = HostName();
  if (name.size() > 64) name.resize(64);
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "localhost";
  return name;
}

// The second choice lies in the user's cache folder, which may not exist yet: missing folders
// above "brimstow" are made 0700, and "brimstow" and the folder itself must be private.
bool EnsurePrivateChain(const std::string& folder, std::string* why) {
  const size_t ours = folder.rfind("/brimstow/");
  for (size_t slash = folder.find('/', 1); slash != std::string::npos && slash <= ours;
       slash = folder.find('/', slash + 1)) {
    mkdir(folder.substr(0, slash).c_str(), 0700);
  }
  const std::string top = folder.substr(0, ours + std::strlen("/brimstow"));
  std::string topWhy;
  if (!EnsurePrivateFolder(top, &topWhy)) {
    if (why) *why = top + ": " + topWhy;
    return false;
  }
  return EnsurePrivateFolder(folder, why);
}

}  // namespace

const char* PrivateFolderProblem(unsigned mode, unsigned owner) {
  if (!S_ISDIR(mode)) return "not a folder";
  if (owner != geteuid()) return "owned by another user";
  // What others could have put into it is not ours to trust.
  if (mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  return nullptr;
}

bool EnsurePrivateFolder(const std::string& folder, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(std::string("cannot be created: ") + std::strerror(errno));
  struct stat st {};
  // lstat: a symbolic link planted in place of the folder must not be followed.
  if (lstat(folder.c_str(), &st) != 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail("a symbolic link");
  if (const char* problem = PrivateFolderProblem(st.st_mode, st.st_uid)) return fail(problem);
  if ((st.st_mode & 077) == 0) return true;
  // Ours, and nobody else could write to it: it only needs closing. The change goes through a
  // descriptor of the folder that was checked, never through a link put there meanwhile.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot be made private: ") + std::strerror(errno));
  struct stat opened {};
  const bool same = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                    opened.st_uid == geteuid();
  const bool closed = same && fchmod(fd, 0700) == 0;
  const int error = errno;
  close(fd);
  if (!same) return fail("replaced while it was checked");
  if (!closed) return fail(std::string("cannot be made private: ") + std::strerror(error));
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

std::string PrivateCacheLocation(const std::string& kind) {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  } else {
    return std::string();
  }
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  if (cache == "/") cache.clear();
  return cache + "/brimstow/" + kind + "-" + MachineFolderName() + "/";
}

std::string RuntimeDirFallbackLocation() { return PrivateCacheLocation("run"); }

bool IsTakenFolder(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  return PrivateFolderProblem(st.st_mode, st.st_uid) != nullptr;
}

std::string RuntimeDir() {
  std::string first = RuntimeDirLocation();
  first.pop_back();
  std::string firstWhy;
  if (EnsurePrivateFolder(first, &firstWhy)) return first + "/";
  std::string second = RuntimeDirFallbackLocation();
  std::string secondWhy = "no home folder";
  if (!second.empty()) {
    second.pop_back();
    if (EnsurePrivateChain(second, &secondWhy)) return second + "/";
  }
  throw std::runtime_error("runtime folder refused: " + first + ": " + firstWhy + "; " +
                           (second.empty() ? std::string("second choice") : second) + ": " + secondWhy);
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
