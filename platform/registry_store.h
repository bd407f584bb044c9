#pragma once
// The registry stand-in: one SQLite database per hive holding a tree of keys ("\"-separated
// paths) with typed values. Key and value names compare case-insensitively (ASCII), as they do
// in the Windows registry. Values keep the raw bytes the Windows registry would hold plus their
// type, so a read that expects another type, or a wrong length, fails instead of guessing.
//
// Every free function is one transaction, so a value is always written whole and two processes
// may write at the same time. A process keeps one connection per hive between calls (threads
// take turns on it); it opens a new one after a fork and when the file was replaced or changed
// by other hands than SQLite's.
// Failures (missing hive, corrupt or locked file, unwritable location) give false; nothing here
// throws and nothing here ever truncates or replaces a hive file.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegHive { CurrentUser, LocalMachine };

// Stored value types. The numbers are those of the Windows registry where one exists; text
// written through the UTF-16 interface gets a code of its own because it is kept apart from text
// written through the 8-bit interface.
enum class RegType : uint32_t {
  kString = 1,             // REG_SZ, 8-bit: the bytes plus one terminating NUL
  kExpandString = 2,       // REG_EXPAND_SZ, 8-bit, terminating NUL
  kBinary = 3,             // REG_BINARY, raw bytes
  kDword = 4,              // REG_DWORD, 4 bytes little-endian
  kMultiString = 7,        // REG_MULTI_SZ, 8-bit: each string with its NUL, then one more NUL
  kWideString = 0x10001,   // REG_SZ, UTF-16LE code units plus a terminating 16-bit NUL
};

// Raw value bytes.
using RegData = std::string;

// The hive's database file: HKCU at $BRIMSTOW_HKCU, else $XDG_CONFIG_HOME/brimstow/hkcu.db
// (~/.config when XDG_CONFIG_HOME is unset); HKLM at $BRIMSTOW_HKLM, else /etc/brimstow/hklm.db.
std::string RegHivePath(RegHive hive);

// Closes the connections this process keeps open; the next call opens the hive anew. While a
// connection is open, another program cannot take the hive in SQLite's exclusive locking mode.
void RegCloseHives();
// Closes the connections and frees what the store keeps, for a shared library that is being
// unloaded (the photo plug-in carries its own copy of the store): its memory would otherwise
// outlive the code that could reach it. A program never calls it, as a thread may still be at
// work while a program exits.
void RegReleaseStore();

// How long one call waits for another process's transaction before it gives up (default 5 s).
void SetRegBusyTimeout(std::chrono::milliseconds timeout);

// Writes the value whole, creating the key and its parents when missing.
bool RegWriteValue(RegHive hive, const std::string& key, const std::string& name, RegType type,
                   const RegData& data);
// Several values of one key in one transaction: all of them are written or none. Values that
// already hold the same type and bytes are not written again; when none changed, nothing is.
struct RegNamedValue {
  std::string name;
  RegType type;
  RegData data;
};
bool RegWriteValues(RegHive hive, const std::string& key, const std::vector<RegNamedValue>& values);
// Reads the value's type and bytes; `data` is empty on failure.
bool RegReadValue(RegHive hive, const std::string& key, const std::string& name, RegType& type,
                  RegData& data);
bool RegValueExists(RegHive hive, const std::string& key, const std::string& name);
// False when the value (or its key) does not exist.
bool RegDeleteValue(RegHive hive, const std::string& key, const std::string& name);

bool RegKeyExists(RegHive hive, const std::string& key);
bool RegCreateKey(RegHive hive, const std::string& key);
// Names (last path component, as first written) of the key's direct subkeys, in case-insensitive
// name order; false when the key does not exist.
bool RegListSubKeys(RegHive hive, const std::string& key, std::vector<std::string>& names);
bool RegListValueNames(RegHive hive, const std::string& key, std::vector<std::string>& names);
// Deletes one key with its values. Fails when the key does not exist, is the hive's root, still
// has subkeys, or when the key or one below it is held open by a live RegKeyHandle (in this or
// any other process).
bool RegDeleteKey(RegHive hive, const std::string& key);

// An open key. While it lives the key cannot be deleted by anyone: the handle is recorded in the
// hive's table of open keys with this process's pid and start time, so a handle left behind by a
// process that died no longer counts. A process without write access to the hive (HKLM for a
// normal user) can still open keys to read, but such a handle does not pin the key.
class RegKeyHandle {
 public:
  // Opens `key`; with `create` the key (and its parents) is created when missing.
  RegKeyHandle(RegHive hive, const std::string& key, bool create);
  ~RegKeyHandle();
  RegKeyHandle(RegKeyHandle&& other) noexcept;
  RegKeyHandle& operator=(RegKeyHandle&& other) noexcept;
  RegKeyHandle(const RegKeyHandle&) = delete;
  RegKeyHandle& operator=(const RegKeyHandle&) = delete;

  bool IsOpen() const { return open_; }
  // True when the handle is recorded in the hive and so protects the key from deletion.
  bool Pins() const { return token_ != 0; }
  const std::string& Key() const { return key_; }

  bool Write(const std::string& name, RegType type, const RegData& data) const;
  bool Read(const std::string& name, RegType& type, RegData& data) const;
  bool SubKeys(std::vector<std::string>& names) const;
  void Close();

 private:
  RegHive hive_ = RegHive::CurrentUser;
  std::string key_;
  bool open_ = false;
  int64_t token_ = 0;
  int pid_ = 0;  // the process that recorded the handle
};

}  // namespace platform
