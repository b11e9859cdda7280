// File calls behind the price file, one small set per platform (atomic_file_posix.cpp here).
// Errors read like the operating system's own: "<op> <path>: <reason>". Safe from any thread;
// callers serialise writers of one path themselves.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace products::file {

// Set in the error of ReadWhole when the file does not exist (found with base::Is).
const base::Error& ErrNotExist();

// Creates the directory and its missing parents with mode; an existing directory is fine.
base::Status MakeDirs(const std::string& dir, unsigned mode);
// The whole content of the file at path.
base::Result<std::string> ReadWhole(const std::string& path);
// Writes data to path (created with mode, or truncated) and flushes it to the disk before it
// returns. A failed write removes the partial file.
base::Status WriteSynced(const std::string& path, std::string_view data, unsigned mode);
// Renames from over to, then flushes to's directory so that the rename survives a power cut.
base::Status ReplaceSynced(const std::string& from, const std::string& to);
// All but the last element of path, without trailing slashes: "a/b" gives "a", "b" gives ".",
// "/b" gives "/".
std::string DirOf(const std::string& path);

}  // namespace products::file
