// Protection of the configuration's credential fields at rest. A Protector seals a value into a
// text that begins with kSealedPrefix and opens such a text again; the key never lies beside the
// document. On this platform the key is 32 random bytes in a file of mode 0600 (by default
// kSecretKeyFile in the base directory, outside the data folder), made on first sealing, and
// values are sealed with XChaCha20-Poly1305 as "sealed:v1:" and base64 of nonce and ciphertext.
// Another platform's key store implements the same interface beside it.
//
// Safe from any thread: the key is read once under a lock and then only read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/log.h"

namespace config {

// Every sealed text begins with it.
inline constexpr std::string_view kSealedPrefix = "sealed:";
// The key file's name in the base directory.
inline constexpr char kSecretKeyFile[] = "secret.key";

class Protector {
 public:
  virtual ~Protector() = default;
  // A sealed text of plain, different at every call.
  virtual base::Result<std::string> Seal(std::string_view plain) = 0;
  // The plain value of a text Seal gave.
  virtual base::Result<std::string> Open(std::string_view sealed) = 0;
};

// The key-file protector over the key at path. Open refuses a missing key file, one that does
// not hold exactly 32 bytes and a value sealed under another key, each "config: secret key %q:
// ..." naming the file, and a malformed sealed text "config: a sealed credential is malformed".
// Seal makes the key file when it does not exist (never replacing one that exists, however
// damaged) and refuses what Open refuses of the key. An existing key file that group or others
// may read is made the owner's only (0600) when the key is first read, which log, when given,
// warns of; "config: secret key %q: chmod: <reason>" when that fails.
std::unique_ptr<Protector> NewKeyFileProtector(std::string path, std::shared_ptr<base::Logger> log = nullptr);

}  // namespace config
