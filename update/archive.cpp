/*
 * Reads cabinets through libmspack. Open creates the decompressor on first use, opens the cabinet
 * and checks every entry name before recording it; ExtractAll then writes each entry into one
 * folder and needs a successful Open first. The decompressor lasts until the destructor, while
 * Close releases only the cabinet and its names.
 */
#include "update/archive.h"

#include <mspack.h>

#include "core/files.h"
#include "core/paths.h"
#include "platform/file_system.h"

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    // Bytes from 0x80 up pass, so UTF-8 names are kept.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

TArchive::TArchive() = default;

TArchive::~TArchive() {
  Close();
  if (decompressor_) mspack_destroy_cab_decompressor(decompressor_);
}

void TArchive::Close() {
  // Close can run before any Open. A set cabinet_ implies a set decompressor_, so the decompressor
  // is touched only when a cabinet exists.
  if (cabinet_) decompressor_->close(decompressor_, cabinet_);
  cabinet_ = nullptr;
  names_.clear();
}

bool TArchive::Open(const std::string& path) {
  Close();
  error_.clear();
  if (!decompressor_) decompressor_ = mspack_create_cab_decompressor(nullptr);
  if (!decompressor_) {
    error_ = "the cabinet reader could not be created";
    return false;
  }
  path_ = path;
  cabinet_ = decompressor_->open(decompressor_, const_cast<char*>(path_.c_str()));
  if (!cabinet_) {
    error_ = "not a readable cabinet (error " + std::to_string(decompressor_->last_error(decompressor_)) + ")";
    return false;
  }
  for (mscabd_file* file = cabinet_->files; file; file = file->next) {
    // A missing file name becomes empty, which IsSafeEntryName refuses, so one such entry closes
    // the whole cabinet.
    const std::string name = file->filename ? file->filename : "";
    if (!IsSafeEntryName(name)) {
      error_ = "unsafe entry name in the cabinet";
      // Closing clears the names gathered so far, so after a refused Open, Names() is empty.
      Close();
      return false;
    }
    names_.push_back(name);
  }
  return true;
}

bool TArchive::ExtractAll(const std::string& folder) {
  error_.clear();
  if (!cabinet_) {
    error_ = "no cabinet is open";
    return false;
  }
  if (!ForceFolder(folder)) {
    error_ = "the folder could not be created";
    return false;
  }
  const std::string base = IncludeTrailingSeparator(folder);
  for (mscabd_file* file = cabinet_->files; file; file = file->next) {
    // Every name was checked in Open, so appending it to the folder keeps the target inside that
    // folder.
    const std::string target = base + file->filename;
    // Remove whatever holds the name first: the reader opens its output by name and would
    // otherwise write through a link left there.
    platform::DeletePath(target);
    const int result = decompressor_->extract(decompressor_, file, const_cast<char*>(target.c_str()));
    if (result != MSPACK_ERR_OK) {
      // The partly written file is removed; files extracted before it stay.
      platform::DeletePath(target);
      error_ = "extraction of " + std::string(file->filename) + " failed (error " + std::to_string(result) + ")";
      return false;
    }
  }
  return true;
}
