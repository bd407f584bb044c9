#include "selection/server_libraries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "core/attributes.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/paths.h"
#include "core/strings.h"
#include "platform/file_system.h"
#include "selection/path_macros.h"
#include "selection/scanner_file_types.h"
#include "server/bw_server.h"
#include "support/xml.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kLineEnd = "\r\n";
constexpr char kFieldSeparator = '\t';
constexpr char16_t kServerSeparator = u'\\';
constexpr size_t kFolderFields = 5;
constexpr size_t kFileFields = 8;
// Text blocks for listing lines handed over one by one.
constexpr size_t kTextBlockSize = 1 << 20;

constexpr const char* kSettingsLibrary = "library";
constexpr const char* kSettingsRestore = "selection_restore";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

enum class TSection { None, Folders, Files, End };

TSection SectionOf(std::string_view line) {
  const std::string_view text = TrimmedView(line);
  if (EqualsNoCase(text, kListingFolders)) return TSection::Folders;
  if (EqualsNoCase(text, kListingFiles)) return TSection::Files;
  if (EqualsNoCase(text, kListingEnd)) return TSection::End;
  return TSection::None;
}

bool EndsSection(std::string_view line) {
  return TrimmedView(line).empty() || SectionOf(line) != TSection::None;
}

// A whole decimal number (optional sign) within the range of T; `fallback` for anything else.
template <class T>
T NumberOr(std::string_view text, T fallback) {
  if (text.empty()) return fallback;
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') at = 1;
  if (at == text.size()) return fallback;
  // Accumulate as a negative number so the most negative value fits.
  using S = long long;
  S value = 0;
  const S low = static_cast<S>(std::numeric_limits<T>::min());
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return fallback;
    const int digit = c - '0';
    if (value < (low + digit) / 10) return fallback;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value < -static_cast<S>(std::numeric_limits<T>::max())) return fallback;
    value = -value;
  }
  return static_cast<T>(value);
}

// Splits at TABs into at most `wanted` fields (the last one stops at the next TAB). Returns the
// number of fields found, at most `wanted`.
size_t SplitFields(std::string_view line, std::string_view* fields, size_t wanted) {
  size_t count = 0;
  size_t start = 0;
  while (count < wanted) {
    const size_t tab = line.find(kFieldSeparator, start);
    if (tab == std::string_view::npos) {
      fields[count++] = line.substr(start);
      break;
    }
    fields[count++] = line.substr(start, tab - start);
    start = tab + 1;
  }
  return count;
}

char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

