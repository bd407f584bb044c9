#pragma once
// The photo plug-in's object behind its exports (socialphotos.so): one at a time, created by
// Init and freed by UnInit or the next Init. For a backup it lists every album and photo of the
// account, downloads one photo per call into the work folder (the host's "%FACEBOOK%" folder),
// writes the album's and the photo's JSON texts into the JPEG comment and hands the host the
// file. For a restore it either names a local folder for each item or, after the host restored a
// photo file, puts the photo back into its album on the account (re-created when gone), with
// its caption and tags, and records the copy in the photo ID map.
//
// Object ids from the service become file names only when they are ids (digits and underscores);
// album names are made safe for a folder name. Nothing here throws out of the public calls that
// the exports use; failures become their results.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_time.h"
#include "platform/text.h"
#include "pluginhost/plugin_abi.h"
#include "socialphotos/fb_iddb.h"
#include "socialphotos/fb_photos_resume.h"

// The plug-in's library id and version (its string resources carry the same).
inline constexpr const char* kFcbLibraryId = "FCB";
inline constexpr const char* kFcbScope =
    "offline_access, user_photo_video_tags, user_photos, publish_stream";

// Registry values under regname::kPluginFcbKey besides AuthURL (fb_auth_store.h).
inline constexpr const char* kFcbFirstRstSettShowed = "FirstRstSettShowed";
// The folder made in the user's pictures for restored photos.
inline constexpr const char* kFcbRestoreFolderName = "Facebook_Pictures";

// The folder in the data folder where each photo stays as last downloaded, its file time the
// photo's update time on the service: a photo whose update time is unchanged is taken from
// there, not downloaded again.
inline constexpr const char* kFcbKeptPhotosFolder = "FCB_Photos/";

// The backup side keeps this many UTF-16 units of a path free for the photo's file name.
inline constexpr size_t kFcbFileNameReserve = 25;
inline constexpr size_t kFcbMaxPath = BW_PLUGIN_PATH_UNITS - 1;

// Texts.
inline constexpr const char* kKeyFcbDefaultAlbum = "FaceBookDefaultAlbum";
inline constexpr const char16_t* kTextFcbDefaultAlbum = u"Restored Pictures by %BRAND%";
inline constexpr const char* kKeyFcbPermissionText = "FacebookPermissionRequestText";
inline constexpr const char16_t* kTextFcbPermission =
    u"%BRAND% cannot back up or restore your Facebook pictures because it doesn't have|"
    u"permission to access your Facebook account. Do you want to allow permission now?";
inline constexpr const char* kKeyFcbPermissionTitle = "FacebookPermissionRequest";
inline constexpr const char16_t* kTextFcbPermissionTitle = u"Request for permission";

struct TAlbumInfo {
  WideString Id, Name, Json;
};

struct TPhotoInfo {
  WideString Id;
  WideString UpdatedTime;  // as the service wrote it; empty when it gave none
  std::string SourceUrl;  // the full-size image
  WideString FileName;    // "<id>.jpg"
  WideString AlbumFolder;
  WideString Json, AlbumJson;
};

// What the plug-in shows when the host gave it a window: filled by the exports from the UI
// helper library. Without them the plug-in runs headless: the login follows the service's
// redirects without a browser, the permission question is answered by such a login, and the
// restore settings are those stored in the registry.
struct TFcbWindows {
  // The login window: the redirect reached, "ERROR" when refused, empty when closed.
  std::function<std::string(const std::string& loginUrl)> Login;
  // A Yes/No question with a question icon; true for Yes.
  std::function<bool(const WideString& title, const WideString& text)> AskYesNo;
  // The restore-settings dialog (modal); it stores the user's choice in the registry.
  std::function<void()> ShowRestoreSettings;
};

// The progress of one item as the host sees it, and the completion every item call ends with.
class TFcbProgress {
 public:
  void Begin(PluginProgressProc callback);
  // Reports a pair; true when the host asks to stop. Callable from a request's thread.
  bool Report(uint64_t done, uint64_t total);
  // (1, 1) when nothing was reported, (total, total) when the last pair was not complete.
  void Complete();

 private:
  std::atomic<PluginProgressProc> Callback_{nullptr};
  std::atomic<uint32_t> Done_{0}, Total_{0};
};

class TFcbObj {
 public:
  // `mode` as the host's Init; `workFolder` ends with '/'; `dataFolder` holds the ID map and ends
  // with '/'. Reads the restore choices and sets up the Graph layer.
  TFcbObj(BWPluginWindow parent, int32_t mode, TFBEndpoints endpoints, WideString workFolder,
          std::string dataFolder);
  ~TFcbObj();  // saves the ID map
  TFcbObj(const TFcbObj&) = delete;
  TFcbObj& operator=(const TFcbObj&) = delete;

  TFcbWindows Windows;

