// A plug-in for tests: every export follows the plug-in contract, with results scripted by the
// test and every call written to a log that the test reads back.
//
// BWTEST_PLUGIN_SCRIPT names the script, read again at every call (so a test may change it
// between calls); lines of key=value, '#' starts a comment line:
//   Init=<result>            result of Init in every mode (default 0); Init.<mode>=<result>
//   Init.path=<text>         written into Init's buffer when it gets one
//   UnInit.path=<text>       written into UnInit's buffer when it gets one
//   Start=<r>, Start.size=<n>, Start.count=<n>                  defaults 0, -1, -1
//   GetFilesInfo=<r>, GetFilesInfo.size=<n>, GetFilesInfo.count=<n>
//   backup=<result>;<path>;<progress>   one item per line, in order; after the last item
//                            BackupNextFile answers 1, and BackupFirstFile with none answers -1
//   restore=<result>;<progress>         results of the successive Restore*File calls (then 0)
//   restoreinfo=<item>;<result>;<destination>   GetRestoreFileInfo's answer for an item
//                            (default -1, the item's own place)
//   throw=<export>           that export throws a C++ exception (repeatable)
//   overfill=1               paths fill all 261 units of a buffer, without a terminating zero
// <progress> is a comma list of done/total pairs reported in order; a non-zero cancel stops
// the list. Every enumeration call then completes the item's progress as the contract says.
//
// BWTEST_PLUGIN_LOG names a file that receives one line per call (and per progress report).

#define BW_PLUGIN_IMPLEMENTATION
#include "pluginhost/plugin_abi.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TScript {
  std::multimap<std::string, std::string> Values;

  std::string Get(const std::string& key, const std::string& def = {}) const {
    const auto found = Values.find(key);
    return found == Values.end() ? def : found->second;
  }
  long Number(const std::string& key, long def) const {
    const auto found = Values.find(key);
    return found == Values.end() ? def : std::strtol(found->second.c_str(), nullptr, 10);
  }
  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> out;
    const auto range = Values.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
  }
};

TScript ReadScript() {
  TScript script;
  const char* path = std::getenv("BWTEST_PLUGIN_SCRIPT");
  if (!path) return script;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    script.Values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return script;
}