bool LessNoCase(const WideString& a, const WideString& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldCase(a[i]);
    const char16_t y = FoldCase(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool EqualsNoCaseWide(const WideString& a, const WideString& b) {
  return a.size() == b.size() && !LessNoCase(a, b) && !LessNoCase(b, a);
}

WideString JoinServerPath(const WideString& folder, std::u16string_view name) {
  WideString path = folder;
  if (path.empty() || path.back() != kServerSeparator) path += kServerSeparator;
  path += name;
  return path;
}

// The text after the last ':' or '\'.
std::string_view NamePart(std::string_view path) {
  const size_t at = path.find_last_of(":\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}



// The direct children named exactly `name`.
std::vector<TXMLTag*> ExactChildren(TXMLTag& parent, const std::string& name) {
  std::vector<TXMLTag*> result;
  for (int i = 0; i < parent.ChildCount(); ++i) {
    TXMLTag* child = parent.ChildAt(i);
    if (child != nullptr && child->Name == name) result.push_back(child);
  }
  return result;
}

TXMLTag& ExactChildOrNew(TXMLTag& parent, const std::string& name) {
  const auto children = ExactChildren(parent, name);
  return children.empty() ? *parent.AddChild(name) : *children.front();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRemoteFileDetails

namespace {

constexpr char kOwnLine = 'L';
constexpr char kOwnFields = 'N';
constexpr char kTailSeparator = '\n';

// Field `index` of a TAB-separated line (the last wanted field stops at the next TAB too).
std::string_view Field(std::string_view line, size_t index) {
  std::string_view fields[kFileFields];
  const size_t count = SplitFields(line, fields, index + 1);
  return count > index ? fields[index] : std::string_view();
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

// A loaded set holds a record per stored file: every byte counts a million times over.
static_assert(sizeof(TRemoteFileDetails) <= 72, "a stored-file record outgrew its 72 bytes");

TRemoteFileDetails::~TRemoteFileDetails() { FreeOwnText(); }

namespace {
// An own text block: the text's length, the kind letter, the text.
constexpr size_t kOwnHeader = sizeof(uint32_t) + 1;
}  // namespace

void TRemoteFileDetails::SetOwnText(std::string_view text) {
  const auto size = static_cast<uint32_t>(text.size() - 1);
  char* block = new char[kOwnHeader + size];
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), text.size());
  FreeOwnText();
  text_ = block + kOwnHeader;
}

void TRemoteFileDetails::FreeOwnText() {
  if (HasOwnText()) delete[] (text_ - kOwnHeader);
  text_ = nullptr;
}

void TRemoteFileDetails::SetFolder(const TFolderDetails* folder, int32_t folderId) {
  folder_ = folder != nullptr ? reinterpret_cast<uintptr_t>(folder)
                              : (static_cast<uintptr_t>(static_cast<uint32_t>(folderId)) << 1) | 1u;
}

const TFolderDetails* TRemoteFileDetails::FolderRecord() const {
  return (folder_ & 1u) != 0 ? nullptr : reinterpret_cast<const TFolderDetails*>(folder_);
}

int32_t TRemoteFileDetails::FolderId() const {
  if (const TFolderDetails* folder = FolderRecord()) return folder->FolderId;
  return static_cast<int32_t>(static_cast<uint32_t>(folder_ >> 1));
}

void TRemoteFileDetails::SetFolderId(int32_t id) {
  const TFolderDetails* folder = FolderRecord();
  if (folder != nullptr && folder->FolderId != id) {
    // The path tail becomes the whole server path; line or digest stay as they are.
    const std::string tail = platform::WideToUtf8(ServerPath());
    const TParts parts = Parts();
    std::string text;
    if (!parts.Line.empty()) {
      text = kOwnLine;
      text += parts.Line;
      if (tail != Field(parts.Line, 7)) {
        text += kTailSeparator;
        text += tail;
      }
    } else {
      text = kOwnFields;
      text += parts.Digest;
      text += kTailSeparator;
      text += tail;
    }
    SetOwnText(text);
    folder = nullptr;
  }
  SetFolder(folder, id);
}

TRemoteFileDetails::TParts TRemoteFileDetails::Parts() const {
  TParts parts;
  if (HasOwnText()) {
    uint32_t size = 0;
    std::memcpy(&size, text_ - kOwnHeader, sizeof size);
    const std::string_view text(text_, size);
    const size_t split = text.find(kTailSeparator);
    if (text_[-1] == kOwnLine) {
      parts.Line = text.substr(0, split);
      parts.Digest = Field(parts.Line, 1);
      parts.Tail = split == std::string_view::npos ? Field(parts.Line, 7) : text.substr(split + 1);
    } else {
      parts.Digest = text.substr(0, split);
      if (split != std::string_view::npos) parts.Tail = text.substr(split + 1);
    }
  } else if (text_ != nullptr) {
    parts.Line = std::string_view(text_, std::strcspn(text_, "\r\n"));
    parts.Digest = Field(parts.Line, 1);
    parts.Tail = Field(parts.Line, 7);
  }
  return parts;
}

std::string_view TRemoteFileDetails::Digest() const { return Parts().Digest; }

std::string_view TRemoteFileDetails::ListingLine() const { return Parts().Line; }

WideString TRemoteFileDetails::ServerPath() const {
  const WideString tail = platform::Utf8ToWide(Parts().Tail);
  const TFolderDetails* folder = FolderRecord();
  return folder ? JoinServerPath(folder->ServerPath, tail) : tail;
}

std::string_view TRemoteFileDetails::Name() const { return NamePart(Parts().Tail); }

void TRemoteFileDetails::SetDigest(std::string_view digest) {
  const std::string tail(Parts().Tail);
  std::string text(1, kOwnFields);
  text += WithoutLineBreaks(digest);
  text += kTailSeparator;
  text += tail;
  SetOwnText(text);
}

void TRemoteFileDetails::SetServerPath(const WideString& serverPath, const TFolderDetails* folder) {
  WideString tail = serverPath;
  const TFolderDetails* parent = nullptr;
  if (folder != nullptr) {
    const WideString prefix = JoinServerPath(folder->ServerPath, u"");
    if (serverPath.size() > prefix.size() && serverPath.compare(0, prefix.size(), prefix) == 0) {
      tail = serverPath.substr(prefix.size());
      parent = folder;
    }
  }
  std::string text(1, kOwnFields);
  text += Parts().Digest;
  text += kTailSeparator;
  text += WithoutLineBreaks(platform::WideToUtf8(tail));
  SetOwnText(text);
  SetFolder(parent, parent != nullptr ? parent->FolderId : FolderId());
}

bool TRemoteFileDetails::SetListingLine(std::string line) {
  std::string_view fields[kFileFields];
  if (line.find_first_of("\r\n") != std::string::npos ||
      SplitFields(line, fields, kFileFields) < kFileFields) {
    return false;
  }
  // The path tail stays as it is: a record without folder keeps its whole server path, which
  // the line's name field does not hold.
  const std::string tail(Parts().Tail);
  std::string text(1, kOwnLine);
  text += line;
  if (tail != fields[7]) {
    text += kTailSeparator;
    text += tail;
  }
  SetOwnText(text);
  return true;
}

std::string FileLine(const TRemoteFileDetails& details) {
  std::string line = std::to_string(details.Size);
  line += kFieldSeparator;
  line += details.Digest();
  line += kFieldSeparator;
  line += AttributesToLetters(details.Attributes);
  line += kFieldSeparator;
  line += FormatStamp(details.Created);
  line += kFieldSeparator;
  line += FormatStamp(details.Modified);
  line += kFieldSeparator;
  line += FormatUtcStamp(details.BackedUp);
  line += kFieldSeparator;
  line += std::to_string(details.FolderId());
  line += kFieldSeparator;
  // The name travels as the last field of a TAB-separated line: a name holding a TAB or a line
  // break would break the line apart, so such characters become blanks.
  for (char c : details.Name()) line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  return line;
}

// ---------------------------------------------------------------------------------------------
// Line sources: the listing as one text (cache file) or as lines (the service's answer).

struct TServerLibraries::TLineSource {
  virtual ~TLineSource() = default;
  virtual void Rewind() = 0;
  // The next line without its line end; false at the end.
  virtual bool Next(std::string_view& line) = 0;
  // A stable copy of a file line for the records (the line itself when it already is).
  virtual const char* Keep(std::string_view line, TServerLibraries& owner) = 0;
  // Called once the contents were cleared: the source may hand its storage to the owner.
  virtual void Adopt(TServerLibraries& owner) = 0;

 protected:
  static std::vector<std::unique_ptr<std::string>>& Blocks(TServerLibraries& owner) {
    return owner.text_blocks_;
  }
};

namespace {

class TTextSource : public TServerLibraries::TLineSource {
 public:
  explicit TTextSource(std::string text)
      : text_(std::make_unique<std::string>(std::move(text))), view_(text_.get()) {
    // The byte-order mark is simply skipped: it never belongs to the first line.
    if (text_->compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) start_ = kByteOrderMark.size();
    Rewind();
  }
  void Rewind() override { at_ = start_; }
  bool Next(std::string_view& line) override {
    const std::string& text = *view_;
    if (at_ >= text.size()) return false;
    const char* base = text.data();
    const char* from = base + at_;
    const char* end = base + text.size();
    // A line ends at its first CR or LF. Both searches run over whole words at a time (every
    // line of a large listing is looked at twice: once for the sections, once to be read).
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    const char* limit = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(limit - from)));
    const char* stop = cr != nullptr ? cr : limit;
    line = std::string_view(from, static_cast<size_t>(stop - from));
    at_ = static_cast<size_t>(stop - base);
    if (stop < end) {
      ++at_;
      if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') ++at_;
    }
    return true;
  }
  const char* Keep(std::string_view line, TServerLibraries&) override { return line.data(); }
  void Adopt(TServerLibraries& owner) override;

 private:
  std::unique_ptr<std::string> text_;  // null once the owner adopted it
  const std::string* view_;            // the text, wherever it is kept
  size_t start_ = 0;
  size_t at_ = 0;
};

class TVectorSource : public TServerLibraries::TLineSource {
 public:
  explicit TVectorSource(const std::vector<std::string>& lines) : lines_(lines) {}
  void Rewind() override { at_ = 0; }
  bool Next(std::string_view& line) override {
    if (at_ >= lines_.size()) return false;
    line = lines_[at_];
    if (at_ == 0 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      line.remove_prefix(kByteOrderMark.size());
    }
    ++at_;
    return true;
  }
  const char* Keep(std::string_view line, TServerLibraries& owner) override;
  void Adopt(TServerLibraries&) override {}

 private:
  const std::vector<std::string>& lines_;
  size_t at_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TServerLibraries

namespace {

// A record read from a listing: made in the contents' record arena, which frees it with the
// contents (ClearContents), so deleting it only runs its destructor.
class TListedFileDetails final : public TRemoteFileDetails {
 public:
  static void* operator new(size_t size, TItemArena& arena) {
    return arena.Allocate(size, alignof(TListedFileDetails));
  }
  static void operator delete(void*, TItemArena&) noexcept {}
  static void operator delete(void*) noexcept {}
};

// Where the files of one folder go: the library and the local folder prefix, when a plain name
// below the folder maps to that prefix and the name itself (checked on a probe name, so this
// never decides differently from FromServerPath).
struct TFolderTarget {
  bool Direct = false;
  std::string LibraryId;
  WideString Prefix;
};

constexpr char16_t kProbeName[] = u"probe";

TFolderTarget TargetOf(const TFolderDetails& folder) {
  TFolderTarget target;
  const std::u16string_view probe(kProbeName);
  TServerPathParts parts = FromServerPath(JoinServerPath(folder.ServerPath, probe));
  const WideString& local = parts.LocalPath;
  if (local.size() > probe.size() + 1 && local.compare(local.size() - probe.size(), probe.size(), probe) == 0 &&
      local[local.size() - probe.size() - 1] == u'/') {
    target.Direct = true;
    target.LibraryId = std::move(parts.LibraryId);
    target.Prefix = local.substr(0, local.size() - probe.size());
  }
  return target;
}

// A name that the path mapping leaves as it is: one component, no escape, nothing that the
// mapping replaces.
bool IsPlainName(const WideString& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c == u'\\' || c == u'/' || c == u'?' || c == u'\0' || c == u'%' || c == u':') return false;
  }
  return true;
}

bool IsPlainAsciiName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u < 0x20 || c == '\\' || c == '/' || c == '?' || c == '%' || c == ':') return false;
  }
  return true;
}

}  // namespace

