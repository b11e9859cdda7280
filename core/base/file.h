// Whole-file reads and writes for the lane's own files (price file, configuration, reports),
// one small set per platform (file_posix.cpp here). Errors read
// "file: <op> <path>: <reason>", the reason as the operating system words it. Safe from any
// thread; callers serialise writers of one path themselves.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base::file {

// Wrapped in the error of any call that found no file at its path (found with base::Is).
const Error& ErrNotExist();
// Wrapped in the error of RenameNoReplace when its target exists (found with base::Is).
const Error& ErrExist();

// Creates the directory and its missing parents with mode; an existing directory is fine.
// Refuses "file: mkdir <dir>: <reason>".
Status MakeDirs(const std::string& dir, unsigned mode);

// The whole content of the regular file at path, of at most limit bytes. The file is opened
// without blocking and checked before a byte is read, so a FIFO, a device or a link to one is
// refused at once instead of holding the caller or growing without end. Refuses
// "file: open|read <path>: <reason>", "file: read <path>: is a directory",
// "file: open <path>: not a regular file" and "file: read <path>: larger than the limit of
// <limit> bytes". A reader of a file it knows passes a limit that fits that file; the default
// bounds the rest.
inline constexpr size_t kReadLimit = size_t{64} << 20;
Result<std::string> ReadWhole(const std::string& path, size_t limit = kReadLimit);

// ReadWhole a piece at a time: each is handed the file's bytes in order, at most 64 KiB at once,
// and returns false to stop reading (which is no error). Refuses as ReadWhole does.
Status ReadPieces(const std::string& path, size_t limit, const std::function<bool(std::string_view)>& each);

// The permission bits of the file at path (0600 for a file readable and writable by its owner
// only). Refuses "file: stat <path>: <reason>".
Result<unsigned> Permissions(const std::string& path);

// Replaces the file at path with data so that a reader, or the disk after a power cut, holds
// either the old content or the new one, never a part: data goes to path + ".tmp" (a stale one
// is removed first, so mode is the new file's, less the umask), is flushed to the disk, renamed
// over path, and the directory is flushed. A failed write removes the temporary and leaves the
// old file as it was. Refuses "file: open|write|sync|close <path>.tmp: <reason>",
// "file: rename <path>.tmp <path>: <reason>" and "file: open|sync <dir>: <reason>".
Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode);

// Flushes the folder dir to the disk, so that a rename or a new file in it survives a power cut.
// A file system that cannot sync a folder is no error. Refuses "file: open|sync <dir>: <reason>".
Status SyncDir(const std::string& dir);

// Writes data to a new file named prefix, six random characters and suffix, created exclusively
// (never over an existing file, never through a link), with exactly mode, flushed to the disk
// and closed; returns its path. For writers of one path that must not share a temporary file.
// A failed write removes the file. Refuses "file: open|chmod|write|sync|close <path>: <reason>"
// (the last name tried when no file could be made).
Result<std::string> WriteUnique(const std::string& prefix, const std::string& suffix, std::string_view data,
                                unsigned mode);

// Whether something (a file, a folder, a link, even a dangling one) is at path: false only when
// the system says nothing is there. Refuses "file: stat <path>: <reason>" when it cannot tell.
Result<bool> Exists(const std::string& path);

// Renames from to to, never over something that is at to (it fails with ErrExist then), also
// when another process makes to meanwhile; on a file system that cannot promise that, the check
// and the rename are two steps. Refuses "file: rename <from> <to>: <reason>".
Status RenameNoReplace(const std::string& from, const std::string& to);

// Opens the file at path for appending, created with mode (less the umask) when missing,
// close-on-exec, and gives its descriptor, which the caller closes. Refuses
// "file: open <path>: <reason>".
Result<int> OpenAppend(const std::string& path, unsigned mode);

// All but the last element of path, without trailing slashes: "a/b" gives "a", "b" gives ".",
// "/b" gives "/".
std::string DirOf(const std::string& path);

}  // namespace base::file
