/*
 * Serves read-only file trees from memory. Table checks every name and works out all folder
 * listings while it is built, so Open is just a lookup, and Overlay asks one tree and then
 * another. File contents are views, not copies: the bytes behind a table must outlive the tree and
 * every File opened from it.
 */
#include "core/ui/fs.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/base/format.h"
#include "core/ui/embedded.h"

namespace ui {

const base::Error& ErrNotExist() {
  static const base::Error err = base::Error::New("file does not exist");
  return err;
}

const base::Error& ErrInvalid() {
  static const base::Error err = base::Error::New("invalid argument");
  return err;
}

// Accepts "." for the root and otherwise non-empty elements joined by single slashes: "a/b"
// passes, while "/a", "a/", "a//b" and "a/../b" fail.
bool ValidName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view element = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

std::string_view LastElement(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

class Table : public FS {
 public:
  explicit Table(std::vector<std::pair<std::string, std::string_view>> files) {
    // Creates the root folder, so a table without files still opens "." as an empty listing.
    folders_["."];
    for (auto& [name, data] : files) {
      if (!ValidName(name) || name == ".") Die("not a valid name", name);
      // Catches "a" given after "a/b"; the check inside the loop catches the opposite order.
      if (folders_.contains(name)) Die("a folder of that name exists", name);
      // Every parent folder lists its child.
      std::string child = name;
      bool dir = false;
      // Walks up to the root. For "a/b/c" it lists c as a file in a/b, b as a folder in a, and a
      // as a folder in ".".
      while (true) {
        size_t slash = child.rfind('/');
        std::string parent = slash == std::string::npos ? "." : child.substr(0, slash);
        if (files_.contains(parent)) Die("a file of that name exists", parent);
        folders_[parent][std::string(LastElement(child))] = dir;
        if (parent == ".") break;
        child = parent;
        dir = true;
      }
      if (files_.contains(name)) Die("named twice", name);
      files_.emplace(std::move(name), data);
    }
  }

  base::Result<File> Open(std::string_view name) const override {
    if (!ValidName(name)) return base::Fail(base::Errorf("open %s: %w", name, ErrInvalid()));
    if (auto file = files_.find(name); file != files_.end()) {
      return File{.name = std::string(LastElement(name)), .data = file->second};
    }
    if (auto folder = folders_.find(name); folder != folders_.end()) {
      File out{.name = std::string(LastElement(name)), .dir = true};
      // The map keeps entries sorted by name, so listings come out in that order.
      for (const auto& [entry, dir] : folder->second) out.entries.push_back(DirEntry{.name = entry, .dir = dir});
      return out;
    }
    return base::Fail(base::Errorf("open %s: %w", name, ErrNotExist()));
  }

 private:
  [[noreturn]] static void Die(const char* why, std::string_view name) {
    // A string_view need not end in a zero byte, hence the explicit length.
    std::fprintf(stderr, "ui: cannot build a file tree: %.*s: %s\n", static_cast<int>(name.size()), name.data(), why);
    std::abort();
  }

  // The transparent comparison lets Open look up a string_view without making a string.
  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, std::map<std::string, bool>, std::less<>> folders_;  // entries: name -> is a folder
};

class Overlay : public FS {
 public:
  Overlay(std::shared_ptr<const FS> top, std::shared_ptr<const FS> base)
      : top_(std::move(top)), base_(std::move(base)) {}

  base::Result<File> Open(std::string_view name) const override {
    // Any failure of the top tree falls through, not just a missing name, and the caller then sees
    // the base's error. A folder found on top hides the base's folder of that name; the listings
    // are not merged.
    if (base::Result<File> file = top_->Open(name)) return file;
    return base_->Open(name);
  }

 private:
  std::shared_ptr<const FS> top_;
  std::shared_ptr<const FS> base_;
};

}  // namespace

std::shared_ptr<const FS> TableFS(std::vector<std::pair<std::string, std::string_view>> files) {
  return std::make_shared<Table>(std::move(files));
}

std::shared_ptr<const FS> EmbeddedFS(std::span<const EmbeddedFile> files) {
  std::vector<std::pair<std::string, std::string_view>> table;
  table.reserve(files.size());
  // The explicit size keeps contents with zero bytes whole.
  for (const EmbeddedFile& file : files) table.emplace_back(file.name, std::string_view(file.data, file.size));
  return TableFS(std::move(table));
}

std::shared_ptr<const FS> Over(std::shared_ptr<const FS> top, std::shared_ptr<const FS> base) {
  return std::make_shared<Overlay>(std::move(top), std::move(base));
}

}  // namespace ui
