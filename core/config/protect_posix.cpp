/*
 * Seals and opens credential texts with a key that is read from its file once and then kept in
 * memory. Seal and Open both get the key from LoadKey, which holds the mutex while it tightens the
 * file's mode, reads the file and stores the key. Only Seal lets LoadKey create a missing file.
 * The sealed bytes are nonce, ciphertext and tag in that order, and Open takes them apart by the
 * same fixed sizes, so the two must change together.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/config/internal.h"
#include "core/config/protect.h"
#include "core/config/staff.h"

namespace config {
namespace {

// Follows kSealedPrefix and names the layout and cipher. Open refuses any other tag, so a changed
// layout needs a new tag while "v1:" stays readable for texts already stored.
constexpr std::string_view kVersion = "v1:";
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// The most of a key file read: a key of another size is still named by its size.
constexpr size_t kKeyFileLimit = 1024;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Binds a sealed text to its use: it opens as a configuration credential only.
constexpr std::string_view kAssociated = "lane configuration credential";

using Key = std::array<uint8_t, kKeyBytes>;

// The mutex covers loading only. Once set, key_ is not changed until destruction, so callers use
// the pointer from LoadKey without the lock, and the object must outlive their calls.
class KeyFileProtector : public Protector {
 public:
  KeyFileProtector(std::string path, std::shared_ptr<base::Logger> log)
      : path_(std::move(path)), log_(std::move(log)) {}
  ~KeyFileProtector() override {
    if (key_) sodium_memzero(key_->data(), key_->size());
  }

  base::Result<std::string> Seal(std::string_view plain) override {
    auto key = LoadKey(true);
    if (!key) return base::Fail(key.error());
    // One buffer holds the 24-byte nonce, the ciphertext and the 16-byte tag. For "abc" that is 43
    // bytes, or 58 base64 characters after the 10 of "sealed:v1:".
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    // A fresh nonce for each call; repeating one under the same key would break the cipher's
    // secrecy. It is stored in front because Open needs it.
    if (auto s = SystemRandom().Fill(std::span(bytes, kNonceBytes)); !s) {
      return base::Fail(base::Errorf("config: sealing a credential: %w", s.error()));
    }
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        bytes + kNonceBytes, &written, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
        reinterpret_cast<const uint8_t*>(kAssociated.data()), kAssociated.size(), nullptr, bytes, (*key)->data());
    out.resize(kNonceBytes + written);
    return std::string(kSealedPrefix) + std::string(kVersion) +
           internal::EncodeField(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  }

  base::Result<std::string> Open(std::string_view sealed) override {
    std::string_view body = sealed;
    std::optional<std::vector<uint8_t>> raw;
    if (body.starts_with(kSealedPrefix) && body.substr(kSealedPrefix.size()).starts_with(kVersion)) {
      body.remove_prefix(kSealedPrefix.size() + kVersion.size());
      if (auto decoded = DecodeBody(body)) raw = std::move(*decoded);
    }
    // Anything under 40 bytes cannot hold nonce and tag, and would make the size subtraction below
    // wrap around. Exactly 40 is a sealed empty value. This comes before LoadKey, so a malformed
    // text is refused without touching the key file.
    if (!raw || raw->size() < kNonceBytes + kTagBytes) {
      return base::Fail(base::Error::New("config: a sealed credential is malformed"));
    }
    auto key = LoadKey(false);
    if (!key) return base::Fail(key.error());
    if (!internal::SodiumReady()) return base::Fail(base::Error::New("config: libsodium could not be initialised"));
    std::string plain(raw->size() - kNonceBytes - kTagBytes, '\0');
    unsigned long long read = 0;
    // Fails when the tag does not match, so a wrong key and altered bytes give the same refusal,
    // and the contents of plain are not returned.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(plain.data()), &read, nullptr,
                                                   raw->data() + kNonceBytes, raw->size() - kNonceBytes,
                                                   reinterpret_cast<const uint8_t*>(kAssociated.data()),
                                                   kAssociated.size(), raw->data(), (*key)->data()) != 0) {
      return base::Fail(base::Errorf("config: secret key %q: a sealed credential does not open with this key", path_));
    }
    plain.resize(read);
    return plain;
  }

 private:
  // The field reader caps its input at 1024 characters; a sealed credential may be longer.
  static std::optional<std::vector<uint8_t>> DecodeBody(std::string_view text) {
    std::vector<uint8_t> out;
    // Since 1024 is a multiple of 4, a cut never splits a group: 1500 characters decode as 1024
    // and 476, giving 768 and 357 bytes. An empty text gives no bytes, which Open then refuses by
    // length.
    for (size_t at = 0; at < text.size(); at += 1024) {
      std::string_view part = text.substr(at, 1024);  // 1024 characters are 768 whole bytes
      auto decoded = internal::DecodeField(part);
      if (!decoded) return std::nullopt;
      out.insert(out.end(), decoded->begin(), decoded->end());
    }
    return out;
  }

  // The key, read once; made first when create is set and the file does not exist.
  base::Result<const Key*> LoadKey(bool create) {
    // Held through creation too, so threads sharing this object make at most one key. A failure
    // leaves key_ empty and the next call tries again.
    std::lock_guard lock(mu_);
    if (key_) return &*key_;
    // Runs before the read, so a key whose mode could not be corrected is not used.
    if (auto s = MakePrivate(); !s) return base::Fail(s.error());
    auto data = base::file::ReadWhole(path_, kKeyFileLimit);
    // Only a missing file leads to Create. One that is unreadable or of the wrong size is
    // reported, since a new key could not open what the old one sealed.
    if (!data && create && base::Is(data.error(), base::file::ErrNotExist())) {
      if (auto s = Create(); !s) return base::Fail(s.error());
      // Reads the file back instead of using the key just generated, because another process may
      // have linked its own first.
      data = base::file::ReadWhole(path_, kKeyFileLimit);
    }
    if (!data) return base::Fail(base::Errorf("config: secret key %q: %w", path_, data.error()));
    if (data->size() != kKeyBytes) {
      size_t size = data->size();
      sodium_memzero(data->data(), data->size());
      return base::Fail(base::Errorf("config: secret key %q: holds %d bytes, want %d", path_, size, kKeyBytes));
    }
    key_.emplace();
    std::memcpy(key_->data(), data->data(), kKeyBytes);
    sodium_memzero(data->data(), data->size());
    return &*key_;
  }

  // Takes the bits of group and others from an existing key file, warning of it; a missing one
  // is made private when it is made.
  base::Status MakePrivate() {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO. Checking and changing the mode
    // through one descriptor ensures both concern the same file.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Ok();  // reading the key names the reason
    struct stat st {};
    int err = 0;
    mode_t was = 0;
    if (::fstat(fd, &st) != 0) {
      err = errno;
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      // Nonzero whenever it is set, so it also marks that a change was tried. A file of mode 0644
      // has 044 in common with 077, becomes 0600 and is logged as "0644".
      was = st.st_mode & 07777;
      if (::fchmod(fd, 0600) != 0) err = errno;
    }
    ::close(fd);
    if (err != 0) return base::Fail(base::Errorf("config: secret key %q: chmod: %s", path_, base::SystemText(err)));
    if (was != 0 && log_) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(was));
      log_->Warn("the secret key file was readable by others; it is now the owner's only",
                 {base::Attr("path", path_), base::Attr("was", mode)});
    }
    return base::Ok();
  }

  // Writes a new key to a private temporary file and links it to the path, so that the path
  // never holds a partial key and a key made meanwhile by another process is kept.
  base::Status Create() {
    Key key{};
    if (auto s = SystemRandom().Fill(key); !s)
      return base::Fail(base::Errorf("config: secret key %q: %w", path_, s.error()));
    auto fail = [this](std::string_view op, const std::string& what, int err) {
      return base::Fail(base::Errorf("config: secret key %q: %s %s: %s", path_, op, what, base::SystemText(err)));
    };
    std::array<uint8_t, 8> tag{};
    if (auto s = SystemRandom().Fill(tag); !s)
      return base::Fail(base::Errorf("config: secret key %q: %w", path_, s.error()));
    // Eight random bytes become 11 characters. The temporary file lies in the key's own directory
    // because link cannot cross file systems.
    std::string temp = path_ + ".new-" + internal::EncodeField(tag);
    // Base64 may contain '/', which would be read as a directory separator. Only the part after
    // path_ is changed.
    std::replace(temp.begin() + static_cast<std::ptrdiff_t>(path_.size()), temp.end(), '/', '_');
    // O_EXCL refuses a name that already exists, so the key is written only to a file made by this
    // call.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open", temp, errno);
    bool ok = ::fchmod(fd, 0600) == 0;  // the umask may have taken bits away, never added any
    size_t done = 0;
    // A write may take only part of the key, so the loop goes on from done; an interrupted one is
    // repeated.
    while (ok && done < key.size()) {
      ssize_t n = ::write(fd, key.data() + done, key.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    int err = ok ? 0 : errno;
    // The bytes must reach the disk before the link gives them their final name, or a crash could
    // leave that name on an incomplete key.
    if (ok && ::fsync(fd) != 0) {
      ok = false;
      err = errno;
    }
    sodium_memzero(key.data(), key.size());
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      return fail("write", temp, err);
    }
    // link fails if the path exists, where rename would replace it. EEXIST means another key got
    // there first and counts as success. errno is saved before unlink can overwrite it.
    int linked = ::link(temp.c_str(), path_.c_str());
    err = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && err != EEXIST) return fail("link", path_, err);
    std::string dir = base::file::DirOf(path_);
    // Flushes the directory so that the new name survives a crash. This is best effort: its
    // failure does not fail Create.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return base::Ok();
  }

  const std::string path_;
  const std::shared_ptr<base::Logger> log_;
  std::mutex mu_;
  std::optional<Key> key_;
};

}  // namespace

std::unique_ptr<Protector> NewKeyFileProtector(std::string path, std::shared_ptr<base::Logger> log) {
  return std::make_unique<KeyFileProtector>(std::move(path), std::move(log));
}

}  // namespace config
