#include "socialphotos/fb_plugin.h"

#include <random>
#include <utility>

#include "core/date_time.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/translate.h"
#include "platform/file_info.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "selection/path_macros.h"
#include "socialphotos/fb_auth_store.h"
#include "socialphotos/fb_login.h"
#include "socialphotos/jpeg_comment.h"
#include "support/http.h"
#include "support/stream_writer.h"


namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

std::string U8(const WideString& text) { return WideToUtf8(text); }

bool SameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

bool IsWebAddress(const std::string& url) {
  auto starts = [&](const char* scheme) {
    const size_t n = std::char_traits<char>::length(scheme);
    return url.size() > n && SameNoCase(url.substr(0, n), scheme);
  };
  return starts("http://") || starts("https://");
}

// An album name as a folder name: no separators (ours or the server path's backslash), no
// control characters.
WideString SafeFolderPart(const WideString& name) {
  WideString out = name;
  for (char16_t& c : out) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) c = u'_';
  }
  return out;
}

WideString LowerAscii(WideString text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

std::string RandomHex() {
  std::random_device device;
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = device();
    for (int k = 0; k < 8; ++k, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

// The `count` characters of `text` at `at` as a number; false when they are not all digits.
bool DigitsAt(const std::string& text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// A folder path without its final '/', as the folder functions take it.
std::string FolderPath(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

const TFBStringList* FirstItem(const TFacebookPhotosResume::TReply& reply) {
  const TFBStringList* data = reply ? reply->Child(u"data") : nullptr;
  return data && data->Count() > 0 ? data->Objects(0) : nullptr;
}

}  // namespace

bool WritePluginBuffer(char16_t* buffer, const WideString& text) {
  if (!buffer) return false;
  if (text.size() > kFcbMaxPath) {
    buffer[0] = 0;
    return false;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return true;
}

bool FcbPhotoTime(const WideString& updatedTime, TFileTime& time) {
  const std::string text = U8(updatedTime);
  int year, month, day, hour, minute, second;
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || !DigitsAt(text, 0, 4, year) ||
      !DigitsAt(text, 5, 2, month) || !DigitsAt(text, 8, 2, day) ||
      !DigitsAt(text, 11, 2, hour) || !DigitsAt(text, 14, 2, minute) ||
      !DigitsAt(text, 17, 2, second))
    return false;
  const std::string zone = text.substr(19);
  int offsetMinutes = 0;
  if (zone != "Z") {
    int zoneHours, zoneMinutes;
    const bool colon = zone.size() == 6 && zone[3] == ':';
    if ((zone.size() != 5 && !colon) || (zone[0] != '+' && zone[0] != '-') ||
        !DigitsAt(zone, 1, 2, zoneHours) || !DigitsAt(zone, colon ? 4 : 3, 2, zoneMinutes))
      return false;
    offsetMinutes = (zone[0] == '-' ? -1 : 1) * (zoneHours * 60 + zoneMinutes);
  }
  TDateTime clock;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, clock)) return false;
  const int64_t seconds = UnixTimeOfUtc(clock) - int64_t{offsetMinutes} * 60;
  time = kUnixEpochTicks + seconds * kTicksPerSecond;
  return true;
}

bool FcbWritePhotoComment(const std::string& file, const std::string& albumJson,
                          const std::string& photoJson) {
  const TJpegResult result = WritePhotoComment(file, albumJson, photoJson);
  if (result != TJpegResult::Ok) LogWarning(std::string("Photo comment: ") + JpegResultText(result));
  return result == TJpegResult::Ok;
}

bool FcbReadPhotoComment(const std::string& file, std::string& albumJson, std::string& photoJson) {
  return ReadPhotoComment(file, albumJson, photoJson);
}

void FcbFirstLoadSettings() {
  try {
    std::string dest;
    ReadText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, dest);
    if (!dest.empty()) return;
    const std::string pictures = platform::KnownFolder(platform::TKnownFolder::MyPictures);
    if (pictures.empty()) return;
    const std::string folder = IncludeTrailingSeparator(pictures) + kFcbRestoreFolderName;
    ForceFolder(folder);
    WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, folder);
    WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount, 1);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

// ---------------------------------------------------------------------------------------------
// TFcbProgress

void TFcbProgress::Begin(PluginProgressProc callback) {
  Callback_ = callback;
  Done_ = 0;
  Total_ = 0;
}

bool TFcbProgress::Report(uint64_t done, uint64_t total) {
  const auto clip = [](uint64_t v) { return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v); };
  Done_ = clip(done);
  Total_ = clip(total);
  const PluginProgressProc callback = Callback_.load();
  if (!callback) return false;
  int32_t cancel = BW_PLUGIN_CONTINUE;
  callback(Done_, Total_, &cancel);
  return cancel != BW_PLUGIN_CONTINUE;
}

