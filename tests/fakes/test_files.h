#pragma once
// The file helpers every test uses: whole-file reads and writes, an existence check that sees
// what is there (a dangling link included), a scoped umask and a look for anything in a tree
// that others may reach. Header-only, so any test program can use them.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bwtest {

// The whole content of a file; empty when it cannot be read (a folder, a missing file).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();  // a read error ends the copy; it is not thrown
  return text.str();
}

// Writes `data` as the whole file, creating the folders above it.
inline void WriteFile(const std::string& path, const std::string& data) {
  const std::filesystem::path file(path);
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// True when anything is at `path`, a dangling link included.
inline bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The umask of this process (and of the programs it starts meanwhile) for the lifetime of the
// object; the old one comes back at the end.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// `root` and everything below it that group or others may reach, one "path mode" line each
// (links are named, never followed); empty when all of it is the owner's alone.
inline std::string OpenToOthers(const std::string& root) {
  std::string found;
  auto check = [&found](const std::filesystem::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    found += path.string() + " " + mode + "\n";
  };
  check(root);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    check(it->path());
  }
  return found;
}

}  // namespace bwtest
