/*
 * Keeps one session with the backup service: the login and token, the API base, the account's
 * limits and last service message, the list of backup sets with the current set and job, the
 * cached contents listing, the record of an interrupted upload and the proxy credentials, all in a
 * private state that the recursive `lock_` guards. The constructor reads the stored values through
 * LoadState, and SaveState writes them back in one batch, rewriting credentials only when they
 * differ from what was last read or written. Each cached listing file has an entry in an INI index
 * holding its file count and size. LoadCachedContents compares that entry with the current set to
 * decide whether the cache is current and whether to start the re-upload throttle. BWServer hands
 * out a single function-static session that installs itself as the account-state reporter on its
 * first call.
 */
#include "server/bw_server.h"
#include "server/web_address.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/brand.h"
#include "core/config_resource.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/hardware_id.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/translate.h"
#include "platform/file_system.h"
#include "platform/machine_info.h"
#include "platform/process.h"
#include "server/api_threads.h"
#include "server/contents_interface.h"
#include "server/credential_store.h"
#include "server/login_threads.h"
#include "server/session_util.h"
#include "support/crypt_url.h"
#include "support/http.h"
#include "support/stream_writer.h"
#include "support/xml.h"

using namespace srvutil;

namespace {

constexpr THive kCU = THive::CurrentUser;

// The re-upload throttle starts when the cache holds this much more than the service.
constexpr int64_t kRenewGapBytes = 104857600;

// Index of the cached listings: per cache file, its file count and size when it was written.
constexpr const char* kIndexFilesSection = "FILES";
constexpr const char* kIndexSizeSection = "SIZE";

// While set, ServerMessagePending and ShowServerMessage report nothing to show and open no box. It
// is atomic so any thread may set it.
std::atomic<bool> g_auth_hit_run{false};
// Not owned. While it is null, ProxyPrompt returns false without asking.
std::atomic<TCredentialsPrompter*> g_prompter{nullptr};

std::string WithSlash(std::string url) {
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

// Sets `name` in the INI text at `path` to `value` (section and key compared without case),
// keeping every other line. Written whole through a temporary file.
bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  // A missing or unreadable file leaves this empty, and the section and key are then created from
  // nothing.
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
  }
  std::vector<std::string> lines = SplitLines(text);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  const std::string header = "[" + section + "]";
  // lines.size() stands for "no such section". Only the first matching header counts; later
  // duplicates are left as they are.
  size_t sectionLine = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (EqualsNoCase(Trim(lines[i]), header)) {
      sectionLine = i;
      break;
    }
  }
  const std::string entry = key + "=" + value;
  // When the section is absent it is appended, with its header, after the last non-blank line.
  if (sectionLine == lines.size()) {
    lines.push_back(header);
    lines.push_back(entry);
  } else {
    // The section runs up to the next line that starts with '[' after trimming, or to the end of
    // the file.
    size_t end = sectionLine + 1;
    bool replaced = false;
    for (; end < lines.size(); ++end) {
      const std::string line = Trim(lines[end]);
      if (!line.empty() && line[0] == '[') break;
      const size_t eq = line.find('=');
      // The first matching key has its whole line replaced by "key=value", so any original spacing
      // around '=' is lost.
      if (eq != std::string::npos && EqualsNoCase(Trim(line.substr(0, eq)), key)) {
        lines[end] = entry;
        replaced = true;
        break;
      }
    }
    // A new key goes at the end of its section, just before the next header. For example, with
    // "[FILES] a=1 [SIZE]", writing b=2 into FILES puts it between a=1 and [SIZE].
    if (!replaced) lines.insert(lines.begin() + static_cast<long>(end), entry);
  }
  std::string out;
  // Every line ends in CRLF, the last one included.
  for (const std::string& line : lines) out += line + "\r\n";
  return ReplaceFileContents(path, out);  // the index names the login: the user's alone
}