void TFcbProgress::Complete() {
  const PluginProgressProc callback = Callback_.exchange(nullptr);
  if (!callback) return;
  int32_t cancel = BW_PLUGIN_CONTINUE;
  const uint32_t total = Total_, done = Done_;
  if (total == 0)
    callback(1, 1, &cancel);
  else if (done != total)
    callback(total, total, &cancel);
}

// ---------------------------------------------------------------------------------------------
// TFcbObj

TFcbObj::TFcbObj(BWPluginWindow parent, int32_t mode, TFBEndpoints endpoints,
                 WideString workFolder, std::string dataFolder)
    : Parent_(parent),
      Mode_(mode),
      Photos_(std::make_unique<TFacebookPhotosResume>(std::move(endpoints))),
      WorkFolder_(std::move(workFolder)),
      DataFolder_(std::move(dataFolder)),
      KeptFolder_(DataFolder_ + kFcbKeptPhotosFolder) {
  DefaultAlbumName_ = Translate(kKeyFcbDefaultAlbum, kTextFcbDefaultAlbum);
  ReadRestoreSettings();
  TFacebookClient& client = Photos_->Client();
  // The application's registered client id at the service, unless configured otherwise.
  client.ClientId = ConfigLookup(regname::kFcbApiKey, kDeploymentFcbClientId);
  client.OnLogin = [this](const std::string& loginUrl) { return GetRedirectUrl(loginUrl); };
  client.OnTokenChecked = [this](bool accepted) { TokenChecked(accepted); };
  client.OnProxyCredentials = [](TFBAPIRequest&, std::string&, std::string&) { return false; };
  client.SetDisplay("popup");
  client.SetScope(kFcbScope);
  client.TokenRetries = 1;
  // Upload progress arrives on the request's thread; the host's receiver takes it from any
  // thread. Downloads report through Download's own callback.
  client.OnProgress = [this](TFBAPIRequest& request, int64_t done, int64_t total, bool& cancel) {
    if (request.Kind() != TFBAPIRequest::kUpload) return;
    if (Progress_.Report(static_cast<uint64_t>(std::max<int64_t>(done, 0)),
                         static_cast<uint64_t>(std::max<int64_t>(total, 0))))
      cancel = true;
  };
  Photos_->StreamSource = [this]() -> std::unique_ptr<TStream> {
    try {
      return std::make_unique<TFileStream>(U8(UploadPath_), TFileStream::TMode::Read);
    } catch (const std::exception& e) {
      LogWarning(std::string("Photo to upload cannot be opened: ") + e.what());
      return nullptr;
    }
  };
  if (mode == BW_PLUGIN_MODE_BACKUP || mode == BW_PLUGIN_MODE_RESTORE) {
    IdMap_ = std::make_unique<TIDTransDB>();
    IdMapPath_ = DataFolder_ + kFcbIdMapFileName;
  }
}

TFcbObj::~TFcbObj() {
  try {
    if (IdMap_) IdMap_->Save(IdMapPath_);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TFcbObj::ReadRestoreSettings() {
  std::string dest;
  ReadText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, dest);
  RestoreDestDir_ = Utf8ToWide(dest);
  uint32_t toAccount = 1;
  if (!ReadNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount,
                  toAccount))
    toAccount = 1;
  RestoreToAccount_ = toAccount != 0;
}

