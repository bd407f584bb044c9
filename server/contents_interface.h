#pragma once
// The session owns the server-side view of the backed-up contents, but that view is built by
// the selection layer, which sits above this one (it needs the library model). The session
// therefore reaches it through this small interface, and the selection layer installs a
// factory for its implementation at start-up. Without a factory the session keeps the listing
// as plain text (TListingText), enough to cache it and to count what it holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

// The section lines of the contents listing (compared ignoring letter case).
inline constexpr std::string_view kListingFolders = "[FOLDERS]";
inline constexpr std::string_view kListingFiles = "[FILES]";
inline constexpr std::string_view kListingEnd = "[END]";

class TServerContents {
 public:
  virtual ~TServerContents() = default;

  // Forgets every folder and file.
  virtual void ClearContents() = 0;
  // Replaces the contents with the listing's folders and files. `lines` are the listing's lines
  // without line ends; `root` is the root path the listing was asked for, `fileCount` the
  // current set's file count on the service, `listingFlag` the flag sent with the request.
  // False when the listing is rejected; what was read up to the fault may stay.
  virtual bool ParseListing(const std::vector<std::string>& lines, const WideString& root,
                            int32_t fileCount, uint8_t listingFlag) = 0;
  // Loads the cache file (clearing first); false when it is missing or unreadable.
  virtual bool LoadContentsFile(const std::string& path) = 0;
  // Writes the current contents as a listing to the cache file (created or truncated).
  virtual bool SaveContentsFile(const std::string& path) = 0;
  // Number of stored files and the sum of their sizes.
  virtual int64_t FileCount() const = 0;
  virtual int64_t FileSize() const = 0;
};

using TServerContentsFactory = std::function<std::unique_ptr<TServerContents>()>;

// Installed once by the selection layer before the session is created; an empty factory
// restores the plain-text fallback.
void SetServerContentsFactory(TServerContentsFactory factory);
// A new contents object from the installed factory, or a TListingText.
std::unique_ptr<TServerContents> MakeServerContents();

// The fallback: keeps the listing's lines as they came, checks its section lines, counts the
// lines of its file section and sums their size fields.
class TListingText : public TServerContents {
 public:
  void ClearContents() override;
  bool ParseListing(const std::vector<std::string>& lines, const WideString& root,
                    int32_t fileCount, uint8_t listingFlag) override;
  bool LoadContentsFile(const std::string& path) override;
  bool SaveContentsFile(const std::string& path) override;
  int64_t FileCount() const override { return file_count_; }
  int64_t FileSize() const override { return file_size_; }

  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  int64_t file_count_ = 0;
  int64_t file_size_ = 0;
};

// Splits text into lines at CR LF, LF or a lone CR (the breaks are dropped).
std::vector<std::string> SplitLines(const std::string& text);
