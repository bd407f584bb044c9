#pragma once
// Folder listing for the scanner (platform/folder_lister.h) and the folder sums built on it.

#include <cstdint>
#include <functional>
#include <string>

#include "core/files.h"  // FileExists, FolderExists
#include "platform/folder_lister.h"

using TDirEntry = platform::TDirEntry;
using TFileStat = platform::TFileStat;
using TFolderLister = platform::TFolderLister;
using platform::FolderIdentity;

// Sums size and count of the files under `folder`: every subfolder is entered (hidden ones
// too, each real folder once); hidden files are not counted. Errors end the walk quietly.
void SumFolderFiles(const std::string& folder, int64_t& size, int32_t& count);
