// Signed release documents and their manifests. The first byte chooses what the rest is:
// even, a payload that the fuzz publisher signs, which must verify and then either read as a
// manifest that writes back to the same manifest or fail with the reader's own error; odd, a
// signed document's JSON from outside, which verifies only when libsodium itself agrees.
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/release/release.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

// The fuzz publisher's key pair, from a fixed seed so that saved inputs stay signed.
struct Publisher {
  std::vector<uint8_t> public_key = std::vector<uint8_t>(crypto_sign_PUBLICKEYBYTES);
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  Publisher() {
    Check(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }
};

std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Publisher publisher;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] % 2 == 0) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), publisher.secret_key.data());
    release::Signed document{Base64(rest), Base64(signature)};
    release::Manifest manifest;
    base::Status status = release::Verify(document, publisher.public_key, manifest);
    if (status) {
      release::Manifest again;
      Check(base::DecodeJSON(base::MustEncodeJSON(release::ManifestJSON(manifest)), base::DecodeMode::kStrict, again)
                .has_value());
      Check(again == manifest);
    } else {
      Check(status.error().Message().starts_with("json: "));
      Check(manifest == release::Manifest{});
    }
    if (!rest.empty()) {
      std::string changed(rest);
      changed[changed.size() / 2] ^= 0x20;
      base::Status forged = release::Verify(release::Signed{Base64(changed), document.signature}, publisher.public_key);
      Check(!forged && base::As<release::SignatureError>(forged.error()) != nullptr);
    }
    return 0;
  }

  release::Signed document;
  if (!base::DecodeJSON(rest, base::DecodeMode::kLenient, document)) return 0;
  base::Status no_key = release::Verify(document, {});
  Check(!no_key && no_key.error().Message() == "release: no signing key is compiled into this build");
  base::Result<std::string> payload = release::VerifiedPayload(document, publisher.public_key);
  if (payload) {
    std::string signature(crypto_sign_BYTES, '\0');
    Check(sodium_base642bin(reinterpret_cast<unsigned char*>(signature.data()), signature.size(),
                            document.signature.data(), document.signature.size(), nullptr, nullptr, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) == 0);
    Check(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                      reinterpret_cast<const unsigned char*>(payload->data()), payload->size(),
                                      publisher.public_key.data()) == 0);
    release::Manifest manifest;
    base::Status status = release::Verify(document, publisher.public_key, manifest);
    Check(status.has_value() || status.error().Message().starts_with("json: "));
  } else {
    Check(payload.error().Message().starts_with("release: "));
  }
  return 0;
}
