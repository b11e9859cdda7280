// Read-only file trees of the screens: the lane's pages and the shared screen files are built
// into the executable (see EmbedTree in cmake/Embed.cmake) and served as one tree, the lane's
// set laid over the shared set (Over). A name is slash-separated and relative to the tree's
// root, without a leading slash ("vue-assets/index.html"); "." is the root.
// Safe from any thread: a tree never changes once built, and the bytes it gives live as long as
// the tree (for the built-in trees: the whole run).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace ui {

// Wrapped in the error of an Open that found nothing under a valid name (base::Is finds it):
// "open <name>: file does not exist".
const base::Error& ErrNotExist();
// Wrapped in the error of an Open of a name that is not valid: "open <name>: invalid argument".
const base::Error& ErrInvalid();

// A tree name is valid when it is "." or a list of elements separated by single slashes, none
// empty, "." or "..", with no leading or trailing slash.
bool ValidName(std::string_view name);

struct DirEntry {
  std::string name{};  // the element's own name, no slash
  bool dir = false;

  bool operator==(const DirEntry&) const = default;
};

// What Open gives: a regular file with its bytes, or a folder with its entries.
struct File {
  std::string name{};  // the last element of the name opened ("." for the root)
  bool dir = false;
  std::string_view data{};          // a file's bytes; empty for a folder
  std::vector<DirEntry> entries{};  // a folder's entries in name order; empty for a file
};

class FS {
 public:
  virtual ~FS() = default;
  // The file or folder under name; ErrInvalid for a name that is not valid, ErrNotExist for
  // one that names nothing.
  virtual base::Result<File> Open(std::string_view name) const = 0;
};

// A tree over a list of files given as (name, bytes); the folders are those the names imply.
// The bytes are not copied: they must live as long as the tree. A name that is not valid, or a
// file named like a folder another name implies, ends the process (a build fault).
std::shared_ptr<const FS> TableFS(std::vector<std::pair<std::string, std::string_view>> files);

// The top tree laid over the base tree: Open looks in top first; on any error of top, whatever
// its kind, it gives what base gives for the same name (its file or its error). So a folder in
// both opens in top and lists top's entries only.
std::shared_ptr<const FS> Over(std::shared_ptr<const FS> top, std::shared_ptr<const FS> base);

// The shared screen files built into this executable: app.css, fonts.css, ui.js and fonts/.
std::shared_ptr<const FS> Shared();

}  // namespace ui