// Returns the trimmed value of the first matching key inside a matching section. The flag is
// re-evaluated at each header, so a section that appears twice is searched in both places. Lines
// before the first header are skipped. It returns empty when the file, section or key is missing,
// and callers then parse that to 0.
std::string ReadIniValue(const std::string& path, const std::string& section,
                         const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream all;
  all << in.rdbuf();
  bool inSection = false;
  for (const std::string& raw : SplitLines(all.str())) {
    const std::string line = Trim(raw);
    if (!line.empty() && line[0] == '[') {
      inSection = EqualsNoCase(line, "[" + section + "]");
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsNoCase(Trim(line.substr(0, eq)), key))
      return Trim(line.substr(eq + 1));
  }
  return std::string();
}


}  // namespace

// Looks up the translation by the text's key and falls back to its default text.
WideString ServerText(const TServerText& text) { return Translate(text.Key, text.Default); }

void SetCredentialsPrompter(TCredentialsPrompter* prompter) { g_prompter.store(prompter); }

void SetAuthHitRun(bool value) { g_auth_hit_run = value; }

// ---- TBWBackupSet ---------------------------------------------------------------------------

void TBWBackupSet::ReadFrom(const TXMLTag& element) {
  // Only attributes that are present are copied, so fields missing from the element keep the
  // values they already had.
  auto has = [&](const char* name) { return element.AttributeIndex(name) >= 0; };
  if (has("Id")) Id = element.GetAttribute("Id");
  if (has("HWID")) HWID = element.GetAttribute("HWID");
  if (has("Host")) Host = platform::Utf8ToWide(element.GetAttribute("Host"));
  if (has("User")) User = platform::Utf8ToWide(element.GetAttribute("User"));
  // A Size that is missing or does not parse gives 0, and so does Nfiles. The count is then
  // narrowed to 32 bits.
  if (has("Size")) Size = ParseInt64Or(element.GetAttribute("Size"), 0);
  if (has("Nfiles")) NFiles = static_cast<int32_t>(ParseInt64Or(element.GetAttribute("Nfiles"), 0));
  if (has("DLastBackup")) LastBackup = ParseUtcStamp(element.GetAttribute("DLastBackup"));
}

// ---- state ---------------------------------------------------------------------------------

struct TBWServer::TState {
  std::string login;
  WideString password;
  std::string token;
  std::string apiBase;

  int64_t storageLimit = 0;
  int64_t storageUsed = 0;
  int32_t speedLimit = 0;
  // Starts at the service default; SetLargestChunk restores that default for any value of zero or
  // less.
  int64_t largestChunk = bwwire::kDefaultLargestChunk;
  int32_t noSlotMinutes = 0;

  TApiMsg msg;
  // Whether the current `msg` has already been shown or found to need no box. ReadApiMsg resets
  // it.
  bool msgShown = false;
  // Set when the storage-full box (Type 2) is shown. Only ClearLimitMessageShown resets it, so new
  // messages of that type stay quiet until then.
  bool limitShown = false;

  // Held through unique_ptr: FindBackupSet returns raw pointers into these entries.
  std::vector<std::unique_ptr<TBWBackupSet>> sets;
  std::string setId;
  std::string jobId;

  std::unique_ptr<TServerContents> contents;
  bool contentsLoaded = false;

  TUploadRecord upload;

  std::string proxyUser;
  std::string proxyPassword;
  // True by default, so SaveState writes the proxy credentials unless the prompt returned remember
  // as false.
  bool proxyRemember = true;

  // Set by LoadCachedContents when it starts the re-upload throttle.
  bool renewStarted = false;
  bool reporterInstalled = false;
  bool tokenWritten = false;  // LAST_TOKEN holds `token`

  // The credentials as last read or written, so that saving the upload position after every
  // chunk does not rewrite them (and ask the keyring) each time.
  bool loginStored = false;
  std::string storedLogin;
  WideString storedPassword;
  bool proxyStored = false;
  std::string storedProxyUser;
  std::string storedProxyPassword;

  THTTPConnections connections;
};

// The contents object has to exist before LoadState runs. LoadState reads the set id but does not
// load the cached listing.
TBWServer::TBWServer() : s_(std::make_unique<TState>()) {
  s_->contents = MakeServerContents();
  LoadState();
}

// Removes the reporter only if this instance installed it. The installed lambdas capture `this`.
TBWServer::~TBWServer() {
  if (s_->reporterInstalled) SetAccountStateReporter(nullptr);
}

THTTPConnections& TBWServer::Connections() const { return s_->connections; }