int32_t TFcbObj::Init(char16_t* buffer) {
  ClearWorkFolder();
  if (Mode_ == BW_PLUGIN_MODE_BACKUP && buffer) WritePluginBuffer(buffer, Utf8ToWide(IdMapPath_));
  if (Mode_ == BW_PLUGIN_MODE_BACKUP || Mode_ == BW_PLUGIN_MODE_RESTORE) return EnsureLogin();
  return BW_PLUGIN_OK;
}

void TFcbObj::UnInit(int32_t mode, char16_t* buffer) {
  if (mode == BW_PLUGIN_MODE_RESTORE && buffer) WritePluginBuffer(buffer, Utf8ToWide(IdMapPath_));
}

void TFcbObj::CallFunction(const WideString& command) {
  if (command != BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS) return;
  uint32_t shown = 0;
  ReadNumber(THive::CurrentUser, regname::kPluginFcbKey, kFcbFirstRstSettShowed, shown);
  if (shown != 0) return;
  // Headless runs keep the stored choice; the dialog is asked for again in a windowed run.
  if (!Windows.ShowRestoreSettings) return;
  Windows.ShowRestoreSettings();
  WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, kFcbFirstRstSettShowed, 1);
  ReadRestoreSettings();
}

int32_t TFcbObj::Start(int64_t* size, int32_t* count) {
  if (size) *size = BW_PLUGIN_UNKNOWN;
  if (count) *count = BW_PLUGIN_UNKNOWN;
  return EnsureLogin();
}

std::string TFcbObj::GetRedirectUrl(const std::string& loginUrl) {
  // The kept login serves once: the client asks again only after the token it carried failed
  // (rejected, or run out before a call confirmed it), and handing it out again would only
  // send that dead token on.
  if (!KeptLoginOffered_) {
    KeptLoginOffered_ = true;
    CachedRedirect_ = LoadAuthUrl();
    if (!CachedRedirect_.empty()) {
      CachedRedirectUsed_ = true;
      return CachedRedirect_;
    }
  }
  CachedRedirectUsed_ = false;
  if (NewLoginRejected_) return std::string();
  std::string redirect;
  if (Windows.Login) {
    redirect = Windows.Login(loginUrl);
  } else {
    // No window to show a login page in: the service's redirects are followed without one.
    redirect = THeadlessLogin(Photos_->Client().RedirectUri())(loginUrl);
    if (LoginOutcomeOfUrl(redirect, Photos_->Client().RedirectUri()) == "ERROR") redirect = "ERROR";
  }
  if (redirect == "ERROR") {
    // Refused: nothing is stored, and the client sees the refusal.
    return Photos_->Client().RedirectUri() + "?error_reason=user_denied";
  }
  // Only an address that carries a token is worth keeping for the next run, and only once the
  // service has accepted that token (TokenChecked): a rejected login must not replace a kept
  // one.
  if (redirect.find("#access_token=") != std::string::npos) PendingRedirect_ = redirect;
  return redirect;
}

void TFcbObj::TokenChecked(bool accepted) {
  if (PendingRedirect_.empty()) return;  // the kept login's token: nothing new to keep
  if (accepted) {
    SaveAuthUrl(PendingRedirect_);
    CachedRedirect_ = PendingRedirect_;
  } else {
    NewLoginRejected_ = true;
  }
  PendingRedirect_.clear();
}

std::string TFcbObj::LoginFailure(const std::string& answer) const {
  TFacebookClient& client = Photos_->Client();
  if (SameNoCase(answer, kFcbTokenInvalid)) return "the service rejected the new login's token";
  if (SameNoCase(answer, kFcbTokenError)) return "no way to log in";
  if (answer.empty()) {
    if (UrlQueryValue("error_reason", client.LastRedirect()) == "user_denied")
      return "the login was refused";
    if (NewLoginRejected_) return "the service rejected the last new login's token";
    return Windows.Login ? "the login window was closed without a login"
                         : "the login at " + client.Endpoints().LoginDialog() +
                               " did not come back with a token";
  }
  const std::string failure = client.LastFailure();
  return "the service did not confirm the login" + (failure.empty() ? "" : ": " + failure);
}

