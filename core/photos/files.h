// The photo folder's file operations besides base::file's, one set per platform
// (files_posix.cpp here). Errors read
// "<operation> <path>: <the system's reason>"; one about a missing file wraps
// base::file::ErrNotExist(). Internal to photos; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace photos {

// The file's modification time in nanoseconds since 1970.
base::Result<int64_t> ModifiedAt(const std::string& path);
// Sets the file's modification time (and its access time) to nanoseconds since 1970.
base::Status SetModifiedAt(const std::string& path, int64_t nanoseconds);
// Renames from to to, replacing a file at to.
base::Status MoveFile(const std::string& from, const std::string& to);
base::Status RemoveFile(const std::string& path);
// Flushes the folder's entries (a rename in it) to the disk, where the file system can.
void SyncFolder(const std::string& dir);

struct FolderEntry {
  std::string name;
  int64_t modified = 0;  // ns since 1970
};
// Every entry of dir that is not itself a folder (links are not followed), with its modification
// time; an entry whose information cannot be read is passed over.
base::Result<std::vector<FolderEntry>> ListFiles(const std::string& dir);

}  // namespace photos
