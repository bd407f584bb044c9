#pragma once
// The backed-up contents of the current backup set, presented with the same library model as
// the backup side: every stored file sits in the library its server path names, keyed by the
// local path it restores to. The contents come from the service's text listing (or the local
// cache of it); the backup job adds and updates records as it uploads and has the cache
// written afterwards.
//
// Memory: a set may hold millions of files, so a file record keeps no text of its own when it
// came from a listing. Its listing line stays in a text block shared by all records of the
// listing, and the digest and name are read from that line; the server path is the containing
// folder's path (one folder record per folder) plus the name.
//
// Threads: the window thread and the jobs' threads use the contents; the jobs run one at a
// time and the windows re-read the contents only after a job has ended, so no lock guards
// the object itself. The cache file is read and written under "BW.BackupSet".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/date_time.h"
#include "platform/text.h"
#include "selection/libraries.h"
#include "server/contents_interface.h"

class TBWServer;

// The folder bit the service may carry beside the whole-folder letter "D"; folder records with
// either are rows of the restore tree.
inline constexpr uint32_t kServerFolderBit = 0x10000;

// One stored folder.
class TFolderDetails : public TFileDetails {
 public:
  TFolderDetails() { Folder = true; }

  int32_t FolderId = 0;
  int32_t ParentId = 0;  // 0: a top-level folder (a library root)
  WideString ServerPath;
  uint32_t Attributes = 0;
  TDateTime Date = 0;
  WideString LocalPath;
};

// One stored file. A set may hold millions: the record is kept to 72 bytes (see the private
// part).
class TRemoteFileDetails : public TFileDetails {
 public:
  TRemoteFileDetails() = default;
  ~TRemoteFileDetails() override;
  TRemoteFileDetails(const TRemoteFileDetails&) = delete;
  TRemoteFileDetails& operator=(const TRemoteFileDetails&) = delete;

  TDateTime BackedUpDate() const override { return BackedUp; }

  uint32_t Attributes = 0;
  TDateTime Created = 0;
  TDateTime BackedUp = 0;  // local time

  // The id of the containing folder on the service (0: none).
  int32_t FolderId() const;
  // A record in a folder record of another id leaves that folder: its server path stays whole.
  void SetFolderId(int32_t id);

  // The content digest as the backup job sent it.
  std::string_view Digest() const;
  // Changing the digest drops the listing line: it no longer describes the record.
  void SetDigest(std::string_view digest);

  // The containing folder's server path, a backslash and the name; the name alone when the
  // record has no folder.
  WideString ServerPath() const;
  // The name part of the server path (after its last ':' or '\'), UTF-8.
  std::string_view Name() const;
  // The containing folder record (not owned; null for none).
  const TFolderDetails* FolderRecord() const;
  // Sets the server path. When it is `folder`'s path, a backslash and a name, only the name is
  // kept and the record takes the folder's id; otherwise the whole path. Drops the listing line.
  void SetServerPath(const WideString& serverPath, const TFolderDetails* folder);

  // The record's line in the listing (without line end); empty for a record made in memory
  // until FileLine's text is set.
  std::string_view ListingLine() const;
  // Keeps `line` as the listing line; digest and name are then read from its fields 1 and 7,
  // so the line must have at least eight fields (else false and nothing changes).
  bool SetListingLine(std::string line);

 private:
  friend class TServerLibraries;
  struct TParts {
    std::string_view Line;
    std::string_view Digest;
    std::string_view Tail;  // the server path after the folder's path and '\'
  };
  TParts Parts() const;
  // Points the record at a line of a shared text block (parsing): the line ends at the first
  // CR, LF or NUL, and the byte before it must be a CR or LF (see text_).
  void AttachLine(const char* line, const TFolderDetails* folder, int32_t folderId) {
    FreeOwnText();
    text_ = line;
    SetFolder(folder, folderId);
  }
  // `folder` (when not null) must have the id `folderId`.
  void SetFolder(const TFolderDetails* folder, int32_t folderId);
  // Makes `text` (a kind letter, then the text) the record's own text.
  void SetOwnText(std::string_view text);
  bool HasOwnText() const { return text_ != nullptr && text_[-1] != '\r' && text_[-1] != '\n'; }
  void FreeOwnText();