int32_t TFcbObj::EnsureLogin() {
  TFacebookClient& client = Photos_->Client();
  client.ForgetFailure();
  bool hadToken = false;
  CachedRedirectUsed_ = false;
  std::string answer = client.GetAccessToken(hadToken);
  while (SameNoCase(answer, kFcbTokenInvalid) && CachedRedirectUsed_) {
    // The kept login no longer works: forget it and log in again.
    ClearAuthUrl();
    CachedRedirect_.clear();
    CachedRedirectUsed_ = false;
    client.ResetToken();
    answer = client.GetAccessToken(hadToken);
  }
  if (!PendingRedirect_.empty()) {
    // The new login's token got no clear answer from the service's check (a passing fault):
    // the check is asked once more.
    answer = client.GetAccessToken(hadToken);
  }
  // A new login whose token the service rejects or does not confirm is no login; it is not
  // kept either (TokenChecked).
  if (SameNoCase(answer, kFcbTokenInvalid) || SameNoCase(answer, kFcbTokenError) ||
      answer.empty() || LoadAuthUrl().empty()) {
    LogWarning("Photo service login failed: " + LoginFailure(answer));
    return BW_PLUGIN_FAILED;
  }
  return BW_PLUGIN_OK;
}

bool TFcbObj::AskPermission() {
  // Without a window the answer is a new login without one, which needs no person. (The old
  // login is written back when it fails. A token that ends during a run is replaced before this
  // question: the call that met the token error logs in again, GetRedirectUrl.)
  if (!Windows.AskYesNo) return true;
  return Windows.AskYesNo(Translate(kKeyFcbPermissionTitle, kTextFcbPermissionTitle),
                          Translate(kKeyFcbPermissionText, kTextFcbPermission));
}

bool TFcbObj::ListAll() {
  PhotoList_.clear();
  AlbumList_.clear();
  ListedAll_ = false;
  TFacebookClient& client = Photos_->Client();
  // Why a listing failed, from the call that failed.
  const auto reason = [&client](uint8_t code) {
    const std::string failure = client.LastFailure();
    return failure.empty() ? "result " + std::to_string(code) : failure;
  };
  client.ForgetFailure();
  TFacebookPhotosResume::TReply albums;
  uint8_t code = Photos_->ListAlbums(true, albums);
  if (code == kFbNotAuthorised && AskPermission()) {
    LogWarning("Photo albums not listed, logging in again: " + reason(code));
    const std::string remembered = LoadAuthUrl();
    ClearAuthUrl();
    CachedRedirect_.clear();
    client.ResetToken();
    NewLoginRejected_ = false;  // the user agreed to a new login
    if (EnsureLogin() != BW_PLUGIN_OK) SaveAuthUrl(remembered);
    client.ForgetFailure();
    code = Photos_->ListAlbums(true, albums);
  }
  if (code != kFbDone) {
    LogWarning("Photo albums not listed: " + reason(code));
    return false;
  }
  bool ok = true;
  const TFBStringList* data = albums->Child(u"data");
  for (int i = 0; data && i < data->Count(); ++i) {
    const TFBStringList* album = data->Objects(i);
    if (!album) continue;
    TAlbumInfo info{JsonValue(u"id", *album), JsonValue(u"name", *album),
                    JsonValue(u"json", *album)};
    if (!IsFbObjectId(info.Id)) {
      LogWarning("Photo album with an unusable id skipped: " + U8(info.Id));
      ok = false;
      continue;
    }
    AlbumList_.push_back(info);
    TFacebookPhotosResume::TReply photos;
    client.ForgetFailure();
    code = Photos_->ListPhotos(U8(info.Id), true, photos);
    if (code != kFbDone) {
      LogWarning("Photos of the album " + U8(info.Id) + " not listed: " + reason(code));
      ok = false;
      continue;
    }
    const TFBStringList* items = photos->Child(u"data");
    for (int k = 0; items && k < items->Count(); ++k) {
      const TFBStringList* photo = items->Objects(k);
      if (!photo) continue;
      const WideString id = JsonValue(u"id", *photo);
      if (!IsFbObjectId(id)) {
        LogWarning("Photo with an unusable id skipped: " + U8(id));
        ok = false;
        continue;
      }
      PhotoList_.push_back(TPhotoInfo{id, JsonValue(u"updated_time", *photo),
                                      U8(JsonValue(u"source", *photo)), id + u".jpg",
                                      AlbumFolderName(info.Id, info.Name),
                                      JsonValue(u"json", *photo), info.Json});
    }
  }
  ListedAll_ = ok;
  return ok;
}