void TBWServer::InstallAsAccountStateReporter() {
  s_->reporterInstalled = true;
  SetAccountStateReporter([this] { return ShowServerMessage(); }, [this] { return ServerMessagePending(); });
}

// Recursive, because locked methods call other locked ones: IsReady calls HasSession and
// FindBackupSet while holding the lock.
#define LOCKED std::lock_guard<std::recursive_mutex> hold(lock_)

std::string TBWServer::Login() const { LOCKED; return s_->login; }
WideString TBWServer::Password() const { LOCKED; return s_->password; }
std::string TBWServer::Token() const { LOCKED; return s_->token; }
std::string TBWServer::ApiBase() const { LOCKED; return s_->apiBase; }

void TBWServer::SetToken(const std::string& token) {
  // The token is registered with the log secrets before it is stored or written anywhere.
  AddLogSecret(token);
  {
    LOCKED;
    // Most answers repeat the token they were called with; the store needs it once.
    if (s_->tokenWritten && s_->token == token) return;
    s_->token = token;
  }
  // The registry write happens outside the lock. If another thread set a different token in the
  // meantime, tokenWritten stays false, so that token is written on its next SetToken.
  if (WriteText(kCU, kAppKey, regname::kLastToken, token)) {
    LOCKED;
    s_->tokenWritten = s_->token == token;
  }
}

void TBWServer::SetApiBase(const std::string& url) {
  LOCKED;
  // An empty base stays empty, so HasSession reports no session. Any other base gets a trailing
  // slash.
  s_->apiBase = url.empty() ? url : WithSlash(url);
}

void TBWServer::SetCredentials(const std::string& login, const WideString& password) {
  // The password is registered as a log secret. It reaches storage only through a later SaveState.
  AddLogSecret(platform::WideToUtf8(password));
  LOCKED;
  s_->login = login;
  s_->password = password;
}

bool TBWServer::HasSession() const {
  LOCKED;
  // A session needs both a token and an API base.
  return !s_->token.empty() && !s_->apiBase.empty();
}

bool TBWServer::IsReady() const {
  LOCKED;
  // Also needs the current set id in the set list, so after ClearBackupSets this is false until
  // the list is filled again.
  return HasSession() && FindBackupSet(s_->setId) != nullptr;
}

int64_t TBWServer::StorageLimit() const { LOCKED; return s_->storageLimit; }
int64_t TBWServer::StorageUsed() const { LOCKED; return s_->storageUsed; }
void TBWServer::SetStorageLimit(int64_t bytes) { LOCKED; s_->storageLimit = bytes; }
void TBWServer::SetStorageUsed(int64_t bytes) { LOCKED; s_->storageUsed = bytes; }
int32_t TBWServer::ServiceSpeedLimit() const { LOCKED; return s_->speedLimit; }
void TBWServer::SetServiceSpeedLimit(int32_t kbits) { LOCKED; s_->speedLimit = kbits; }
int64_t TBWServer::LargestChunk() const { LOCKED; return s_->largestChunk; }
void TBWServer::SetLargestChunk(int64_t bytes) {
  LOCKED;
  // A chunk of nothing would never move the upload forward.
  s_->largestChunk = bytes > 0 ? bytes : bwwire::kDefaultLargestChunk;
}
int32_t TBWServer::NoSlotMinutes() const { LOCKED; return s_->noSlotMinutes; }
void TBWServer::SetNoSlotMinutes(int32_t minutes) { LOCKED; s_->noSlotMinutes = minutes; }

TApiMsg TBWServer::ApiMsg() const { LOCKED; return s_->msg; }
bool TBWServer::MessageShown() const { LOCKED; return s_->msgShown; }
bool TBWServer::LimitMessageShown() const { LOCKED; return s_->limitShown; }
void TBWServer::ClearLimitMessageShown() { LOCKED; s_->limitShown = false; }