  // The containing folder record, or, for a record without one, its folder id: a folder record
  // is at least 2-aligned, so the lowest bit tells them apart ((id << 1) | 1 for an id).
  uintptr_t folder_ = 0;
  // The record's text. Either a line in a text block shared by the listing's records, where the
  // byte before every line is the CR or LF that ended the line before; or the record's own text
  // in a block of its own: its length (32 bits), a kind letter and the text, text_ pointing past
  // the kind letter (never a CR or LF). Own text: "L" and the listing line, then "\n" and the
  // path tail when that is not the line's name field; or "N", the digest, "\n" and the path tail.
  // A record the backup job makes holds an own text; a listing line holding a NUL too.
  const char* text_ = nullptr;
};

// A file's listing line from its fields.
std::string FileLine(const TRemoteFileDetails& details);

class TServerLibraries : public TLibraries, public TServerContents {
 public:
  TServerLibraries();
  ~TServerLibraries() override;

  // ---- contents ---------------------------------------------------------------------------
  void ClearContents() override;
  // The highest folder id + 1, which becomes the highest id.
  int32_t NextFolderId();
  int32_t HighestFolderId() const { return highest_folder_id_; }

  // Replaces the contents with a listing's; false when it is rejected or broken (what was
  // read up to the fault stays).
  bool ParseListing(const std::vector<std::string>& lines);
  bool ParseListing(const std::vector<std::string>& lines, const WideString& root,
                    int32_t fileCount, uint8_t listingFlag) override;
  // The same for a whole listing text (any line breaks); the text becomes the records' store.
  bool ParseListingText(std::string text);

  // The cache file, under "BW.BackupSet". Loading clears first; false when the file is
  // missing, unreadable or rejected. Saving replaces the file whole (temporary file, sync,
  // rename).
  bool LoadContentsFile(const std::string& path) override;
  bool SaveContentsFile(const std::string& path) override;
  // The listing text of the current contents, as SaveContentsFile writes it.
  std::string ListingText() const;
  // The same text handed to `put` piece by piece; false as soon as `put` is.
  bool WriteListing(const std::function<bool(std::string_view)>& put) const;

  int64_t FileCount() const override;
  int64_t FileSize() const override;

  // ---- folders ------------------------------------------------------------------------------
  // Sorted by server path without letter case.
  const std::vector<TFolderDetails*>& Folders() const { return folders_; }
  // The first folder read with this id, or null.
  const TFolderDetails* FindFolderById(int32_t id) const;
  // The folder with this server path (letter case ignored), or null.
  const TFolderDetails* FindFolderByPath(const WideString& serverPath) const;
  // Adds a folder record (the backup job's new folders); its local path, type name and icon
  // are filled from its server path. Raises the highest id when the id is larger.
  TFolderDetails* AddFolder(std::unique_ptr<TFolderDetails> folder);

  // ---- files ------------------------------------------------------------------------------
  // Adds a file record to the library its server path names (CUSTOM when none) under its
  // local path; the type name and icon are filled. Null when the local path is taken (the
  // record is dropped).
  TRemoteFileDetails* AddFile(std::unique_ptr<TRemoteFileDetails> file);
  // The record of a server path, or null.
  TRemoteFileDetails* FindFile(const WideString& serverPath) const;

  // ---- restore selection ------------------------------------------------------------------
  bool LoadSelection() override;
  void ApplySettingsElement(TXMLTag& element, TLibrary& library) override;
  bool SaveSelection() override;
  // Sets every library of every settings file to nothing selected for restore.
  bool ResetRestoreSelection();

  // Where Parse reads lines from (defined beside it).
  struct TLineSource;

 private:
  bool Parse(TLineSource& source);
  void AddFolderSorted(TFolderDetails* folder);
  void FillFolderPaths(TFolderDetails& folder);

  std::vector<std::unique_ptr<TFolderDetails>> folder_store_;
  std::vector<TFolderDetails*> folders_;  // sorted
  std::unordered_map<int32_t, TFolderDetails*> folders_by_id_;
  // Text blocks that records' listing lines point into.
  std::vector<std::unique_ptr<std::string>> text_blocks_;
  // The records read from a listing (the ones made in memory come from the heap).
  TItemArena record_arena_;
  int32_t highest_folder_id_ = 0;
};

// Makes the session's contents a TServerLibraries with the built-in definitions loaded. Run
// once at start-up, before the session is created.
void InstallServerLibraries();
// The session's contents as server libraries; null when InstallServerLibraries did not run.
TServerLibraries* ServerLibrariesOf(TBWServer& session);