WideString TFcbObj::AlbumFolderName(const WideString& albumId, const WideString& albumName) const {
  WideString name = SafeFolderPart(albumName);
  const size_t length = WorkFolder_.size() + name.size() + 1 + albumId.size() + kFcbFileNameReserve;
  if (length > kFcbMaxPath) {
    const size_t excess = length - kFcbMaxPath;
    if (excess >= name.size()) return albumId;
    name.resize(name.size() - excess);
  }
  return name + u"_" + albumId;
}

void TFcbObj::ClearWorkFolder() {
  if (WorkFolder_.empty()) return;
  WideString folder = WorkFolder_;
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  const std::string path = U8(folder);
  if (FolderExists(path) && !DeleteTree(path, false))
    LogWarning("Photo work folder not fully deleted: " + path);
}

WideString TFcbObj::FindAlbumByName(const WideString& name) const {
  for (const TAlbumInfo& album : AlbumList_) {
    if (album.Name == name) return album.Json;
  }
  return WideString();
}

int32_t TFcbObj::GetFilesInfo(int64_t* size, int32_t* count) {
  if (size) *size = BW_PLUGIN_UNKNOWN;
  if (count) *count = BW_PLUGIN_UNKNOWN;
  if (!ListAll()) return BW_PLUGIN_FAILED;
  int64_t total = 0;
  for (const TPhotoInfo& photo : PhotoList_) {
    const std::string kept = CurrentKeptCopy(photo);
    if (!kept.empty()) {
      total += std::max<int64_t>(platform::FileSize(kept), 0);
      continue;
    }
    if (!IsWebAddress(photo.SourceUrl)) continue;
    THTTPGet head;
    head.SetURL(photo.SourceUrl);
    head.Mode = THTTPGet::kModeHead;
    head.UseCache = 0;
    if (head.Execute() && head.StatusCode == 200 && head.ContentLength > 0)
      total += head.ContentLength;
  }
  if (size) *size = total;
  if (count) *count = static_cast<int32_t>(PhotoList_.size());
  return BW_PLUGIN_OK;
}

bool TFcbObj::Download(const std::string& url, const std::string& file, bool& cancelled) {
  cancelled = false;
  // The address comes from the service's listing: only a web address is fetched (never a
  // local file or another scheme the HTTP library may know).
  if (!IsWebAddress(url)) {
    LogWarning("Photo not downloaded: its address is no web address: " + AddressForLog(url));
    return false;
  }
  TFileStream stream(file, TFileStream::TMode::ReadWrite);
  TStreamWriter writer(&stream);
  THTTPGet http;
  http.SetURL(url);
  http.Output = &writer;
  http.OnProgress = [&](THTTPGet& sender, int64_t done, int64_t total) {
    if (Progress_.Report(static_cast<uint64_t>(std::max<int64_t>(done, 0)),
                         static_cast<uint64_t>(std::max<int64_t>(total, 0)))) {
      cancelled = true;
      sender.Cancel();
    }
  };
  const bool ok = http.Execute();
  if (http.Cancelled()) cancelled = true;
  if (ok && http.ErrorCode == THTTPGet::kErrorNone && http.StatusCode == 200 && !cancelled)
    return true;
  if (!cancelled) {
    LogWarning("Photo not downloaded from " + AddressForLog(url) + ": " +
               HttpFailureText(http.ErrorCode, http.StatusCode));
  }
  return false;
}