void TBWServer::ReadApiMsg(const TXMLTag* element) {
  if (!element) return;
  auto* tag = const_cast<TXMLTag*>(element);
  auto field = [&](const std::string& name) -> std::string {
    if (tag->AttributeIndex(name) >= 0) return tag->GetAttribute(name);
    if (TXMLTag* child = tag->FindFirst(name)) return child->Value;
    if (TXMLTag* child = tag->FindFirst("b:" + name)) return child->Value;
    return std::string();
  };
  TApiMsg msg;
  // A missing Type becomes -1, which ShowsABox never accepts, so such a message opens no box.
  msg.Type = static_cast<int32_t>(ParseInt64Or(field("Type"), -1));
  msg.Text = platform::Utf8ToWide(field("Msg"));
  msg.Url = field("Url");
  msg.Limit = ParseInt64Or(field("Limit"), 0);
  msg.Used = ParseInt64Or(field("Used"), 0);
  // Only the low 8 bits are kept: a UsedPerc of 300 becomes 44.
  msg.UsedPerc = static_cast<int32_t>(ParseInt64Or(field("UsedPerc"), 0) & 0xFF);
  LOCKED;
  s_->msg = msg;
  // A new message may be shown once more. limitShown is deliberately left as it is.
  s_->msgShown = false;
}

namespace {

// Whether a message of the service is shown in a box: a warning with a text, the full storage
// once per job, a question to go on.
bool ShowsABox(const TApiMsg& msg, bool limitShown) {
  // Type 0 needs a text, Type 2 is shown only while limitShown is false, and Type 5 is always
  // shown. For example, a second Type 2 in the same job gives false.
  return (msg.Type == 0 && !msg.Text.empty()) || (msg.Type == 2 && !limitShown) || msg.Type == 5;
}

}  // namespace

// Called from the reporter to learn whether the window thread must be reached at all.
bool TBWServer::ServerMessagePending() {
  LOCKED;
  if (s_->msgShown || g_auth_hit_run) return false;
  if (ShowsABox(s_->msg, s_->limitShown)) return true;
  // Nothing to show: what showing would have left behind, without the trip to the window.
  s_->msgShown = true;
  return false;
}

// Returns true ("go on") when there is nothing to show. msgShown is set under the lock before the
// box opens, so a concurrent caller finds it set and returns true without a second box.
bool TBWServer::ShowServerMessage() {
  TApiMsg msg;
  {
    LOCKED;
    if (s_->msgShown || g_auth_hit_run) return true;
    s_->msgShown = true;
    msg = s_->msg;
    if (!ShowsABox(msg, s_->limitShown)) return true;
    // Type 2 shows the fixed limit text, not msg.Text, and is marked before the box so it is shown
    // only once.
    if (msg.Type == 2) s_->limitShown = true;
  }
  int answer = 0;
  if (msg.Type == 2) {
    answer = ShowMessageBox(ServerText(srvtext::kCaution), ServerText(srvtext::kLimitReached),
                            WideString(), 0, nullptr, std::string(), ServerText(srvtext::kOK));
  } else if (msg.Type == 5) {
    answer = ShowMessageBox(ServerText(srvtext::kWarning), msg.Text, ServerText(srvtext::kOK), 0,
                            nullptr, std::string(), ServerText(srvtext::kCancel));
  } else {
    answer = ShowMessageBox(ServerText(srvtext::kWarning), msg.Text, ServerText(srvtext::kOK), 0,
                            nullptr, std::string(), ServerText(srvtext::kClose));
  }
  // Only the answer 1 counts as going on, and only then is the message's link opened.
  const bool goOn = answer == 1;
  if (goOn && !msg.Url.empty()) {
    // This session's token and addresses fill the link, and only a web address is opened.
    const std::string address = ExpandUrlMacros(msg.Url);
    if (IsWebAddress(address)) platform::ShellOpen(address);
  }
  return goOn;
}

// ---- sets and job ------------------------------------------------------------------------

std::string TBWServer::CurrentSetId() const { LOCKED; return s_->setId; }
std::string TBWServer::JobId() const { LOCKED; return s_->jobId; }

// The caller must already hold the lock.
void TBWServer::ClearUploadIdLocked() { s_->upload.UploadId.clear(); }

// Passing the current id does nothing. A different id clears the upload id, saves the state and
// loads the new set's cached listing.
void TBWServer::SetBackupSet(const std::string& id) {
  {
    LOCKED;
    if (id == s_->setId) return;
    s_->setId = id;
    ClearUploadIdLocked();
  }
  SaveState();
  // Passes false so the index comparison and the throttle check run for the new set.
  LoadCachedContents(false);
}

