/*
 * Turns the kernel's mountinfo text into mount entries. ParseMountInfo splits the text into lines,
 * Fields splits each line on blanks, and the fields around the lone "-" give the mount point, type
 * and source. Unescape undoes the table's three-digit octal escapes. ReadMountTable reads the
 * whole file once and parses it. A line without the separator, a type or an absolute mount point
 * is dropped.
 */
#include "platform/mount_table.h"

#include "platform/file_system.h"

namespace platform {

namespace {

std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape is exactly three octal digits with the first at most 3, so the value fits a byte;
    // "\040" gives 32, a blank. Any other backslash is copied as is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    const size_t end = line.find(' ', pos);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    fields.push_back(line.substr(pos, stop - pos));
    pos = stop;
  }
  return fields;
}

}  // namespace

std::vector<TMountEntry> ParseMountInfo(std::string_view text) {
  std::vector<TMountEntry> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = Fields(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t separator = 0;
    // The search starts after the six fixed fields, which is why a separator of 0 means none was
    // found.
    for (size_t i = 6; i < fields.size(); ++i) {
      if (fields[i] == "-") {
        separator = i;
        break;
      }
    }
    // The source may be missing (an empty field collapses); the type may not.
    if (separator == 0 || separator + 1 >= fields.size()) continue;
    TMountEntry mount;
    mount.MountPoint = Unescape(fields[4]);
    mount.FileSystem = Unescape(fields[separator + 1]);
    // When the source collapsed away, it is left empty.
    mount.Source = separator + 2 < fields.size() ? Unescape(fields[separator + 2]) : std::string();
    if (mount.MountPoint.empty() || mount.MountPoint[0] != '/' || mount.FileSystem.empty()) continue;
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::vector<TMountEntry> ReadMountTable() {
  std::string text;
  // An unreadable table yields an empty list rather than an error.
  if (!ReadWholeFile("/proc/self/mountinfo", text)) return {};
  return ParseMountInfo(text);
}

}  // namespace platform
