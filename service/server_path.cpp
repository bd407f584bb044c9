/*
 * Checks and splits client server paths made of a root followed by backslash-separated names.
 * RootLength alone decides where the root ends, and every other function builds on it.
 */
#include "service/server_path.h"

#include "platform/text.h"

namespace svc {

// For "A[R]:\x" the "]:" starts at 3, so the root is 5 bytes; without "]:" the root ends at the
// first backslash.
size_t RootLength(std::string_view path) {
  const size_t mark = path.find("]:");
  if (mark != std::string_view::npos) return mark + 2;
  const size_t slash = path.find('\\');
  return slash == std::string_view::npos ? path.size() : slash;
}

std::optional<std::string> NormalPath(std::string_view path) {
  if (path.empty() || path.size() > 4096) return std::nullopt;
  if (!platform::IsValidUtf8(std::string(path))) return std::nullopt;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string text(path);
  const size_t root = RootLength(text);
  // A text that starts with a backslash and has no "]:" has no root.
  if (root == 0) return std::nullopt;
  // "A[R]:\" becomes "A[R]:", so a root has one spelling.
  if (text.size() == root + 1 && text[root] == '\\') text.pop_back();
  // Below the root: "\name\name...", no empty component and no trailing backslash.
  if (text.size() > root) {
    if (text[root] != '\\') return std::nullopt;
    size_t start = root + 1;
    while (true) {
      const size_t next = text.find('\\', start);
      const size_t end = next == std::string::npos ? text.size() : next;
      if (end == start) return std::nullopt;
      if (next == std::string::npos) break;
      start = next + 1;
    }
  }
  return text;
}

bool IsLibraryRoot(std::string_view path) { return RootLength(path) >= path.size(); }

std::string ParentPath(std::string_view path) {
  if (IsLibraryRoot(path)) return {};
  const size_t slash = path.rfind('\\');
  const size_t root = RootLength(path);
  // A name directly below the root has the bare root as parent: "A[R]:\x" gives "A[R]:".
  if (slash == std::string_view::npos || slash <= root) return std::string(path.substr(0, root));
  return std::string(path.substr(0, slash));
}

std::string LastName(std::string_view path) {
  if (IsLibraryRoot(path)) return std::string(path);
  return std::string(path.substr(path.rfind('\\') + 1));
}

}  // namespace svc