void TBWServer::SetJobId(const std::string& id) {
  {
    LOCKED;
    if (id == s_->jobId) return;
    s_->jobId = id;
    ClearUploadIdLocked();
  }
  SaveState();
}

// The pointer stays valid only while the entry stays in the list. AddBackupSet replaces the object
// for an existing id and ClearBackupSets frees them all, so other threads should use
// FindBackupSetCopy.
const TBWBackupSet* TBWServer::FindBackupSet(const std::string& id) const {
  LOCKED;
  for (const auto& set : s_->sets)
    if (set->Id == id) return set.get();
  return nullptr;
}

bool TBWServer::FindBackupSetCopy(const std::string& id, TBWBackupSet& out) const {
  LOCKED;
  const TBWBackupSet* set = FindBackupSet(id);
  if (!set) return false;
  out = *set;
  return true;
}

std::vector<TBWBackupSet> TBWServer::BackupSets() const {
  LOCKED;
  std::vector<TBWBackupSet> copy;
  for (const auto& set : s_->sets) copy.push_back(*set);
  return copy;
}

// An id already in the list has its entry replaced in place, which keeps the order. Ids are never
// duplicated.
void TBWServer::AddBackupSet(const TBWBackupSet& set) {
  LOCKED;
  for (auto& existing : s_->sets) {
    if (existing->Id == set.Id) {
      existing = std::make_unique<TBWBackupSet>(set);
      return;
    }
  }
  s_->sets.push_back(std::make_unique<TBWBackupSet>(set));
}

void TBWServer::ClearBackupSets() { LOCKED; s_->sets.clear(); }

// Gives 0 when the current set is not in the list.
int32_t TBWServer::CurrentSetFileCount() const {
  LOCKED;
  const TBWBackupSet* set = FindBackupSet(s_->setId);
  return set ? set->NFiles : 0;
}

void TBWServer::SetCurrentSetFileCount(int32_t count) {
  LOCKED;
  for (auto& set : s_->sets)
    if (set->Id == s_->setId) set->NFiles = count;
}

int64_t TBWServer::CurrentSetSize() const {
  LOCKED;
  const TBWBackupSet* set = FindBackupSet(s_->setId);
  return set ? set->Size : 0;
}

void TBWServer::SetCurrentSetSize(int64_t size) {
  LOCKED;
  for (auto& set : s_->sets)
    if (set->Id == s_->setId) set->Size = size;
}

void TBWServer::SaveBackupSize(int64_t size) {
  WriteText(kCU, kAppKey, regname::kBackupSize, std::to_string(size));
}

// An id not in the list counts as empty, and RunBackupSet's result then becomes
// kSetSelectionEmpty.
bool TBWServer::IsEmptyBackupSet(const std::string& id) const {
  LOCKED;
  const TBWBackupSet* set = FindBackupSet(id);
  return !set || set->NFiles == 0;
}

// Keeps the current set while it is still listed. Otherwise it takes the first set whose host,
// user and HWID all match this machine, and returns empty when none does. The platform lookups run
// before the lock is taken.
std::string TBWServer::ChooseBackupSet() const {
  const WideString host = HostName();
  const WideString user = UserName();
  const std::string hwid = MachineHWID();
  LOCKED;
  if (FindBackupSet(s_->setId)) return s_->setId;
  for (const auto& set : s_->sets)
    if (set->Host == host && set->User == user && set->HWID == hwid) return set->Id;
  return std::string();
}

WideString TBWServer::BackupSetInfoText(const TBWBackupSet& set) const {
  WideString text = ServerText(srvtext::kBackupSetInfo);
  // Placeholders are replaced without regard to case; a placeholder that the translated text lacks
  // is simply skipped.
  text = ReplaceNoCase(text, u"%HOST%", set.Host);
  text = ReplaceNoCase(text, u"%USER%", set.User);
  text = ReplaceNoCase(text, u"%BACKUP%", FormatLastBackup(set.LastBackup));
  text = ReplaceNoCase(text, u"%SIZE%", FormatSize(set.Size));
  return text;
}

