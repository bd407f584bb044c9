#pragma once
// Cabinet files (.cab), the form in which updates arrive: listing the names of the files a
// cabinet holds and extracting all of them into one folder (libmspack).
//
// Entry names become file names in the update folder, so a cabinet is refused whole when any
// of its names is not a plain file name: empty, "." or "..", holding a "/" or "\" separator
// (which also rules out absolute paths and "../x"), a drive colon, or a control character.

#include <string>
#include <vector>

struct mscab_decompressor;
struct mscabd_cabinet;

// Whether `name` may become a file name inside the extraction folder.
bool IsSafeEntryName(const std::string& name);

class TArchive {
 public:
  TArchive();
  ~TArchive();
  TArchive(const TArchive&) = delete;
  TArchive& operator=(const TArchive&) = delete;

  // Opens the cabinet at `path` and reads its list of files. False (and the archive stays
  // closed) when the file cannot be read, is not a cabinet, or holds an unsafe entry name;
  // Error() then says why.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return cabinet_ != nullptr; }

  // The entry names in cabinet order (UTF-8).
  const std::vector<std::string>& Names() const { return names_; }

  // Extracts every file into `folder` (created when missing), each under its entry name; an
  // entry already there (a file or a link) is replaced, never written through. False on the
  // first file that fails; the files extracted before it stay for the caller to remove.
  bool ExtractAll(const std::string& folder);

  const std::string& Error() const { return error_; }

 private:
  mscab_decompressor* decompressor_ = nullptr;
  mscabd_cabinet* cabinet_ = nullptr;
  std::string path_;  // the reader keeps a pointer to the name it opened and reads it again
  std::vector<std::string> names_;
  std::string error_;
};
