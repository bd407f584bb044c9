#pragma once
// The file helpers every test uses: whole-file reads and writes and an existence check that sees
// what is there (a dangling link included). Header-only, so any test program can use them.

#include <sys/stat.h>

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

}  // namespace bwtest
