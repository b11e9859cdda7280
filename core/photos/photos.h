// The photo store: one photograph per article in a folder of its own (photos/ under the lane's
// base directory), the file named by the article code followed by ".jpg", always a JPEG of
// quality 86 no larger than 720 px on its longer side. Every picture is normalised on the way in
// (a manager's upload, a downloaded link): decoded as JPEG, PNG or WebP by its content, laid over
// opaque white, shrunk by box averaging when a side is over 720 px, encoded again. The store
// answers the address the lane server serves a photograph under, "/photos/<code>.jpg?v=<version>";
// the version is the file's modification time in nanoseconds and grows with every rewrite, so
// screens never show a stale picture from their cache. Open gives a shared store: the catalogue's
// photo function (URL), the manager console store, the spreadsheet import (Save) and the lane
// server (Dir, whose files it serves under "/photos/") hold it for the life of the process.
//
// Uploads and links come from outside, so the decoders are held to a budget read from the
// picture's header before anything is allocated for it: more than 50 megapixels, or a side over
// 16,384 px, is refused with "photos: the image is too large to process (<w>x<h>)". Codec errors
// come back as error values; none ends the process.
//
// Safe from any thread. A reader/writer lock guards only the version map: URL and Count never wait
// for a save's decoding, scaling, encoding or file writing. The short steps that change the folder
// (a save's final rename, Delete, Rename, Rescan) are serialised among themselves, so the map
// always names the file on disk and two saves of one article never mix: each writes a temporary
// file of its own ("<code>.jpg.<random>.tmp", synced) and renames it into place.
//
// Article codes (Save, Delete and Rename check them before any path is made): 1 to 64 bytes, each
// an ASCII letter, digit, "-" or "_", else refused with "photos: no article code given",
// "photos: article code is too long" or "photos: article code %q may only contain letters,
// digits, - and _". "store-logo" is an ordinary code here. Every error text begins with
// "photos: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace photos {

// The most an upload may hold: 12 MiB.
inline constexpr size_t kMaxUploadBytes = 12 * 1024 * 1024;

// "photos: the image is larger than 12 MB": Save's refusal of an upload over kMaxUploadBytes,
// for a caller that refuses one before reading it (its sender announced more).
base::Error ErrUploadTooLarge();

// Where Save reads a picture from (an HTTP body, a download).
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes into buffer and says how many; 0 only at the end. A failure is
  // wrapped by Save in "photos: reading the upload: %w".
  virtual base::Result<size_t> Read(char* buffer, size_t size) = 0;
};

// A Reader over bytes the caller keeps alive while it is read.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
  base::Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string_view bytes_;
};

class Store {
 public:
  // Opens the store on dir: creates it with its missing parents (mode 0755) and indexes it with
  // Rescan. Errors: "photos: creating %s: %w" (dir) and Rescan's.
  static base::Result<std::shared_ptr<Store>> Open(const std::string& dir);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Rebuilds the version map from the folder: every entry that is not a folder and whose name
  // ends in ".jpg" (exactly, lower case) is indexed under its name less ".jpg", the code rule not
  // applied, with its modification time; an entry that cannot be read is passed over, and so are
  // temporary files. Error: "photos: reading %s: %w" (the folder); the map is then left alone.
  base::Status Rescan();

  // "/photos/<code>.jpg?v=<version>" with the code as given (not escaped), or "" when the
  // article has no photograph.
  std::string URL(std::string_view code) const;
  // The number of indexed photographs.
  size_t Count() const;
  // The folder, as given to Open; the lane server serves its files under "/photos/".
  const std::string& Dir() const { return dir_; }

  // Stores the picture read from in as the article's photograph. In order: the code rule; at
  // most kMaxUploadBytes are taken ("photos: reading the upload: %w", "photos: the image is
  // larger than 12 MB", "photos: the upload is empty"); decoding ("photos: this file is not a
  // JPEG, PNG or WebP image: %w", "photos: the image is too large to process (%dx%d)",
  // "photos: not enough memory for the image (%dx%d)"); "photos: encoding: %w"; the temporary
  // file ("photos: writing %s: %w", removed again); the rename ("photos: replacing %s: %w", the
  // temporary removed); "photos: stat %s: %w". The new version is the larger of the file's
  // modification time and the previous version plus one (written back to the file when it is the
  // latter), so two saves in one clock tick still give two addresses. Any failure before the
  // rename leaves the earlier photograph and its version as they were.
  base::Status Save(std::string_view code, Reader& in);
  // Save from bytes in memory.
  base::Status Save(std::string_view code, std::string_view bytes);

  // Removes the article's photograph; one that does not exist is no error. Errors: the code
  // rule, "photos: removing %s: %w" (the path; the map is then left alone).
  base::Status Delete(std::string_view code);

  // Moves the photograph of from to to, replacing any photograph to had. Equal codes do nothing
  // (no check); a from without a file is no error and changes nothing. to's version is the larger
  // of the moved file's time and its own previous version plus one, so its address changes.
  // Errors: the code rule (from first), "photos: renaming %s to %s: %w" (from, to, cause).
  base::Status Rename(std::string_view from, std::string_view to);

 private:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  std::string PathOf(std::string_view code) const;
  std::optional<int64_t> VersionOfLocked(std::string_view code) const;  // commit_mu_ held
  // Sets code's version for its file at path, which has just been replaced (commit_mu_ held).
  base::Status PublishLocked(std::string_view code, const std::string& path);

  const std::string dir_;
  // Serialises the steps that change the folder and the map (see the top of this file). Never
  // taken by URL or Count, never held while a picture is decoded, encoded or written.
  std::mutex commit_mu_;
  mutable std::shared_mutex mu_;                         // guards version_ only
  std::map<std::string, int64_t, std::less<>> version_;  // code -> file time in ns since 1970
};

}  // namespace photos