bool TFcbObj::KeptCopy(const TPhotoInfo& photo, std::string& path, TFileTime& updated) const {
  if (!IsFbObjectId(photo.Id) || !FcbPhotoTime(photo.UpdatedTime, updated)) return false;
  path = KeptFolder_ + U8(photo.Id) + ".jpg";
  return true;
}

std::string TFcbObj::CurrentKeptCopy(const TPhotoInfo& photo) const {
  std::string copy;
  TFileTime updated = 0;
  if (!KeptCopy(photo, copy, updated)) return std::string();
  platform::TFileInfo info;
  if (!platform::GetFileInfo(copy, info) || info.isDirectory || info.isSymlink ||
      info.lastWriteTime != updated)
    return std::string();
  return copy;
}

bool TFcbObj::FetchPhoto(const TPhotoInfo& photo, const std::string& file, bool& cancelled) {
  cancelled = false;
  const std::string kept = CurrentKeptCopy(photo);
  if (!kept.empty() && platform::ForceCopyFile(kept, file, true)) return true;
  if (!Download(photo.SourceUrl, file, cancelled)) return false;
  std::string copy;
  TFileTime updated = 0;
  if (!KeptCopy(photo, copy, updated)) return true;
  // Kept as received, its file time the photo's update time: the mark of the state it shows.
  // ForceFolder makes the data folder too when this is its first file, each folder the user's alone.
  if (!ForceFolder(KeptFolder_) ||
      !platform::ForceCopyFile(file, copy, true) || !platform::SetFileTimes(copy, updated))
    LogWarning("Photo not kept for the next backup: " + copy);
  return true;
}

void TFcbObj::PruneKeptPhotos() {
  if (!ListedAll_) return;  // a photo missing from a failed listing may still be there
  std::set<std::string> listed;
  for (const TPhotoInfo& photo : PhotoList_) {
    std::string copy;
    TFileTime updated = 0;
    if (KeptCopy(photo, copy, updated)) listed.insert(copy);
  }
  std::vector<std::string> names;
  if (!platform::ListFolder(FolderPath(KeptFolder_), names)) return;
  for (const std::string& name : names) {
    if (!listed.count(KeptFolder_ + name)) platform::ForceDeleteFile(KeptFolder_ + name);
  }
}

int32_t TFcbObj::BackupFile(bool first, char16_t* buffer, PluginProgressProc progress) {
  Progress_.Begin(progress);
  int32_t result = BW_PLUGIN_FAILED;
  try {
    result = BackupStep(first, buffer);
  } catch (...) {
    BW_LOG_CAUGHT();
    result = BW_PLUGIN_FAILED;
  }
  Progress_.Complete();
  return result;
}