void Log(const std::string& line) {
  const char* path = std::getenv("BWTEST_PLUGIN_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Scripts and logs are UTF-8; the host's texts are UTF-16.
std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
           (text[i + 3] & 0x3Fu);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      len = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string ToUtf8(const char16_t* text) {
  std::string out;
  if (!text) return "(null)";
  for (; *text; ++text) {
    uint32_t cp = *text;
    if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Writes a path into a host buffer: at most 260 units and the zero, or, when the script asks
// for a misbehaving plug-in, all 261 units without a zero.
void WritePath(const TScript& script, char16_t* buffer, const std::string& text) {
  if (!buffer) return;
  std::u16string path = ToUtf16(text);
  if (script.Get("overfill") == "1") {
    path.resize(BW_PLUGIN_PATH_UNITS, u'x');
    for (size_t i = 0; i < BW_PLUGIN_PATH_UNITS; ++i) buffer[i] = path[i];
    return;
  }
  if (path.size() > BW_PLUGIN_PATH_UNITS - 1) path.resize(BW_PLUGIN_PATH_UNITS - 1);
  for (size_t i = 0; i < path.size(); ++i) buffer[i] = path[i];
  buffer[path.size()] = 0;
}

void MaybeThrow(const TScript& script, const char* exportName) {
  for (const std::string& name : script.All("throw"))
    if (name == exportName) throw std::runtime_error(std::string("scripted failure in ") + exportName);
}

// The progress of one enumeration call, completed on every path as the contract requires.
class TItemProgress {
 public:
  explicit TItemProgress(PluginProgressProc proc) : FProc(proc) {}
  ~TItemProgress() {
    if (FLastTotal == 0) Report(1, 1);
    else if (FLastDone != FLastTotal) Report(FLastTotal, FLastTotal);
  }
  TItemProgress(const TItemProgress&) = delete;
  TItemProgress& operator=(const TItemProgress&) = delete;

  // Reports the scripted pairs until the host asks to cancel.
  void Run(const std::string& pairs) {
    if (pairs.empty()) return;
    for (const std::string& pair : Split(pairs, ',')) {
      const auto parts = Split(pair, '/');
      if (parts.size() != 2) continue;
      if (Report(static_cast<uint32_t>(std::stoul(parts[0])), static_cast<uint32_t>(std::stoul(parts[1]))) != 0) {
        Log("transfer cancelled");
        return;
      }
    }
  }

 private:
  int32_t Report(uint32_t done, uint32_t total) {
    if (!FProc) return 0;
    // A value the host never writes, so the log shows that it did write.
    int32_t cancel = 12345;
    FProc(done, total, &cancel);
    FLastDone = done;
    FLastTotal = total;
    Log("progress " + std::to_string(done) + "/" + std::to_string(total) + " cancel=" + std::to_string(cancel));
    return cancel;
  }

  PluginProgressProc FProc;
  uint32_t FLastDone = 0;
  uint32_t FLastTotal = 0;
};

size_t gNextBackupItem = 0;
size_t gNextRestoreResult = 0;

int32_t BackupItem(const char* exportName, size_t index, char16_t* buffer, PluginProgressProc progress) {
  const TScript script = ReadScript();
  Log(std::string(exportName) + (progress ? " progress" : " no-progress"));
  if (index == 0) gNextBackupItem = 0;
  TItemProgress item(progress);
  MaybeThrow(script, exportName);
  const auto items = script.All("backup");
  if (index >= items.size()) return index == 0 ? BW_PLUGIN_FAILED : BW_PLUGIN_NO_MORE_ITEMS;
  gNextBackupItem = index + 1;
  const auto parts = Split(items[index], ';');
  const int32_t result = static_cast<int32_t>(std::strtol(parts[0].c_str(), nullptr, 10));
  item.Run(parts.size() > 2 ? parts[2] : std::string());
  if (parts.size() > 1) WritePath(script, buffer, parts[1]);
  return result;
}

int32_t RestoreItem(const char* exportName, size_t index, const char16_t* path, PluginProgressProc progress) {
  const TScript script = ReadScript();
  Log(std::string(exportName) + " " + ToUtf8(path) + (progress ? " progress" : " no-progress"));
  TItemProgress item(progress);
  MaybeThrow(script, exportName);
  const auto results = script.All("restore");
  gNextRestoreResult = index + 1;
  if (index >= results.size()) return BW_PLUGIN_OK;
  const auto parts = Split(results[index], ';');
  item.Run(parts.size() > 1 ? parts[1] : std::string());
  return static_cast<int32_t>(std::strtol(parts[0].c_str(), nullptr, 10));
}

// Shows in the log whether the library was ever loaded as code.
__attribute__((constructor)) void LoadedAsCode() { Log("loaded"); }

}  // namespace

extern "C" {

int32_t Init(BWPluginWindow parent, int32_t mode, char16_t* buffer) {
  const TScript script = ReadScript();
  Log("Init mode=" + std::to_string(mode) + " parent=" + (parent ? "window" : "null") +
      " buffer=" + (buffer ? (buffer[0] ? "text" : "empty") : "null"));
  MaybeThrow(script, "Init");
  if (buffer && !script.Get("Init.path").empty()) WritePath(script, buffer, script.Get("Init.path"));
  return static_cast<int32_t>(script.Number("Init." + std::to_string(mode), script.Number("Init", 0)));
}

void UnInit(int32_t mode, char16_t* buffer) {
  const TScript script = ReadScript();
  Log("UnInit mode=" + std::to_string(mode) + " buffer=" + (buffer ? "yes" : "null"));
  MaybeThrow(script, "UnInit");
  if (buffer && !script.Get("UnInit.path").empty()) WritePath(script, buffer, script.Get("UnInit.path"));
}

void CallFunction(const char16_t* command) {
  const TScript script = ReadScript();
  Log("CallFunction " + ToUtf8(command));
  MaybeThrow(script, "CallFunction");
}

int32_t Start(int64_t* size, int32_t* count) {
  const TScript script = ReadScript();
  Log("Start");
  *size = script.Number("Start.size", -1);
  *count = static_cast<int32_t>(script.Number("Start.count", -1));
  MaybeThrow(script, "Start");
  return static_cast<int32_t>(script.Number("Start", 0));
}

int32_t GetFilesInfo(int64_t* size, int32_t* count) {
  const TScript script = ReadScript();
  Log("GetFilesInfo");
  *size = std::strtoll(script.Get("GetFilesInfo.size", "-1").c_str(), nullptr, 10);
  *count = static_cast<int32_t>(script.Number("GetFilesInfo.count", -1));
  MaybeThrow(script, "GetFilesInfo");
  return static_cast<int32_t>(script.Number("GetFilesInfo", 0));
}

int32_t BackupFirstFile(char16_t* buffer, PluginProgressProc progress) {
  return BackupItem("BackupFirstFile", 0, buffer, progress);
}

int32_t BackupNextFile(char16_t* buffer, PluginProgressProc progress) {
  return BackupItem("BackupNextFile", gNextBackupItem, buffer, progress);
}

void BackupClose(void) {
  const TScript script = ReadScript();
  Log("BackupClose");
  MaybeThrow(script, "BackupClose");
}

int32_t RestoreFirstFile(const char16_t* path, PluginProgressProc progress) {
  return RestoreItem("RestoreFirstFile", 0, path, progress);
}

int32_t RestoreNextFile(const char16_t* path, PluginProgressProc progress) {
  return RestoreItem("RestoreNextFile", gNextRestoreResult, path, progress);
}

void RestoreClose(void) {
  const TScript script = ReadScript();
  Log("RestoreClose");
  MaybeThrow(script, "RestoreClose");
}

#ifndef BWTEST_PLUGIN_WITHOUT_GETRESTOREFILEINFO
int32_t GetRestoreFileInfo(const char16_t* item, char16_t* buffer) {
  const TScript script = ReadScript();
  const std::string itemText = ToUtf8(item);
  Log("GetRestoreFileInfo " + itemText);
  MaybeThrow(script, "GetRestoreFileInfo");
  for (const std::string& entry : script.All("restoreinfo")) {
    const auto parts = Split(entry, ';');
    if (parts.size() < 2 || parts[0] != itemText) continue;
    if (parts.size() > 2) WritePath(script, buffer, parts[2]);
    return static_cast<int32_t>(std::strtol(parts[1].c_str(), nullptr, 10));
  }
  return BW_PLUGIN_FAILED;
}
#endif

}  // extern "C"