// ---- contents ------------------------------------------------------------------------------

TServerContents& TBWServer::Contents() { return *s_->contents; }
bool TBWServer::ContentsLoaded() const { LOCKED; return s_->contentsLoaded; }
void TBWServer::SetContentsLoaded(bool loaded) { LOCKED; s_->contentsLoaded = loaded; }
bool TBWServer::RenewThrottleStarted() const { LOCKED; return s_->renewStarted; }

// With `keep`, a cache file that loads is accepted as current without the index check. Without it,
// the listing counts as loaded only when the cached file count equals the set's count.
void TBWServer::LoadCachedContents(bool keep) {
  try {
    std::string login, setId;
    {
      LOCKED;
      s_->contentsLoaded = false;
      login = s_->login;
      setId = s_->setId;
    }
    // The contents are cleared first, so a missing or unreadable cache file leaves an empty
    // listing with contentsLoaded false.
    s_->contents->ClearContents();
    const std::string path = BackupCacheFile(login, setId);
    if (!platform::IsRegularFile(path) || !s_->contents->LoadContentsFile(path)) return;
    if (keep) {
      SetContentsLoaded(true);
      return;
    }
    const std::string name = BackupCacheFileName(login, setId);
    const int64_t cachedCount =
        ParseInt64Or(ReadIniValue(BackupIndexFile(), kIndexFilesSection, name), 0);
    const int64_t cachedSize =
        ParseInt64Or(ReadIniValue(BackupIndexFile(), kIndexSizeSection, name), 0);
    // Both values are 0 when the current set is not in the list.
    const int64_t setCount = CurrentSetFileCount();
    const int64_t setSize = CurrentSetSize();
    SetContentsLoaded(cachedCount == setCount);
    // Much of what this computer had stored is gone from the service: it will come back in a
    // re-upload, which runs throttled for a while so it does not swamp the service.
    if (setCount < cachedCount && cachedSize - setSize > kRenewGapBytes &&
        setSize * 2 < cachedSize) {
      {
        LOCKED;
        s_->renewStarted = true;
      }
      // Records the throttle's start time and the gap in bytes, and resets the amount uploaded
      // since.
      WriteDateTime(kCU, kAppKey, regname::kUploadLimitStart, Now());
      WriteText(kCU, kAppKey, regname::kUploadLimitSize, std::to_string(cachedSize - setSize));
      WriteText(kCU, kAppKey, regname::kUploadSize, "0");
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

// The listing file is written without the named mutex. Only the shared index's read-modify-write
// runs under it, so processes writing the index do not overwrite each other's entries.
void TBWServer::SaveCachedContents() {
  try {
    std::string login, setId;
    {
      LOCKED;
      login = s_->login;
      setId = s_->setId;
    }
    ForceFolder(DataFolder());
    s_->contents->SaveContentsFile(BackupCacheFile(login, setId));
    const std::string name = BackupCacheFileName(login, setId);
    TGlobalMutex guard(kMutexBackupSet);
    guard.Wait(kInfinite);
    WriteIniValue(BackupIndexFile(), kIndexFilesSection, name,
                  std::to_string(CurrentSetFileCount()));
    WriteIniValue(BackupIndexFile(), kIndexSizeSection, name,
                  std::to_string(static_cast<uint32_t>(CurrentSetSize() & 0xFFFFFFFF)));
    guard.Release();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

// ---- interrupted upload ------------------------------------------------------------------

TUploadRecord TBWServer::UploadRecord() const { LOCKED; return s_->upload; }
void TBWServer::SetUploadRecord(const TUploadRecord& record) { LOCKED; s_->upload = record; }
void TBWServer::SetUploadId(const std::string& id) { LOCKED; s_->upload.UploadId = id; }
void TBWServer::SetUploadPosition(int64_t position) { LOCKED; s_->upload.Position = position; }

// ---- proxy -----------------------------------------------------------------------------------

std::string TBWServer::ProxyUser() const { LOCKED; return s_->proxyUser; }
std::string TBWServer::ProxyPassword() const { LOCKED; return s_->proxyPassword; }
bool TBWServer::ProxyRemember() const { LOCKED; return s_->proxyRemember; }

void TBWServer::SetProxyCredentials(const std::string& user, const std::string& password,
                                    bool remember) {
  AddLogSecret(password);
  LOCKED;
  s_->proxyUser = user;
  s_->proxyPassword = password;
  s_->proxyRemember = remember;
}

// Returns false when no prompter is installed or the user cancels, and the credentials are then
// unchanged. The prompter edits copies, and only a confirmation stores and saves them.
bool TBWServer::ProxyPrompt() {
  TCredentialsPrompter* prompter = g_prompter.load();
  if (!prompter) return false;
  WideString user = platform::Utf8ToWide(ProxyUser());
  WideString password = platform::Utf8ToWide(ProxyPassword());
  bool remember = ProxyRemember();
  if (!prompter->PromptCredentials(WideString(kBrandName), ServerText(srvtext::kProxyAuthRequired),
                                   user, password, remember))
    return false;
  SetProxyCredentials(platform::WideToUtf8(user), platform::WideToUtf8(password), remember);
  SaveState();
  return true;
}

// ---- stored state ----------------------------------------------------------------------------

void TBWServer::LoadState() {
  // The lock is held throughout. A value missing from storage leaves its default. The stored*
  // mirrors let SaveState tell that nothing has changed.
  try {
    TState& s = *s_;
    std::string text;
    LOCKED;
    if (ReadText(kCU, kAppKey, regname::kBackupSetId, text)) s.setId = text;
    if (ReadText(kCU, kAppKey, regname::kBackupJobId, text)) s.jobId = text;
    if (ReadText(kCU, kAppKey, regname::kFileUploadId, text)) s.upload.UploadId = text;
    WideString wide;
    if (ReadUtf8Text(kCU, kAppKey, regname::kFile, wide)) s.upload.Path = wide;
    if (ReadText(kCU, kAppKey, regname::kFileSize, text)) s.upload.Size = ParseInt64Or(text, 0);
    if (ReadText(kCU, kAppKey, regname::kFilePos, text)) s.upload.Position = ParseInt64Or(text, 0);
    if (ReadText(kCU, kAppKey, regname::kFileMd5, text)) s.upload.MD5 = text;
    if (ReadText(kCU, kAppKey, regname::kFileCDate, text)) s.upload.CDate = text;
    if (ReadText(kCU, kAppKey, regname::kFileMDate, text)) s.upload.MDate = text;
    if (ReadText(kCU, kAppKey, regname::kFileAttrs, text)) s.upload.Attrs = text;
    std::string login, password;
    if (LoadCredentials(regname::kLogin, kCredLogin, login, password)) {
      s.login = login;
      s.password = platform::Utf8ToWide(password);
      s.loginStored = true;
      s.storedLogin = s.login;
      s.storedPassword = s.password;
    }
    std::string user, proxyPassword;
    if (LoadCredentials(regname::kProxy, kCredUser, user, proxyPassword)) {
      s.proxyUser = user;
      s.proxyPassword = proxyPassword;
      s.proxyStored = true;
      s.storedProxyUser = user;
      s.storedProxyPassword = proxyPassword;
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

// Decides under the lock which credentials changed and copies the fields, then writes outside the
// lock. `alsoWrite` pairs go into the same batch after the standard names.
void TBWServer::SaveState(const std::vector<std::pair<std::string, std::string>>& alsoWrite) {
  try {
    TState copy;
    bool writeLogin = false;
    bool writeProxy = false;
    {
      LOCKED;
      writeLogin = !s_->loginStored || s_->storedLogin != s_->login ||
                   s_->storedPassword != s_->password;
      // Proxy credentials are written only while remember is set.
      writeProxy = s_->proxyRemember &&
                   (!s_->proxyStored || s_->storedProxyUser != s_->proxyUser ||
                    s_->storedProxyPassword != s_->proxyPassword);
      copy.setId = s_->setId;
      copy.jobId = s_->jobId;
      copy.upload = s_->upload;
      copy.login = s_->login;
      copy.password = s_->password;
      copy.proxyUser = s_->proxyUser;
      copy.proxyPassword = s_->proxyPassword;
      copy.proxyRemember = s_->proxyRemember;
    }
    // One transaction: a crash never leaves the record of an interrupted upload half new and
    // half old. After each chunk only the position has changed, and only it is written.
    std::vector<std::pair<std::string, std::string>> texts{
        {regname::kBackupSetId, copy.setId},
        {regname::kBackupJobId, copy.jobId},
        {regname::kFileUploadId, copy.upload.UploadId},
        {regname::kFile, platform::WideToUtf8(copy.upload.Path)},
        {regname::kFileSize, std::to_string(copy.upload.Size)},
        {regname::kFilePos, std::to_string(copy.upload.Position)},
        {regname::kFileMd5, copy.upload.MD5},
        {regname::kFileCDate, copy.upload.CDate},
        {regname::kFileMDate, copy.upload.MDate},
        {regname::kFileAttrs, copy.upload.Attrs}};
    texts.insert(texts.end(), alsoWrite.begin(), alsoWrite.end());
    WriteTexts(kCU, kAppKey, texts);
    // The mirrors are updated only after a successful save, so a failed save is tried again by the
    // next SaveState.
    if (writeLogin &&
        SaveCredentials(regname::kLogin, kCredLogin, copy.login, platform::WideToUtf8(copy.password))) {
      LOCKED;
      s_->loginStored = true;
      s_->storedLogin = copy.login;
      s_->storedPassword = copy.password;
    }
    if (writeProxy && SaveCredentials(regname::kProxy, kCredUser, copy.proxyUser, copy.proxyPassword)) {
      LOCKED;
      s_->proxyStored = true;
      s_->storedProxyUser = copy.proxyUser;
      s_->storedProxyPassword = copy.proxyPassword;
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

// ---- addresses and names ---------------------------------------------------------------------

std::string TBWServer::HomeUrl() {
  // The configured value, or the deployment's default when none is configured, always ending in a
  // slash.
  return WithSlash(ConfigLookup(regname::kHomeUrl, kDeploymentServiceUrl));
}
std::string TBWServer::HomeSecUrl() {
  return WithSlash(ConfigLookup(regname::kHomeSecUrl, kDeploymentServiceUrl));
}
std::string TBWServer::ApiGlobalUrl() {
  return WithSlash(ConfigLookup(regname::kApiGlobalUrl, kDeploymentServiceUrl));
}

WideString TBWServer::HostName() { return platform::Utf8ToWide(platform::HostName()); }

WideString TBWServer::UserName() { return platform::Utf8ToWide(platform::UserName()); }

std::string TBWServer::MachineHWID() { return HardwareIdText(); }

// Removes "%d" and then puts the current token in place of "%token": "x?t=%token%d" with token abc
// gives "x?t=abc".
std::string TBWServer::PrepareUrl(const std::string& urlTemplate) const {
  std::string url = ReplaceAll(urlTemplate, "%d", "");
  return ReplaceAll(url, "%token", Token());
}

std::string TBWServer::ExpandUrlMacros(const std::string& text) const {
  const std::string home = HomeUrl();
  const std::string homeSec = HomeSecUrl();
  const std::string api = ApiGlobalUrl();
  std::string out = text;
  out = ReplaceNoCase(out, "%HOMEPAGE%/", home);
  out = ReplaceNoCase(out, "%HOMEPAGE%", home);
  out = ReplaceNoCase(out, "%HOMESEC%/", homeSec);
  out = ReplaceNoCase(out, "%HOMESEC%", homeSec);
  out = ReplaceNoCase(out, "%API%/", api);
  out = ReplaceNoCase(out, "%API%", api);
  out = ReplaceNoCase(out, "%TOKEN%", Token());
  out = ReplaceNoCase(out, "%LNG%", CurrentLanguage());
  std::string subId;
  // Read from the machine-wide hive. If it is absent the string stays empty and the macro is
  // removed.
  ReadText(THive::LocalMachine, kAppKey, regname::kSubId, subId);
  out = ReplaceNoCase(out, "%SUBID%", subId);
  return out;
}

TBWServer& BWServer() {
  static TBWServer session;
  // The comma expression installs the reporter exactly once, during the static's first
  // initialisation, which C++ runs once even when several threads call at the same time.
  static const bool installed = (session.InstallAsAccountStateReporter(), true);
  (void)installed;
  return session;
}