TServerLibraries::TServerLibraries() : TLibraries(true) {}

TServerLibraries::~TServerLibraries() {
  // Items point into the text blocks and at folders: free them first.
  for (int i = 0; i < Count(); ++i) Item(i).Items.Clear();
}

void TServerLibraries::ClearContents() {
  // Records point into the text blocks and at folders, and the listed ones live in the arena:
  // they go first.
  for (int i = 0; i < Count(); ++i) Item(i).Items.Clear();
  record_arena_.Release();
  folders_.clear();
  folders_by_id_.clear();
  folder_store_.clear();
  text_blocks_.clear();
  highest_folder_id_ = 0;
}

int32_t TServerLibraries::NextFolderId() {
  if (highest_folder_id_ < std::numeric_limits<int32_t>::max()) ++highest_folder_id_;
  return highest_folder_id_;
}

const TFolderDetails* TServerLibraries::FindFolderById(int32_t id) const {
  const auto found = folders_by_id_.find(id);
  return found == folders_by_id_.end() ? nullptr : found->second;
}

const TFolderDetails* TServerLibraries::FindFolderByPath(const WideString& serverPath) const {
  const auto at = std::lower_bound(
      folders_.begin(), folders_.end(), serverPath,
      [](const TFolderDetails* folder, const WideString& path) { return LessNoCase(folder->ServerPath, path); });
  if (at != folders_.end() && EqualsNoCaseWide((*at)->ServerPath, serverPath)) return *at;
  return nullptr;
}

