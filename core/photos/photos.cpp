#include "core/photos/photos.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/photos/files.h"
#include "core/photos/picture.h"

namespace photos {

namespace {

constexpr size_t kMaxCodeBytes = 64;
constexpr std::string_view kExtension = ".jpg";

bool CodeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

base::Status CheckCode(std::string_view code) {
  if (code.empty()) return base::Fail(base::Error::New("photos: no article code given"));
  if (code.size() > kMaxCodeBytes) return base::Fail(base::Error::New("photos: article code is too long"));
  if (!std::all_of(code.begin(), code.end(), CodeByte)) {
    return base::Fail(base::Errorf("photos: article code %q may only contain letters, digits, - and _", code));
  }
  return base::Ok();
}

}  // namespace

base::Result<size_t> BytesReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, bytes_.size());
  if (n > 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

base::Result<std::shared_ptr<Store>> Store::Open(const std::string& dir) {
  if (auto made = base::file::MakeDirs(dir, 0755); !made) {
    return base::Fail(base::Errorf("photos: creating %s: %w", dir, made.error()));
  }
  std::shared_ptr<Store> store(new Store(dir));
  if (auto scanned = store->Rescan(); !scanned) return base::Fail(scanned.error());
  return store;
}

base::Status Store::Rescan() {
  std::lock_guard commit(commit_mu_);
  auto entries = ListFiles(dir_);
  if (!entries) return base::Fail(base::Errorf("photos: reading %s: %w", dir_, entries.error()));
  std::map<std::string, int64_t, std::less<>> found;
  for (FolderEntry& e : *entries) {
    if (!e.name.ends_with(kExtension)) continue;
    e.name.resize(e.name.size() - kExtension.size());
    found[std::move(e.name)] = e.modified;
  }
  std::unique_lock lock(mu_);
  version_.swap(found);
  return base::Ok();
}

std::string Store::URL(std::string_view code) const {
  std::shared_lock lock(mu_);
  auto it = version_.find(code);
  if (it == version_.end()) return "";
  return base::Sprintf("/photos/%s.jpg?v=%d", code, it->second);
}

size_t Store::Count() const {
  std::shared_lock lock(mu_);
  return version_.size();
}

std::string Store::PathOf(std::string_view code) const { return dir_ + "/" + std::string(code) + ".jpg"; }

std::optional<int64_t> Store::VersionOfLocked(std::string_view code) const {
  // Every writer of the map holds commit_mu_, which the caller holds: no lock needed to read.
  auto it = version_.find(code);
  if (it == version_.end()) return std::nullopt;
  return it->second;
}

base::Status Store::PublishLocked(std::string_view code, const std::string& path) {
  std::optional<int64_t> previous = VersionOfLocked(code);
  auto modified = ModifiedAt(path);
  int64_t version = previous ? *previous + 1 : 0;
  base::Status st = base::Ok();
  if (!modified) {
    st = base::Fail(base::Errorf("photos: stat %s: %w", path, modified.error()));
  } else if (previous && *modified <= *previous) {
    // Two writes within one tick of the file system's clock, or a clock set back: the file
    // takes the next version, so its address changes and a rescan reads the same number.
    if (auto set = SetModifiedAt(path, version); !set) {
      st = base::Fail(base::Errorf("photos: setting the time of %s: %w", path, set.error()));
    }
  } else {
    version = *modified;
  }
  // Even after a failure the file at path is the new one, so the address must change with it.
  std::unique_lock lock(mu_);
  version_[std::string(code)] = version;
  return st;
}

base::Error ErrUploadTooLarge() {
  return base::Errorf("photos: the image is larger than %d MB", kMaxUploadBytes / (1024 * 1024));
}

base::Status Store::Save(std::string_view code, Reader& in) {
  if (auto checked = CheckCode(code); !checked) return checked;
  // Room for the largest upload and one byte more, which tells an upload that is too large from
  // one that fits exactly. It is only reserved: the system backs the pages that are written.
  std::string bytes;
  bytes.reserve(kMaxUploadBytes + 1);
  while (bytes.size() <= kMaxUploadBytes) {
    const size_t have = bytes.size(), room = kMaxUploadBytes + 1 - have;
    base::Result<size_t> n = 0;
    bytes.resize_and_overwrite(have + room, [&](char* data, size_t) {
      n = in.Read(data + have, room);
      return have + (n ? std::min(*n, room) : 0);
    });
    if (!n) return base::Fail(base::Errorf("photos: reading the upload: %w", n.error()));
    if (*n == 0) break;
  }
  return Save(code, std::string_view(bytes));
}

base::Status Store::Save(std::string_view code, std::string_view bytes) {
  if (auto checked = CheckCode(code); !checked) return checked;
  if (bytes.size() > kMaxUploadBytes) {
    return base::Fail(ErrUploadTooLarge());
  }
  if (bytes.empty()) return base::Fail(base::Error::New("photos: the upload is empty"));
  auto picture = DecodeFitted(bytes);
  if (!picture) return base::Fail(picture.error());
  auto jpeg = EncodeJPEG(*picture);
  if (!jpeg) return base::Fail(jpeg.error());

  // A temporary file of this save's own, so that two saves of one article never write into one.
  const std::string final_path = PathOf(code), prefix = final_path + ".";
  auto written = base::file::WriteUnique(prefix, ".tmp", *jpeg, 0644);
  if (!written) return base::Fail(base::Errorf("photos: writing %sXXXXXX.tmp: %w", prefix, written.error()));
  const std::string& temporary = *written;
  base::Status published = base::Ok();
  {
    std::lock_guard commit(commit_mu_);
    if (auto moved = MoveFile(temporary, final_path); !moved) {
      RemoveFile(temporary);  // its name is this save's own: nobody else would ever clear it
      return base::Fail(base::Errorf("photos: replacing %s: %w", final_path, moved.error()));
    }
    published = PublishLocked(code, final_path);
  }
  SyncFolder(dir_);
  return published;
}

base::Status Store::Delete(std::string_view code) {
  if (auto checked = CheckCode(code); !checked) return checked;
  std::string path = PathOf(code);
  std::lock_guard commit(commit_mu_);
  if (auto removed = RemoveFile(path); !removed && !base::Is(removed.error(), base::file::ErrNotExist())) {
    return base::Fail(base::Errorf("photos: removing %s: %w", path, removed.error()));
  }
  std::unique_lock lock(mu_);
  if (auto it = version_.find(code); it != version_.end()) version_.erase(it);
  return base::Ok();
}

base::Status Store::Rename(std::string_view from, std::string_view to) {
  if (from == to) return base::Ok();
  if (auto checked = CheckCode(from); !checked) return checked;
  if (auto checked = CheckCode(to); !checked) return checked;
  std::string to_path = PathOf(to);
  std::lock_guard commit(commit_mu_);
  if (auto moved = MoveFile(PathOf(from), to_path); !moved) {
    if (base::Is(moved.error(), base::file::ErrNotExist())) return base::Ok();
    return base::Fail(base::Errorf("photos: renaming %s to %s: %w", from, to, moved.error()));
  }
  {
    std::unique_lock lock(mu_);
    if (auto it = version_.find(from); it != version_.end()) version_.erase(it);
  }
  // The moved file keeps its time, which becomes to's version unless to already had that one
  // or a later one; then to takes its own next version, so its address still changes.
  return PublishLocked(to, to_path);
}

}  // namespace photos
