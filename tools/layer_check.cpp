// layer_check SOURCE_DIR [TABLE]: reads the layer table (default SOURCE_DIR/tools/layers.txt)
// and every source file of the listed folders, and reports each include the table does not
// allow: a higher layer, a POSIX/Linux header outside the OS seam, Qt outside the windows, a
// library nobody declared. Exit code 0 when everything is allowed, 1 otherwise, 2 for a broken
// table. A folder with sources that the table does not name is reported too, so a new layer
// cannot slip past the check.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TRule {
  std::string Pattern;  // "folder" or "folder/file-pattern"
  std::vector<std::string> Layers;
  bool Posix = false;
  bool Qt = false;
  std::vector<std::string> Libraries;
};

// Folders that hold no product code: tests, tools, benchmarks, documents.
const std::set<std::string> kNotChecked = {"tests", "bench", "tools", "docs", "scripts", "resources",
                                           "cmake", ".git", ".ci"};

// The ISO C headers: part of the C++ standard library, allowed everywhere. <signal.h> is
// left out on purpose: code that spells it so wants sigaction, which is POSIX.
const std::set<std::string> kIsoC = {"assert.h", "ctype.h",  "errno.h",  "float.h",  "inttypes.h",
                                     "limits.h", "locale.h", "math.h",   "stdarg.h", "stdbool.h",
                                     "stddef.h", "stdint.h", "stdio.h",  "stdlib.h", "string.h",
                                     "time.h",   "uchar.h",  "wchar.h",  "wctype.h"};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool ReadTable(const std::string& path, std::vector<TRule>& rules) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "layer_check: cannot read " << path << "\n";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::istringstream words(line);
    TRule rule;
    words >> rule.Pattern;
    std::string word;
    while (words >> word) {
      if (word == "posix") {
        rule.Posix = true;
      } else if (word == "qt") {
        rule.Qt = true;
      } else if (word.compare(0, 4, "lib:") == 0 && word.size() > 4) {
        rule.Libraries.push_back(word.substr(4));
      } else if (word.find_first_of(":/") == std::string::npos) {
        rule.Layers.push_back(word);
      } else {
        std::cerr << path << ":" << number << ": cannot read '" << word << "'\n";
        return false;
      }
    }
    rules.push_back(rule);
  }
  return true;
}

std::string FolderOf(const std::string& pattern) { return pattern.substr(0, pattern.find('/')); }

// '*' matches any run of characters.
bool GlobMatch(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The rule for a file "folder/name": the longest matching pattern.
const TRule* RuleFor(const std::vector<TRule>& rules, const std::string& file) {
  const TRule* best = nullptr;
  for (const TRule& rule : rules) {
    const bool matches = rule.Pattern.find('/') == std::string::npos
                             ? FolderOf(file) == rule.Pattern
                             : GlobMatch(rule.Pattern, file);
    if (matches && (!best || rule.Pattern.size() > best->Pattern.size())) best = &rule;
  }
  return best;
}

// Every layer a folder may include: itself and the closure of what it names.
std::set<std::string> Reachable(const std::vector<TRule>& rules, const TRule& start) {
  // A file pattern's rule extends its folder's: the folder's own line is followed too.
  std::set<std::string> seen;
  std::vector<std::string> work(start.Layers.begin(), start.Layers.end());
  work.push_back(FolderOf(start.Pattern));
  while (!work.empty()) {
    const std::string layer = work.back();
    work.pop_back();
    if (!seen.insert(layer).second) continue;
    for (const TRule& rule : rules) {
      if (rule.Pattern == layer) work.insert(work.end(), rule.Layers.begin(), rule.Layers.end());
    }
  }
  return seen;
}

bool IsSource(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".hpp" || ext == ".cc";
}

bool IsQt(const std::string& header) {
  return header.size() > 1 && header[0] == 'Q' && std::isalpha(static_cast<unsigned char>(header[1]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: layer_check SOURCE_DIR [TABLE]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string table = argc > 2 ? argv[2] : (root / "tools" / "layers.txt").string();
  std::vector<TRule> rules;
  if (!ReadTable(table, rules)) return 2;
  std::set<std::string> known;
  for (const TRule& rule : rules) known.insert(FolderOf(rule.Pattern));
  for (const TRule& rule : rules) {
    for (const std::string& layer : rule.Layers) {
      if (!known.count(layer)) {
        std::cerr << table << ": " << rule.Pattern << " names the unknown layer " << layer << "\n";
        return 2;
      }
    }
  }

  const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> problems;
  for (const auto& top : fs::directory_iterator(root)) {
    if (!top.is_directory()) continue;
    const std::string folder = top.path().filename().string();
    // Build trees (any name) and the folders without product code are not looked at.
    if (kNotChecked.count(folder) || fs::exists(top.path() / "CMakeCache.txt")) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    }
    if (files.empty()) continue;
    if (!known.count(folder)) {
      problems.push_back(folder + "/: a source folder the layer table does not name (add a line to " +
                         table + ")");
      continue;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      const std::string file = fs::relative(path, root).generic_string();
      const TRule* rule = RuleFor(rules, file);
      const std::set<std::string> allowed = Reachable(rules, *rule);
      std::ifstream in(path);
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        std::smatch match;
        if (!std::regex_search(line, match, includeLine)) continue;
        const std::string header = match[2];
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (match[1] == "\"") {
          const std::string layer = header.substr(0, header.find('/'));
          if (header.find('/') == std::string::npos) continue;  // a neighbour in the same folder
          if (known.count(layer) && !allowed.count(layer)) {
            problems.push_back(where + "includes \"" + header + "\" of the layer " + layer + ", which " +
                               rule->Pattern + " may not use");
          }
          continue;
        }
        if (IsQt(header)) {
          if (!rule->Qt) problems.push_back(where + "includes the Qt header <" + header + "> outside the windows");
          continue;
        }
        const bool standard = header.find_first_of("./") == std::string::npos || kIsoC.count(header);
        if (standard) continue;
        const bool library = std::any_of(rule->Libraries.begin(), rule->Libraries.end(), [&](const std::string& p) {
          return header.compare(0, p.size(), p) == 0;
        });
        if (library || rule->Posix) continue;
        problems.push_back(where + "includes the system header <" + header +
                           "> (reach the operating system through platform/, or declare the library)");
      }
    }
  }
  for (const std::string& problem : problems) std::cout << problem << "\n";
  if (!problems.empty()) {
    std::cout << problems.size() << " include(s) break the layering (table: " << table << ")\n";
    return 1;
  }
  return 0;
}