void TServerLibraries::FillFolderPaths(TFolderDetails& folder) {
  folder.LocalPath = FromServerPath(folder.ServerPath).LocalPath;
  TFileTypeInfo type = FileTypeOf(folder.LocalPath, true, false);
  folder.TypeName = std::move(type.TypeName);
  folder.IconIndex = static_cast<int16_t>(type.IconIndex);
}

void TServerLibraries::AddFolderSorted(TFolderDetails* folder) {
  const auto at = std::upper_bound(
      folders_.begin(), folders_.end(), folder,
      [](const TFolderDetails* a, const TFolderDetails* b) { return LessNoCase(a->ServerPath, b->ServerPath); });
  folders_.insert(at, folder);
}

TFolderDetails* TServerLibraries::AddFolder(std::unique_ptr<TFolderDetails> folder) {
  FillFolderPaths(*folder);
  TFolderDetails* raw = folder.get();
  folder_store_.push_back(std::move(folder));
  folders_by_id_.emplace(raw->FolderId, raw);
  if (raw->FolderId > highest_folder_id_) highest_folder_id_ = raw->FolderId;
  AddFolderSorted(raw);
  return raw;
}

TRemoteFileDetails* TServerLibraries::AddFile(std::unique_ptr<TRemoteFileDetails> file) {
  TServerPathParts parts = FromServerPath(file->ServerPath());
  TLibrary* library = FindById(parts.LibraryId);
  if (library == nullptr) library = FindById(kLibraryCustom);
  if (library == nullptr) return nullptr;
  TFileTypeInfo type = FileTypeOf(platform::Utf8ToWide(file->Name()), false, false);
  file->TypeName = std::move(type.TypeName);
  file->IconIndex = static_cast<int16_t>(type.IconIndex);
  return static_cast<TRemoteFileDetails*>(library->Items.Add(parts.LocalPath, std::move(file)));
}

