// Signed release documents and their manifests. The first byte chooses what the rest is:
// even, a payload that the fuzz publisher signs, which must verify and then either read as a
// manifest that writes back to the same manifest or fail with the reader's own error; odd, a
// signed document's JSON from outside, which verifies only when libsodium itself agrees.
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/release/publisher.h"
#include "core/release/release.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fixed seed, so that saved inputs stay signed.
  static const release::Publisher publisher(7);
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] % 2 == 0) {
    const release::Signed document = publisher.Sign(rest);
    release::Manifest manifest;
    base::Status status = release::Verify(document, publisher.PublicKey(), manifest);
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
      base::Status forged = release::Verify(release::Signed{release::Publisher::Base64(changed), document.signature},
                                            publisher.PublicKey());
      Check(!forged && base::As<release::SignatureError>(forged.error()) != nullptr);
    }
    return 0;
  }

  release::Signed document;
  if (!base::DecodeJSON(rest, base::DecodeMode::kLenient, document)) return 0;
  base::Status no_key = release::Verify(document, {});
  Check(!no_key && no_key.error().Message() == "release: no signing key is compiled into this build");
  base::Result<std::string> payload = release::VerifiedPayload(document, publisher.PublicKey());
  if (payload) {
    std::string signature(crypto_sign_BYTES, '\0');
    Check(sodium_base642bin(reinterpret_cast<unsigned char*>(signature.data()), signature.size(),
                            document.signature.data(), document.signature.size(), nullptr, nullptr, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) == 0);
    Check(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                      reinterpret_cast<const unsigned char*>(payload->data()), payload->size(),
                                      publisher.PublicKey().data()) == 0);
    release::Manifest manifest;
    base::Status status = release::Verify(document, publisher.PublicKey(), manifest);
    Check(status.has_value() || status.error().Message().starts_with("json: "));
  } else {
    Check(payload.error().Message().starts_with("release: "));
  }
  return 0;
}
