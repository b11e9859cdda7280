// The publisher's side of a signed document, for tests, fuzz targets and benchmarks: an Ed25519
// key pair and the signing of payloads into Signed documents, as the release tooling signs
// manifests. The lane itself never signs. Safe from any thread once made.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/release/release.h"

namespace release {

class Publisher {
 public:
  // A fresh random key pair.
  Publisher() {
    Init();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }
  // The key pair of a fixed seed: every byte of the seed is seed_byte.
  explicit Publisher(unsigned char seed_byte) {
    Init();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
  }

  const std::vector<uint8_t>& PublicKey() const { return public_key_; }
  // The 64 bytes of the payload's signature.
  std::string SignatureOf(std::string_view payload) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), secret_key_.data());
    return signature;
  }
  // The payload signed: both in standard base64.
  Signed Sign(std::string_view payload) const { return {Base64(payload), Base64(SignatureOf(payload))}; }

  // Standard base64 with padding, or its URL-safe alphabet.
  static std::string Base64(std::string_view bytes, bool url_safe = false) {
    const int variant = url_safe ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

 private:
  static void Init() {
    if (sodium_init() < 0) std::abort();
  }

  std::vector<uint8_t> public_key_ = std::vector<uint8_t>(crypto_sign_PUBLICKEYBYTES);
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace release