TRemoteFileDetails* TServerLibraries::FindFile(const WideString& serverPath) const {
  const TServerPathParts parts = FromServerPath(serverPath);
  TLibrary* library = FindById(parts.LibraryId);
  if (library == nullptr) library = FindById(kLibraryCustom);
  if (library == nullptr) return nullptr;
  return dynamic_cast<TRemoteFileDetails*>(library->Items.Find(parts.LocalPath));
}

int64_t TServerLibraries::FileCount() const {
  int64_t count = 0;
  for (int i = 0; i < Count(); ++i) count += Item(i).Items.Count();
  return count;
}

int64_t TServerLibraries::FileSize() const {
  int64_t size = 0;
  for (int i = 0; i < Count(); ++i) {
    for (const auto& item : Item(i).Items.Items()) size += item.second->Size;
  }
  return size;
}

void TTextSource::Adopt(TServerLibraries& owner) { Blocks(owner).push_back(std::move(text_)); }

const char* TVectorSource::Keep(std::string_view line, TServerLibraries& owner) {
  auto& blocks = Blocks(owner);
  // A block never grows past its reserved size, so pointers into it stay valid.
  // Each line ends with LF, so a record finds its end.
  const size_t needed = line.size() + 1;
  if (blocks.empty() || blocks.back()->capacity() - blocks.back()->size() < needed) {
    auto block = std::make_unique<std::string>();
    block->reserve(std::max(kTextBlockSize, needed + 1));
    // A record tells a shared line from a text of its own by the line break before it.
    *block += '\n';
    blocks.push_back(std::move(block));
  }
  std::string& block = *blocks.back();
  const size_t at = block.size();
  block.append(line.data(), line.size());
  block += '\n';
  return block.data() + at;
}

bool TServerLibraries::ParseListing(const std::vector<std::string>& lines) {
  TVectorSource source(lines);
  return Parse(source);
}

bool TServerLibraries::ParseListing(const std::vector<std::string>& lines, const WideString&,
                                    int32_t, uint8_t) {
  return ParseListing(lines);
}

bool TServerLibraries::ParseListingText(std::string text) {
  TTextSource source(std::move(text));
  return Parse(source);
}

