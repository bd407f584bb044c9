#include "core/log.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "platform/process.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

struct TLogState {
  std::mutex Lock;
  bool Active = false;
  std::string Program;
  TLogSetup Setup;
  std::FILE* Out = nullptr;
  std::uint64_t Size = 0;
  std::set<std::string> Secrets;
};

TLogState*& StatePointer() {
  static TLogState* state = new TLogState;  // outlives every static that logs while ending
  return state;
}

TLogState& State() {
  TLogState*& state = StatePointer();
  if (!state) state = new TLogState;  // only after a library's unload released it
  return *state;
}

const char* LevelName(TLogLevel level) {
  switch (level) {
    case TLogLevel::Debug: return "debug";
    case TLogLevel::Info: return "info";
    case TLogLevel::Warning: return "warning";
    case TLogLevel::Error: return "error";
  }
  return "?";
}

// Names whose value is a secret wherever they appear as name=value, name: value, name="value"
// or <name>value</name>. "cu" is the encoded parameter block of every call, which holds the
// password of a login; "p" is the password parameter itself.
const char* const kSecretNames[] = {"password", "passwd", "pwd", "pass", "p", "token", "access_token",
                                    "refresh_token", "secret", "cu", "authorization", "cookie"};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the secret name starting at `at` (a whole word), or 0.
size_t SecretNameAt(const std::string& text, size_t at) {
  if (at > 0 && IsNameChar(text[at - 1])) return 0;
  size_t end = at;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  const size_t length = end - at;
  for (const char* name : kSecretNames) {
    const std::string_view candidate(name);
    if (candidate.size() != length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i) same = Lower(text[at + i]) == candidate[i];
    if (same) return length;
  }
  return 0;
}

// True when the word at `at` is an element name: "<name" or "<ns:name".
bool OpensElement(const std::string& text, size_t at) {
  if (at == 0) return false;
  size_t p = at - 1;
  if (text[p] == ':') {
    while (p > 0 && IsNameChar(text[p - 1])) --p;
    if (p == 0) return false;
    --p;
  }
  return text[p] == '<';
}

bool EndsValue(char c) {
  return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',' ||
         c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ']' || c == '}';
}

// Hides the values of secret-named pairs and elements.
std::string RedactNamedValues(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t nameLength = SecretNameAt(text, at);
    if (nameLength == 0) {
      // Copy the rest of the word (or one other character) unchanged.
      size_t next = at + 1;
      if (IsNameChar(text[at])) {
        while (next < text.size() && IsNameChar(text[next])) ++next;
      }
      out.append(text, at, next - at);
      at = next;
      continue;
    }
    size_t cursor = at + nameLength;
    out.append(text, at, nameLength);
    if (OpensElement(text, at) && cursor < text.size() && (text[cursor] == '>' || text[cursor] == ' ')) {
      const size_t close = text.find('>', cursor);
      if (close != std::string::npos) {
        // <Token>value</Token> or <h:Token xmlns:h="...">value</h:Token>: hide the content.
        const size_t contentEnd = std::min(text.find('<', close + 1), text.size());
        out.append(text, cursor, close + 1 - cursor);
        if (contentEnd > close + 1) out += "***";
        at = contentEnd;
        continue;
      }
    }
    // name = value, name: value, "name": "value"
    size_t probe = cursor;
    if (probe < text.size() && (text[probe] == '"' || text[probe] == '\'')) ++probe;
    while (probe < text.size() && text[probe] == ' ') ++probe;
    if (probe >= text.size() || (text[probe] != '=' && text[probe] != ':')) {
      at = cursor;
      continue;
    }
    const bool header = text[probe] == ':';
    ++probe;
    while (probe < text.size() && text[probe] == ' ') ++probe;
    if (probe < text.size() && (text[probe] == '"' || text[probe] == '\'')) ++probe;
    out.append(text, cursor, probe - cursor);
    size_t end = probe;
    if (header && Lower(text[at]) == 'a') {
      // "Authorization: Bearer xyz": everything up to the end of the line.
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    } else {
      while (end < text.size() && !EndsValue(text[end])) ++end;
    }
    if (end > probe) out += "***";
    at = end;
  }
  return out;
}

std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

void CloseFile(TLogState& state) {
  if (state.Out) std::fclose(state.Out);
  state.Out = nullptr;
  state.Size = 0;
}

// Opens the log file for appending, owner-only, creating its folder.
void OpenFile(TLogState& state) {
  CloseFile(state);
  std::error_code error;
  const fs::path file(state.Setup.File);
  // Made as every folder of the program's is: in the data folder, the user's alone.
  if (file.has_parent_path()) ForceFolder(file.parent_path().string());
  // "e": close-on-exec, so no program started from here (by us or by a library) holds the log.
  state.Out = std::fopen(state.Setup.File.c_str(), "abe");
  if (!state.Out) return;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  const auto size = fs::file_size(file, error);
  state.Size = error ? 0 : size;
}

