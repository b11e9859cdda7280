/*
 * Decides whether a signed document is genuine and turns key text into key bytes. Payload,
 * signature and key text all pass through the one strict DecodeBase64. VerifiedPayload checks the
 * key size, decodes both texts, checks the signature size and only then asks libsodium; Verify
 * repeats that outcome without the bytes. KeyOrNone turns a refused key into an empty one, which
 * VerifiedPayload rejects at its first check.
 */
#include <sodium.h>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/release/release.h"

namespace release {

// The header states these sizes as plain numbers; a mismatch with libsodium stops the build here.
static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);

namespace {

void InitSodium() {
  // Picks the fastest implementations for this processor; safe to call from any thread.
  [[maybe_unused]] static const int ready = sodium_init();
}

// Strict standard base64 with padding (libsodium's decoder: no white space, no URL-safe letters,
// unused bits zero): "illegal base64 data at input byte %d".
base::Result<std::string> DecodeBase64(std::string_view text) {
  // Four letters carry three bytes, and the extra 3 covers a partial group: 88 letters get 69
  // bytes of room for a 64-byte signature.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                             nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // With an end pointer the decoder stops quietly at the first letter it does not know.
  size_t stopped = end == nullptr ? 0 : static_cast<size_t>(end - text.data());
  // Both tests are needed: "ab$d" stops at 2, short of its end, while "YWI" without its "=" is
  // read to its end at 3 and fails only by rc.
  if (rc != 0 || stopped != text.size()) {
    return base::Fail(base::Errorf("illegal base64 data at input byte %d", stopped));
  }
  out.resize(length);
  return out;
}

}  // namespace

const base::Error& ErrSignature() {
  // One shared object, so base::Is can match against it, while the SignatureError detail serves
  // base::As.
  static const base::Error err =
      base::Error::WithDetail("release: this file was not signed by the publisher of this program", SignatureError{});
  return err;
}

base::Result<std::string> VerifiedPayload(const Signed& document, std::span<const uint8_t> key) {
  if (key.size() != kPublicKeySize) {
    return base::Fail(base::Error::New("release: no signing key is compiled into this build"));
  }
  base::Result<std::string> payload = DecodeBase64(document.payload);
  if (!payload) return base::Fail(base::Errorf("release: the payload is not readable: %w", payload.error()));
  base::Result<std::string> signature = DecodeBase64(document.signature);
  if (!signature) return base::Fail(base::Errorf("release: the signature is not readable: %w", signature.error()));
  // The verify call takes no signature length and reads 64 bytes, so a shorter one must be turned
  // away first.
  if (signature->size() != kSignatureSize) {
    return base::Fail(
        base::Errorf("release: the signature is %d bytes, expected %d", signature->size(), kSignatureSize));
  }
  InitSodium();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(payload->data()), payload->size(),
                                  key.data()) != 0) {
    return base::Fail(ErrSignature());
  }
  // These are the very bytes that were verified, so callers need not decode the document again.
  return payload;
}

base::Status Verify(const Signed& document, std::span<const uint8_t> key) {
  if (base::Result<std::string> payload = VerifiedPayload(document, key); !payload) {
    return base::Fail(std::move(payload).error());
  }
  return base::Ok();
}

base::Result<std::vector<uint8_t>> ParseKey(std::string_view text) {
  // Trimmed first because the decoder refuses white space, such as a line end after the key.
  base::Result<std::string> bytes = DecodeBase64(base::TrimSpace(text));
  if (!bytes) return base::Fail(base::Errorf("release: the key is not base64: %w", bytes.error()));
  if (bytes->size() != kPublicKeySize) {
    return base::Fail(base::Errorf("release: a public key is %d bytes, got %d", kPublicKeySize, bytes->size()));
  }
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

std::vector<uint8_t> KeyOrNone(std::string_view text) {
  if (text.empty()) return {};
  base::Result<std::vector<uint8_t>> key = ParseKey(text);
  return key ? std::move(*key) : std::vector<uint8_t>{};
}

}  // namespace release