int32_t TFcbObj::BackupStep(bool first, char16_t* buffer) {
  if (buffer) buffer[0] = 0;
  if (first) {
    NextPhoto_ = 0;
    ListAll();  // a failed listing leaves fewer photos or none
  } else if (NextPhoto_ < 0 || static_cast<size_t>(NextPhoto_) >= PhotoList_.size()) {
    return BW_PLUGIN_NO_MORE_ITEMS;
  }
  if (PhotoList_.empty()) return first ? BW_PLUGIN_FAILED : BW_PLUGIN_NO_MORE_ITEMS;
  if (first && IdMap_ && IdMap_->Empty()) IdMap_->Load(IdMapPath_);

  const size_t index = static_cast<size_t>(NextPhoto_);
  NextPhoto_ = static_cast<int32_t>(index + 1);  // on failure too: the next call goes on
  TPhotoInfo& photo = PhotoList_[index];

  // The download goes into the work folder itself, so that the finished file is renamed into
  // place on the same file system.
  EnsureProgramTempFolder();
  const std::string work = U8(WorkFolder_);
  if (!ForceFolder(work)) return BW_PLUGIN_FAILED;
  const std::string temp = work + "fcb" + RandomHex() + ".tmp";
  if (!platform::WriteNewFile(temp, std::string())) return BW_PLUGIN_FAILED;

  bool cancelled = false;
  bool downloaded = false;
  try {
    downloaded = FetchPhoto(photo, temp, cancelled);
  } catch (const std::exception& e) {
    LogWarning(std::string("Photo download failed: ") + e.what());
  }
  if (!FileExists(temp)) return BW_PLUGIN_FAILED;
  const WideString target = WorkFolder_ + photo.AlbumFolder + u"/" +
                            (IdMap_ ? IdMap_->OriginalFileName(photo.FileName) : photo.FileName);
  if (!downloaded) {
    ForceDelete(temp);
    if (cancelled) return BW_PLUGIN_FAILED;
    // One photo the service cannot deliver is that item's error; the others still back up.
    LogWarning("Photo not backed up: " + U8(photo.FileName));
    WritePluginBuffer(buffer, target);
    return BW_PLUGIN_ITEM_FAILED;
  }

  WideString folder = photo.AlbumFolder;
  {
    // A restored copy still carries the comment of its backup: it goes back to the folder of
    // the album it was backed up from, so that it backs up as the same item (every item, not
    // only the first: the others of a re-created album would land in a second folder).
    std::string albumJson, photoJson;
    if (FcbReadPhotoComment(temp, albumJson, photoJson)) {
      const WideString album = Utf8ToWide(albumJson);
      const WideString name = JsonTextField(album, u"name");
      const WideString id = JsonTextField(album, u"id");
      if (!name.empty() && IsFbObjectId(id)) folder = AlbumFolderName(id, name);
    }
  }
  if (!FcbWritePhotoComment(temp, U8(photo.AlbumJson), U8(photo.Json)))
    LogWarning("Photo comment not written: " + U8(photo.FileName));
  // The file's time is the photo's own: a photo unchanged on the service becomes the same file
  // again, which the host then finds unchanged.
  TFileTime updated = 0;
  if (FcbPhotoTime(photo.UpdatedTime, updated)) platform::SetFileTimes(temp, updated);

  const WideString targetFolder = WorkFolder_ + folder;
  const WideString file = targetFolder + u"/" +
                          (IdMap_ ? IdMap_->OriginalFileName(photo.FileName) : photo.FileName);
  if (ForceFolder(U8(targetFolder)) && platform::RenamePath(temp, U8(file)) &&
      (!buffer || WritePluginBuffer(buffer, file)))
    return BW_PLUGIN_OK;
  ForceDelete(temp);
  WritePluginBuffer(buffer, file);
  return BW_PLUGIN_ITEM_FAILED;
}

void TFcbObj::BackupClose() {
  PruneKeptPhotos();
  PhotoList_.clear();
  AlbumList_.clear();
  ClearWorkFolder();
}

int32_t TFcbObj::GetRestoreFileInfo(const WideString& item, char16_t* buffer) {
  if (buffer) buffer[0] = 0;
  if (RestoreToAccount_ || RestoreDestDir_.empty()) return BW_PLUGIN_FAILED;
  const WideString mark = WideString(kFacebookFolderName) + u"/";
  const size_t at = item.find(mark);
  if (at == WideString::npos) return BW_PLUGIN_OK;
  const WideString rest = item.substr(at + mark.size());
  // The part comes from a server path: it must stay inside the chosen folder.
  if (rest.empty() || rest[0] == u'/') return BW_PLUGIN_OK;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(u'/', start);
    if (end == WideString::npos) end = rest.size();
    if (rest.compare(start, end - start, u"..") == 0) return BW_PLUGIN_OK;
    start = end + 1;
  }
  WideString dest = RestoreDestDir_;
  if (dest.back() != u'/') dest += u'/';
  if (!WritePluginBuffer(buffer, dest + rest)) return BW_PLUGIN_FAILED;
  return BW_PLUGIN_OK;
}

int32_t TFcbObj::RestoreFile(bool first, const WideString& path, PluginProgressProc progress) {
  Progress_.Begin(progress);
  int32_t result = BW_PLUGIN_ITEM_FAILED;
  try {
    result = RestoreStep(first, path);
  } catch (...) {
    BW_LOG_CAUGHT();
    result = first ? BW_PLUGIN_FAILED : BW_PLUGIN_ITEM_FAILED;
  }
  ClearWorkFolder();
  Progress_.Complete();
  return result;
}

