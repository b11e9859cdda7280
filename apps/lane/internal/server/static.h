// The file servers: a file of the screen file tree, or of a folder on disk (the photographs,
// the saved reports). Both answer any method as GET (HEAD without a body), with a content type
// from the name's extension (from the bytes when the extension is unknown), "Accept-Ranges"
// and one byte range ("Range: bytes=..."; a list of ranges is answered with the whole file),
// and 404 "404 page not found" for a name that is not a plain file: missing, a folder, not a
// valid tree name ("..", empty elements). Files on disk also carry "Last-Modified" and answer
// the conditional requests (If-Modified-Since, If-Unmodified-Since, If-Match, If-None-Match
// and If-Range; they have no entity tag, so only "*" matches one).
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "apps/lane/internal/server/http.h"
#include "core/ui/fs.h"

namespace server {

// The file name of the tree (no leading slash).
Response ServeTreeFile(const Request& request, const ui::FS& tree, std::string_view name);

// The file name (a tree name: slash-separated, relative) below folder. No element of the way
// is followed as a symbolic link, so no link leads out of the folder.
Response ServeFolderFile(const Request& request, const std::string& folder, std::string_view name);

// The content type of a file name by its extension; empty when the extension is not known.
std::string_view TypeByExtension(std::string_view name);

}  // namespace server