  // The steps of Init after construction: the work folder cleared, the ID map's path for mode
  // 1, and for modes 1 and 2 the login. Non-zero: the object must be freed.
  int32_t Init(char16_t* buffer);
  void UnInit(int32_t mode, char16_t* buffer);
  void CallFunction(const WideString& command);
  int32_t Start(int64_t* size, int32_t* count);
  int32_t GetFilesInfo(int64_t* size, int32_t* count);
  int32_t BackupFile(bool first, char16_t* buffer, PluginProgressProc progress);
  void BackupClose();
  int32_t GetRestoreFileInfo(const WideString& item, char16_t* buffer);
  int32_t RestoreFile(bool first, const WideString& path, PluginProgressProc progress);
  void RestoreClose();

  // Internal operations (public for tests).
  int32_t EnsureLogin();
  std::string GetRedirectUrl(const std::string& loginUrl);
  bool ListAll();
  WideString AlbumFolderName(const WideString& albumId, const WideString& albumName) const;
  void ClearWorkFolder();
  WideString FindAlbumByName(const WideString& name) const;
  bool UploadRestored(const WideString& path);
  WideString DefaultAlbumId();

  // The host's window, owner of everything the plug-in shows; null when there is none.
  BWPluginWindow Parent() const { return Parent_; }
  const WideString& WorkFolder() const { return WorkFolder_; }
  const std::string& IdMapPath() const { return IdMapPath_; }
  const std::string& KeptPhotosFolder() const { return KeptFolder_; }
  TIDTransDB* IdMap() { return IdMap_.get(); }
  TFacebookPhotosResume& Photos() { return *Photos_; }
  const std::vector<TPhotoInfo>& PhotoList() const { return PhotoList_; }
  const std::vector<TAlbumInfo>& AlbumList() const { return AlbumList_; }

 private:
  int32_t BackupStep(bool first, char16_t* buffer);
  int32_t RestoreStep(bool first, const WideString& path);
  bool Download(const std::string& url, const std::string& file, bool& cancelled);
  // The photo's bytes as the service has them into `file`: from the kept copy when the photo is
  // unchanged, else downloaded (and kept).
  bool FetchPhoto(const TPhotoInfo& photo, const std::string& file, bool& cancelled);
  // Where the photo's kept copy lives and the file time that marks it current; false for a
  // photo without an object id or a readable update time, which is never kept.
  bool KeptCopy(const TPhotoInfo& photo, std::string& path, TFileTime& updated) const;
  // The kept copy of the photo when it is still the photo's current state; empty otherwise.
  std::string CurrentKeptCopy(const TPhotoInfo& photo) const;
  // Deletes the kept copies of photos the last complete listing no longer has.
  void PruneKeptPhotos();
  void ReadRestoreSettings();
  bool AskPermission();
  void TokenChecked(bool accepted);
  std::string LoginFailure(const std::string& answer) const;

  BWPluginWindow Parent_;
  int32_t Mode_;
  std::unique_ptr<TFacebookPhotosResume> Photos_;
  std::vector<TPhotoInfo> PhotoList_;
  std::vector<TAlbumInfo> AlbumList_;
  int32_t NextPhoto_ = 0;
  WideString WorkFolder_;
  std::string DataFolder_;
  std::set<WideString> CreatedAlbums_;
  WideString UploadPath_;
  bool RestoreToAccount_ = true;
  WideString RestoreDestDir_;
  TFcbProgress Progress_;
  std::unique_ptr<TIDTransDB> IdMap_;
  std::string IdMapPath_;
  WideString DefaultAlbumName_;
  std::string CachedRedirect_;
  bool CachedRedirectUsed_ = false;
  // The kept login has been handed to the client: when it asks again, that login's token has
  // failed and only a new login helps.
  bool KeptLoginOffered_ = false;
  // A new login's redirect, kept (AuthURL) once the service accepts its token.
  std::string PendingRedirect_;
  // The service rejected the token of a new login: no further login in this run unless the user
  // agrees to one (the permission question).
  bool NewLoginRejected_ = false;
  std::string KeptFolder_;
  bool ListedAll_ = false;  // the last ListAll saw every album and photo
};

// Writes `text` and a terminating zero into a host buffer of BW_PLUGIN_PATH_UNITS units; false
// (and an empty buffer) when it does not fit. A null buffer is left alone.
bool WritePluginBuffer(char16_t* buffer, const WideString& text);

// At the plug-in's load: when no restore folder is stored yet, the user's pictures folder gets
// the folder for restored photos, which becomes the destination, and restoring to the account
// is switched on.
void FcbFirstLoadSettings();

// A photo's "updated_time" ("2012-03-04T05:06:00+0000", also with "Z" or "+01:00") as a file
// time; false when it is not such a time.
bool FcbPhotoTime(const WideString& updatedTime, TFileTime& time);

// The photo comment, through the JPEG comment module.
bool FcbWritePhotoComment(const std::string& file, const std::string& albumJson,
                          const std::string& photoJson);
bool FcbReadPhotoComment(const std::string& file, std::string& albumJson, std::string& photoJson);