bool TServerLibraries::Parse(TLineSource& source) {
  // Where the sections begin (the first line of each name), by line number.
  constexpr size_t kMissing = std::numeric_limits<size_t>::max();
  size_t foldersAt = kMissing, filesAt = kMissing, endAt = kMissing;
  {
    std::string_view line;
    for (size_t index = 0; source.Next(line); ++index) {
      switch (SectionOf(line)) {
        case TSection::Folders: if (foldersAt == kMissing) foldersAt = index; break;
        case TSection::Files: if (filesAt == kMissing) filesAt = index; break;
        case TSection::End: if (endAt == kMissing) endAt = index; break;
        case TSection::None: break;
      }
    }
  }
  if (filesAt == kMissing && (foldersAt == kMissing || endAt == kMissing)) return false;
  ClearContents();
  source.Adopt(*this);
  if (foldersAt == kMissing) return false;

  // Positions the source on the first line after line `index`.
  auto seekAfter = [&source](size_t index) {
    source.Rewind();
    std::string_view skipped;
    for (size_t i = 0; i <= index; ++i) source.Next(skipped);
  };

  // Folders: read into the id map first (a parent must come earlier), then into the sorted
  // list, also when a fault ends the section early.
  bool ok = true;
  seekAfter(foldersAt);
  std::string_view line;
  std::vector<TFolderDetails*> read;
  while (source.Next(line) && !EndsSection(line)) {
    std::string_view fields[kFolderFields];
    if (SplitFields(line, fields, kFolderFields) < kFolderFields) {
      ok = false;
      break;
    }
    auto folder = std::make_unique<TFolderDetails>();
    folder->FolderId = NumberOr<int32_t>(fields[0], -1);
    folder->Attributes = LettersToAttributes(fields[1]);
    folder->Date = ParseStamp(fields[2]);
    folder->ParentId = NumberOr<int32_t>(fields[3], 0);
    const WideString name = platform::Utf8ToWide(fields[4]);
    const TFolderDetails* parent = folder->ParentId != 0 ? FindFolderById(folder->ParentId) : nullptr;
    folder->ServerPath = parent ? JoinServerPath(parent->ServerPath, name) : name;
    FillFolderPaths(*folder);
    if (folder->FolderId > highest_folder_id_) highest_folder_id_ = folder->FolderId;
    TFolderDetails* raw = folder.get();
    folder_store_.push_back(std::move(folder));
    folders_by_id_.emplace(raw->FolderId, raw);
    read.push_back(raw);
  }
  folders_ = read;
  std::stable_sort(folders_.begin(), folders_.end(), [](const TFolderDetails* a, const TFolderDetails* b) {
    return LessNoCase(a->ServerPath, b->ServerPath);
  });
  if (!ok || filesAt == kMissing) return false;

  // Files. The type of a file depends on its extension only: look each one up once. Where a
  // folder's files land is worked out once per folder (TFolderTarget); a listing names the
  // files of one folder together, so the last folder is kept at hand.
  struct TType {
    TSharedText TypeName;
    int16_t IconIndex = 0;
  };
  std::unordered_map<std::string, TType> types;
  std::unordered_map<const TFolderDetails*, TFolderTarget> targets;
  int32_t lastFolderId = 0;
  const TFolderDetails* lastFolder = nullptr;
  const TFolderTarget* lastTarget = nullptr;
  TServerPathParts scratch;
  TLibrary* custom = FindById(kLibraryCustom);
  // The records of one folder are sorted by local path and placed each after the one before
  // instead of being searched for from the top of the library's items; the first record of a
  // path is kept, as Add keeps it.
  // The paths of a batch share their first `batchPrefix` code units (the folder's local path),
  // so only the rest is compared; the order is sorted by path, then by reading order.
  TLibrary* batchLibrary = nullptr;
  const TFolderDetails* batchFolder = nullptr;
  size_t batchPrefix = 0;
  TScanResult::TBatch batch;
  TScanResult::TBatch sorted;
  std::vector<uint32_t> order;
  auto placeBatch = [&]() {
    if (batchLibrary != nullptr && !batch.empty()) {
      const size_t prefix = batchPrefix;
      const auto less = [&batch, prefix](uint32_t a, uint32_t b) {
        const int c = batch[a].first.compare(prefix, WideString::npos, batch[b].first, prefix, WideString::npos);
        return c < 0 || (c == 0 && a < b);
      };
      order.resize(batch.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      if (std::is_sorted(order.begin(), order.end(), less)) {
        batchLibrary->Items.AddInOrder(batch);
      } else {
        std::sort(order.begin(), order.end(), less);
        for (const uint32_t i : order) sorted.push_back(std::move(batch[i]));
        batchLibrary->Items.AddInOrder(sorted);
      }
    }
    batch.clear();
    sorted.clear();
  };
  seekAfter(filesAt);
  while (source.Next(line) && !EndsSection(line)) {
    std::string_view fields[kFileFields];
    if (SplitFields(line, fields, kFileFields) < kFileFields) {
      placeBatch();
      return false;
    }
    std::unique_ptr<TRemoteFileDetails> file(new (record_arena_) TListedFileDetails());
    file->Size = NumberOr<int64_t>(fields[0], 0);
    file->Attributes = LettersToAttributes(fields[2]);
    file->Created = ParseStamp(fields[3]);
    file->Modified = ParseStamp(fields[4]);
    file->BackedUp = ParseUtcStamp(fields[5]);
    const int32_t folderId = NumberOr<int32_t>(fields[6], 0);
    if (folderId != lastFolderId || lastFolderId == 0) {
      lastFolderId = folderId;
      lastFolder = folderId != 0 ? FindFolderById(folderId) : nullptr;
      lastTarget = nullptr;
      if (lastFolder != nullptr) {
        auto found = targets.find(lastFolder);
        if (found == targets.end()) found = targets.emplace(lastFolder, TargetOf(*lastFolder)).first;
        lastTarget = &found->second;
      }
    }
    const TFolderDetails* folder = lastFolder;
    const TFolderTarget* target = lastTarget;
    if (line.find('\0') == std::string_view::npos) {
      file->AttachLine(source.Keep(line, *this), folder, folderId);
    } else {
      // A shared line ends at its first NUL: this one keeps a copy of its own.
      file->SetFolder(folder, folderId);
      file->SetOwnText(std::string(1, kOwnLine).append(line.data(), line.size()));
    }

    const std::string_view name = fields[7];
    // Most names are plain ASCII: they are widened straight into the reused path buffer.
    TServerPathParts& parts = scratch;
    if (target != nullptr && target->Direct && IsPlainAsciiName(name)) {
      parts.LibraryId = target->LibraryId;
      parts.LocalPath.assign(target->Prefix);
      parts.LocalPath.append(name.begin(), name.end());
    } else if (target != nullptr && target->Direct && IsPlainName(platform::Utf8ToWide(name))) {
      parts.LibraryId = target->LibraryId;
      parts.LocalPath.assign(target->Prefix);
      parts.LocalPath += platform::Utf8ToWide(name);
    } else {
      parts = FromServerPath(file->ServerPath());
    }
    TLibrary* library = FindById(parts.LibraryId);
    if (library == nullptr) library = custom;
    if (library == nullptr) continue;  // no library can hold it
    const std::string_view fileName = NamePart(name);
    const std::string_view extension = fileName.substr(std::min(fileName.size(), fileName.find_last_of('.')));
    auto type = types.find(std::string(extension));
    if (type == types.end()) {
      TFileTypeInfo info = FileTypeOf(platform::Utf8ToWide(fileName), false, false);
      TType shared;
      shared.TypeName = info.TypeName;
      shared.IconIndex = static_cast<int16_t>(info.IconIndex);
      type = types.emplace(std::string(extension), shared).first;
    }
    file->TypeName = type->second.TypeName;
    file->IconIndex = type->second.IconIndex;
    if (library != batchLibrary || folder != batchFolder || folder == nullptr) {
      placeBatch();
      batchLibrary = library;
      batchFolder = folder;
      batchPrefix = target != nullptr && target->Direct ? target->Prefix.size() : 0;
    }
    if (batchPrefix != 0 && parts.LocalPath.compare(0, batchPrefix, target->Prefix) != 0) batchPrefix = 0;
    batch.emplace_back(parts.LocalPath, std::move(file));
  }
  placeBatch();
  return true;
}

bool TServerLibraries::WriteListing(const std::function<bool(std::string_view)>& put) const {
  if (!put(kListingFolders) || !put(kLineEnd)) return false;
  for (const TFolderDetails* folder : folders_) {
    const WideString& path = folder->ServerPath;
    const size_t slash = path.find_last_of(kServerSeparator);
    const WideString name = slash == WideString::npos ? path : path.substr(slash + 1);
    std::string line = std::to_string(folder->FolderId);
    line += kFieldSeparator;
    line += AttributesToLetters(folder->Attributes);
    line += kFieldSeparator;
    line += FormatStamp(folder->Date);
    line += kFieldSeparator;
    line += std::to_string(folder->ParentId);
    line += kFieldSeparator;
    line += platform::WideToUtf8(name);
    line += kLineEnd;
    if (!put(line)) return false;
  }
  if (!put(kLineEnd) || !put(kListingFiles) || !put(kLineEnd)) return false;
  for (int i = 0; i < Count(); ++i) {
    for (const auto& item : Item(i).Items.Items()) {
      const auto* file = dynamic_cast<const TRemoteFileDetails*>(item.second.get());
      if (file == nullptr) continue;
      const std::string_view line = file->ListingLine();
      if (!(line.empty() ? put(FileLine(*file)) : put(line)) || !put(kLineEnd)) return false;
    }
  }
  return put(kLineEnd) && put(kListingEnd) && put(kLineEnd);
}

std::string TServerLibraries::ListingText() const {
  std::string text;
  WriteListing([&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

bool TServerLibraries::LoadContentsFile(const std::string& path) {
  ClearContents();
  std::string text;
  {
    TGlobalMutex guard(kMutexBackupSet);
    guard.Wait(kInfinite);
    const bool read = ReadWholeFile(path, text);
    guard.Release();
    if (!read) return false;
  }
  return ParseListingText(std::move(text));
}

bool TServerLibraries::SaveContentsFile(const std::string& path) {
  // The text goes to the file in pieces: a large set's text is never held whole (the job saves
  // the contents every few seconds and at its end).
  constexpr size_t kPiece = 1 << 16;
  const std::string folder = ExtractFilePath(path);
  TGlobalMutex guard(kMutexBackupSet);
  guard.Wait(kInfinite);
  const bool ok = (folder.empty() || ForceFolder(folder)) &&
                  platform::ReplaceFileWith(path, [this](const platform::TFileSink& sink) {
                    std::string buffer;
                    buffer.reserve(kPiece);
                    const bool written = WriteListing([&](std::string_view piece) {
                      if (buffer.size() + piece.size() > kPiece && !buffer.empty()) {
                        if (!sink(buffer.data(), buffer.size())) return false;
                        buffer.clear();
                      }
                      buffer += piece;
                      return true;
                    });
                    return written && sink(buffer.data(), buffer.size());
                  });
  guard.Release();
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Restore selection

bool TServerLibraries::LoadSelection() { return ReadSettingsFiles(); }

void TServerLibraries::ApplySettingsElement(TXMLTag& element, TLibrary& library) {
  library.SelectedPaths.clear();
  TSelectionState state = library.State;
  if (!ParseSelectionState(element.GetAttribute(kSettingsRestore), state)) return;
  library.State = state;
  for (TXMLTag* child : ExactChildren(element, kSettingsRestore)) {
    const auto lines = SplitSettingsLines(child->Value);
    library.SelectedPaths = TPathSet(lines.begin(), lines.end());
  }
}

bool TServerLibraries::SaveSelection() {
  CollectAllSelections();
  return EditSettingsFiles([this](TXMLTag* libraries) {
    if (libraries == nullptr) return;
    for (TXMLTag* element : ExactChildren(*libraries, kSettingsLibrary)) {
      const TLibrary* library = FindById(element->GetAttribute("id"));
      if (library == nullptr) continue;
      element->SetAttribute(kSettingsRestore, SelectionStateText(library->State));
      ExactChildOrNew(*element, kSettingsRestore).Value = JoinSettingsLines(library->SelectedPaths);
    }
  });
}

bool TServerLibraries::ResetRestoreSelection() {
  return EditSettingsFiles([](TXMLTag* libraries) {
    if (libraries == nullptr) return;
    for (TXMLTag* element : ExactChildren(*libraries, kSettingsLibrary)) {
      element->SetAttribute(kSettingsRestore, SelectionStateText(TSelectionState::None));
      ExactChildOrNew(*element, kSettingsRestore).Value.clear();
    }
  });
}

// ---------------------------------------------------------------------------------------------

void InstallServerLibraries() {
  SetServerContentsFactory([]() -> std::unique_ptr<TServerContents> {
    auto libraries = std::make_unique<TServerLibraries>();
    libraries->LoadDefinitions();
    return libraries;
  });
}

TServerLibraries* ServerLibrariesOf(TBWServer& session) {
  return dynamic_cast<TServerLibraries*>(&session.Contents());
}