int32_t TFcbObj::RestoreStep(bool first, const WideString& path) {
  if (first) {
    CreatedAlbums_.clear();
    if (!ListAll()) return BW_PLUGIN_FAILED;
    if (IdMap_ && IdMap_->Empty()) IdMap_->Load(IdMapPath_);
  }
  if (LowerAscii(path).find(u".jpg") == WideString::npos) return BW_PLUGIN_OK;
  return UploadRestored(path) ? BW_PLUGIN_OK : BW_PLUGIN_ITEM_FAILED;
}

void TFcbObj::RestoreClose() {
  PhotoList_.clear();
  AlbumList_.clear();
  CreatedAlbums_.clear();
  ClearWorkFolder();
}

bool TFcbObj::UploadRestored(const WideString& path) {
  if (!RestoreToAccount_) return true;
  try {
    std::string albumText, photoText;
    if (!FcbReadPhotoComment(U8(path), albumText, photoText) || albumText.empty() ||
        photoText.empty()) {
      LogWarning("Restored photo without its description: " + U8(path));
      return false;
    }
    WideString albumJson = Utf8ToWide(albumText);
    const WideString photoJson = Utf8ToWide(photoText);
    WideString albumId = JsonTextField(albumJson, u"id");

    const WideString found = FindAlbumByName(JsonTextField(albumJson, u"name"));
    if (!found.empty()) {
      albumJson = found;
      albumId = JsonTextField(found, u"id");
    } else if (CreatedAlbums_.insert(albumJson).second) {
      TFacebookPhotosResume::TReply newAlbum;
      Photos_->RestoreAlbum(albumJson, newAlbum);
      if (const TFBStringList* album = FirstItem(newAlbum)) {
        TAlbumInfo info{JsonValue(u"id", *album), JsonValue(u"name", *album),
                        JsonValue(u"json", *album)};
        if (IsFbObjectId(info.Id)) {
          AlbumList_.push_back(info);
          albumId = info.Id;
          albumJson = info.Json;
        }
      }
    }
    if (albumId.empty()) return false;

    UploadPath_ = path;
    WideString check = photoJson;
    if (IdMap_) {
      // A photo restored before is checked through its copy on the account.
      const WideString copy = IdMap_->LookupRestored(photoJson);
      if (!copy.empty()) check = copy;
    }
    TFacebookPhotosResume::TReply newPhoto;
    uint8_t code = Photos_->RestorePhoto(check, U8(albumId), newPhoto);
    if (code == kFbRefused) {
      const WideString fallback = DefaultAlbumId();
      if (fallback.empty()) return false;
      code = Photos_->RestorePhoto(check, U8(fallback), newPhoto);
    }
    if (code != kFbDone) {
      LogWarning("Photo not restored to the account, result " + std::to_string(code));
      return false;
    }
    if (const TFBStringList* photo = FirstItem(newPhoto)) {
      if (IdMap_)
        IdMap_->RecordRestored(photoJson, JsonValue(u"id", *photo), JsonValue(u"json", *photo));
    }
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

WideString TFcbObj::DefaultAlbumId() {
  const WideString listed = FindAlbumByName(DefaultAlbumName_);
  if (!listed.empty()) return JsonTextField(listed, u"id");
  TFBStringList source;
  source.Add(u"name=" + DefaultAlbumName_);
  TFacebookPhotosResume::TReply reply;
  if (Photos_->CreateAlbum("<id>/albums", source, reply) != kFbDone || !reply) return WideString();
  const WideString id = JsonValue(u"id", *reply);
  if (!IsFbObjectId(id)) return WideString();
  std::string json = "{\"id\":\"" + U8(id) + "\",\"name\":";
  {
    // The album's JSON text as the listing would give it, so that it is found by its name.
    std::string name;
    for (const char c : U8(DefaultAlbumName_)) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    json += "\"" + name + "\"}";
  }
  AlbumList_.push_back(TAlbumInfo{id, DefaultAlbumName_, Utf8ToWide(json)});
  return id;
}
