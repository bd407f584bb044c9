#include "platform/shared_library.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>

#include "platform/file_system.h"

bool TSharedLibrary::Load(const std::string& path) {
  Unload();
  if (path.empty()) return false;
  // A name without a slash would be looked up along the library path, not in our folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  FHandle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return FHandle != nullptr;
}

void TSharedLibrary::Unload() {
  if (FHandle) ::dlclose(FHandle);
  FHandle = nullptr;
}

void* TSharedLibrary::Symbol(const char* name) const {
  return FHandle ? ::dlsym(FHandle, name) : nullptr;
}

namespace {

// The section name table and a section read by name are small in any real library; larger
// values only come from damaged or hostile files and must not make us allocate them.
constexpr uint64_t kMaxNameTable = 4u * 1024u * 1024u;
constexpr uint64_t kMaxSection = 64u * 1024u * 1024u;

// Reads exactly `count` bytes at `offset`; the caller has already checked the range against
// the file's size.
bool ReadExactly(int fd, uint64_t offset, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const int64_t n = platform::ReadAt(fd, out, count, static_cast<int64_t>(offset));
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

// True when [offset, offset + length) lies inside a file of `fileSize` bytes.
bool InFile(uint64_t offset, uint64_t length, uint64_t fileSize) {
  return offset <= fileSize && length <= fileSize - offset;
}

template <typename Ehdr, typename Shdr>
bool FindSection(int fd, uint64_t fileSize, const std::string& wanted, std::string& contents) {
  Ehdr header;
  if (!InFile(0, sizeof header, fileSize) || !ReadExactly(fd, 0, &header, sizeof header)) return false;
  if (header.e_type != ET_DYN || header.e_shoff == 0 || header.e_shentsize < sizeof(Shdr))
    return false;

  const uint64_t tableOffset = header.e_shoff;
  const uint64_t entrySize = header.e_shentsize;
  auto readHeader = [&](uint64_t index, Shdr& section) {
    const uint64_t at = tableOffset + index * entrySize;  // index is bounded by the table check
    return ReadExactly(fd, at, &section, sizeof section);
  };

  // More than 0xFF00 sections, or a name table index beyond that, are kept in section 0.
  if (!InFile(tableOffset, entrySize, fileSize)) return false;
  Shdr first;
  if (!readHeader(0, first)) return false;
  uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  uint64_t names = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || count > (fileSize - tableOffset) / entrySize || names >= count) return false;

  Shdr nameSection;
  if (!readHeader(names, nameSection) || nameSection.sh_type != SHT_STRTAB ||
      nameSection.sh_size > kMaxNameTable ||
      !InFile(nameSection.sh_offset, nameSection.sh_size, fileSize))
    return false;
  std::string nameTable(static_cast<size_t>(nameSection.sh_size), '\0');
  if (!ReadExactly(fd, nameSection.sh_offset, nameTable.data(), nameTable.size())) return false;

  for (uint64_t i = 1; i < count; ++i) {
    Shdr section;
    if (!readHeader(i, section)) return false;
    if (section.sh_name >= nameTable.size()) continue;
    const char* name = nameTable.data() + section.sh_name;
    const size_t room = nameTable.size() - section.sh_name;
    if (strnlen(name, room) != wanted.size() || std::memcmp(name, wanted.data(), wanted.size()) != 0)
      continue;
    if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSection ||
        !InFile(section.sh_offset, section.sh_size, fileSize))
      return false;
    contents.assign(static_cast<size_t>(section.sh_size), '\0');
    return ReadExactly(fd, section.sh_offset, contents.data(), contents.size());
  }
  return false;
}

}  // namespace

bool ReadElfSection(const std::string& path, const std::string& section, std::string& contents) {
  contents.clear();
  const platform::FileDescriptor file = platform::OpenFile(path, platform::OpenMode::Read);
  if (!file.Valid() || !platform::IsRegularFile(file.Get())) return false;
  const auto fileSize = static_cast<uint64_t>(platform::FileSizeOf(file.Get()));

  unsigned char ident[EI_NIDENT];
  if (!InFile(0, sizeof ident, fileSize) || !ReadExactly(file.Get(), 0, ident, sizeof ident))
    return false;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_VERSION] != EV_CURRENT) return false;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (ident[EI_DATA] != ELFDATA2LSB) return false;
#else
  if (ident[EI_DATA] != ELFDATA2MSB) return false;
#endif
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64)
    found = FindSection<Elf64_Ehdr, Elf64_Shdr>(file.Get(), fileSize, section, contents);
  else if (ident[EI_CLASS] == ELFCLASS32)
    found = FindSection<Elf32_Ehdr, Elf32_Shdr>(file.Get(), fileSize, section, contents);
  if (!found) contents.clear();
  return found;
}