// "<file>.1" is the newest rotated file; the oldest kept one is dropped.
void Rotate(TLogState& state) {
  CloseFile(state);
  std::error_code error;
  const std::string& base = state.Setup.File;
  const int keep = std::max(0, state.Setup.KeepFiles);
  fs::remove(base + "." + std::to_string(keep), error);
  for (int n = keep - 1; n >= 1; --n) {
    fs::rename(base + "." + std::to_string(n), base + "." + std::to_string(n + 1), error);
  }
  if (keep > 0) {
    fs::rename(base, base + ".1", error);
  } else {
    fs::remove(base, error);
  }
  OpenFile(state);
}

std::string RedactLocked(const TLogState& state, const std::string& text) {
  std::string out = text;
  // Longest first, so a secret that contains another is hidden whole.
  std::vector<std::string> secrets(state.Secrets.begin(), state.Secrets.end());
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return RedactNamedValues(out);
}

}  // namespace

namespace {

void Activate(const std::string& program, const TLogSetup& setup) {
  TLogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Program = program;
  state.Setup = setup;
  if (state.Setup.File.empty() && !DataFolder().empty()) {
    // A program of the data folder starts: whatever an older version or a looser umask left
    // open to others there becomes the user's alone again before anything is written.
    platform::KeepPrivateTree(DataFolder());
    state.Setup.File = DataFolder() + "Logs/" + program + ".log";
  }
  state.Active = true;
  if (!state.Setup.File.empty()) OpenFile(state);
}

}  // namespace

void SetUpLog(const std::string& program, const TLogSetup& setup) {
  Activate(program, setup);
  // "<level> <stderr 0|1> <program>" and the file on a line of its own.
  const std::string published = std::to_string(static_cast<int>(setup.Level)) +
                                (setup.Stderr ? " 1 " : " 0 ") + program + "\n" + LogFile();
  setenv(kProgramLogVariable, published.c_str(), 1);
}

bool JoinProgramLog() {
  const char* published = std::getenv(kProgramLogVariable);
  if (!published) return false;
  const std::string text = published;
  const size_t lineEnd = text.find('\n');
  if (text.size() < 5 || text[0] < '0' || text[0] > '3' || text[1] != ' ' ||
      (text[2] != '0' && text[2] != '1') || text[3] != ' ' || lineEnd == std::string::npos)
    return false;
  TLogSetup setup;
  setup.Level = static_cast<TLogLevel>(text[0] - '0');
  setup.Stderr = text[2] == '1';
  setup.File = text.substr(lineEnd + 1);
  setup.MaxBytes = UINT64_MAX;
  if (setup.File.empty() && !setup.Stderr) return false;
  Activate(text.substr(4, lineEnd - 4), setup);
  return true;
}

void ReleaseLogState() {
  TLogState*& state = StatePointer();
  if (!state) return;
  {
    std::lock_guard<std::mutex> hold(state->Lock);
    CloseFile(*state);
  }
  delete state;
  state = nullptr;
}

void ShutDownLog() {
  TLogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  CloseFile(state);
  state.Active = false;
  unsetenv(kProgramLogVariable);
}

std::string LogFile() {
  TLogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  return state.Active ? state.Setup.File : std::string();
}

void LogMessage(TLogLevel level, const std::string& text) {
  TLogState& state = State();
  try {
    std::lock_guard<std::mutex> lock(state.Lock);
    if (!state.Active || level < state.Setup.Level) return;
    std::string body = RedactLocked(state, text);
    // One entry is one line: a message's own line breaks would let it pass for several.
    std::replace(body.begin(), body.end(), '\n', ' ');
    std::replace(body.begin(), body.end(), '\r', ' ');
    // The process id, as in the system's own logs: it tells the runs of a program apart and
    // matches what ps and the journal show.
    const std::string line = Timestamp() + " " + state.Program + " [" + std::to_string(platform::CurrentProcessId()) +
                             "] " + LevelName(level) + ": " + body + "\n";
    if (state.Setup.Stderr) {
      std::fputs(line.c_str(), stderr);
    }
    if (!state.Out && !state.Setup.File.empty()) OpenFile(state);
    if (!state.Out) return;
    if (state.Size > 0 && state.Size + line.size() > state.Setup.MaxBytes) Rotate(state);
    if (!state.Out) return;
    if (std::fwrite(line.data(), 1, line.size(), state.Out) == line.size()) {
      state.Size += line.size();
    }
    std::fflush(state.Out);
  } catch (...) {
    // Logging must never take its caller down (out of memory while formatting a line).
  }
}

void LogCaught(const char* where, TLogLevel level) {
  std::string what;
  try {
    const std::exception_ptr current = std::current_exception();
    if (!current) return;
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "an exception that is no std::exception";
  }
  LogMessage(level, std::string(where) + ": " + what);
}

void LogCaughtAt(const char* file, int line, const char* function, TLogLevel level) {
  // Builds run from the build folder, so the compiler names sources "../core/x.cpp".
  std::string place = file ? file : "?";
  const size_t up = place.rfind("../");
  if (up != std::string::npos) place.erase(0, up + 3);
  place += ":" + std::to_string(line) + " " + (function ? function : "?");
  LogCaught(place.c_str(), level);
}

void AddLogSecret(const std::string& secret) {
  if (secret.size() < 4) return;
  TLogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Secrets.insert(secret);
}

std::string RedactSecrets(const std::string& text) {
  TLogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  return RedactLocked(state, text);
}
