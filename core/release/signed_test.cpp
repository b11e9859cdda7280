/*
 * Exercises signature checking and key parsing with key pairs made afresh by Publisher, so keys
 * and signatures differ from run to run and expected values are computed from them. The first test
 * runs a table of documents through VerifiedPayload and Verify and compares exact messages, which
 * also fixes the order of the checks. The second decodes signed manifests and watches that a
 * refusal leaves the destination alone. The last covers ParseKey together with KeyOrNone, and
 * carries the resulting empty key on into Verify.
 */
#include <gtest/gtest.h>

#include "core/release/publisher.h"
#include "core/release/release.h"

namespace release {
namespace {

std::string Base64(std::string_view bytes) { return Publisher::Base64(bytes); }

// Signed as plain bytes here; the tests that use it do not read it as JSON.
constexpr std::string_view kManifest =
    R"({"version":"2.8.0","released":"2026-10-01","notes":"Быстрее","files":[)"
    R"({"os":"linux","arch":"amd64","name":"lane","url":"lane-2.8.0","size":1048576,"sha256":"ABCDEF"}],)"
    R"("minimum":"2.0.0"})";

TEST(Verify, ChecksInOrder) {
  Publisher publisher;
  const Signed good = publisher.Sign(kManifest);
  std::string changed(kManifest);
  // Flipping the lowest bit changes the byte but keeps the length, so the altered payload still
  // decodes and only the signature check can refuse it.
  changed[changed.size() / 2] ^= 1;
  Signed changed_payload{Base64(changed), good.signature};
  // A signature whose standard base64 holds "+" or "/", written URL-safe ("-", "_").
  Signed url_safe;
  // Each round adds one more trailing space, which gives a different payload and so a different
  // signature. A signature without "+" or "/" reads the same in both alphabets and would verify
  // instead of failing.
  for (int i = 0; i < 1000 && url_safe.payload.empty(); ++i) {
    std::string payload = std::string(kManifest) + std::string(i, ' ');
    Signed s = publisher.Sign(payload);
    if (s.signature.find_first_of("+/") != std::string::npos) {
      // Ed25519 signing is deterministic, so signing the payload again yields the same bytes that
      // s holds.
      url_safe = {s.payload, Publisher::Base64(publisher.SignatureOf(payload), /*url_safe=*/true)};
    }
  }
  ASSERT_FALSE(url_safe.payload.empty());
  // The strict decoder stops at the first letter outside its alphabet, so this index is the byte
  // number expected in the message.
  const size_t url_safe_at = url_safe.signature.find_first_of("-_");
  Publisher other;

  struct Case {
    const char* name;
    Signed document;
    std::vector<uint8_t> key;
    std::string error;  // empty: verifies
  };
  // The pair of "%%%" texts is unreadable, yet the missing key must be reported, which proves that
  // the key is checked first. "ab" encodes to "YWI=", and its first three letters fail at byte 3,
  // the end of the text. The line break inserted after eight letters fails at byte 8. An empty
  // signature is readable base64 of 0 bytes, so it fails by size rather than as unreadable.
  const Case cases[] = {
      {"signed by the publisher", good, publisher.PublicKey(), ""},
      {"an empty payload signed", publisher.Sign(""), publisher.PublicKey(), ""},
      {"one payload byte changed after signing", changed_payload, publisher.PublicKey(),
       "release: this file was not signed by the publisher of this program"},
      {"signed by another key", good, other.PublicKey(),
       "release: this file was not signed by the publisher of this program"},
      {"no key", good, {}, "release: no signing key is compiled into this build"},
      {"a key of 31 bytes", good, std::vector<uint8_t>(publisher.PublicKey().begin(), publisher.PublicKey().end() - 1),
       "release: no signing key is compiled into this build"},
      {"no key comes before an unreadable payload",
       {"%%%", "%%%"},
       {},
       "release: no signing key is compiled into this build"},
      {"payload not base64",
       {"ab$d", good.signature},
       publisher.PublicKey(),
       "release: the payload is not readable: illegal base64 data at input byte 2"},
      {"payload without its padding",
       {Base64("ab").substr(0, 3), good.signature},
       publisher.PublicKey(),
       "release: the payload is not readable: illegal base64 data at input byte 3"},
      {"payload with a line break",
       {good.payload.substr(0, 8) + "\n" + good.payload.substr(8), good.signature},
       publisher.PublicKey(),
       "release: the payload is not readable: illegal base64 data at input byte 8"},
      {"a URL-safe signature", url_safe, publisher.PublicKey(),
       "release: the signature is not readable: illegal base64 data at input byte " + std::to_string(url_safe_at)},
      {"a signature of 63 bytes",
       {good.payload, Base64(publisher.SignatureOf(kManifest).substr(0, 63))},
       publisher.PublicKey(),
       "release: the signature is 63 bytes, expected 64"},
      {"a signature of 65 bytes",
       {good.payload, Base64(publisher.SignatureOf(kManifest) + "x")},
       publisher.PublicKey(),
       "release: the signature is 65 bytes, expected 64"},
      {"an empty signature",
       {good.payload, ""},
       publisher.PublicKey(),
       "release: the signature is 0 bytes, expected 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> payload = VerifiedPayload(c.document, c.key);
    // Both entry points run on every case so that their messages cannot drift apart.
    base::Status status = Verify(c.document, c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(payload) << payload.error().Message();
      EXPECT_TRUE(status);
      // Encoding the returned bytes again must give the document's own text, so nothing was lost
      // or added.
      EXPECT_EQ(Base64(*payload), c.document.payload);
      continue;
    }
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().Message(), c.error);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), c.error);
    const bool signature_fault = c.error == ErrSignature().Message();
    // Callers tell a forged file from an unreadable one by the error's type.
    EXPECT_EQ(base::As<SignatureError>(status.error()) != nullptr, signature_fault);
    // The shared error must be recognised by identity as well as by type, and neither may match
    // the other refusals.
    EXPECT_EQ(base::Is(status.error(), ErrSignature()), signature_fault);
  }
}

TEST(Verify, DecodesTheManifestIgnoringUnknownKeys) {
  Publisher publisher;
  // The capital in "Version" tests matching without regard to case; "channel" and the file's
  // "mode" are unknown keys at two depths. Notes and minimum are absent and must stay empty.
  const std::string text =
      R"({"Version":"2.8.0","released":"2026-10-01","channel":"stable","files":[)"
      R"({"os":"linux","arch":"amd64","name":"lane","url":"lane-2.8.0","size":1048576,"sha256":"abcdef","mode":7}],)"
      R"("server":[{"os":"linux","arch":"arm64","name":"server","url":"s","size":0,"sha256":"00"}]})";
  Manifest manifest;
  ASSERT_TRUE(Verify(publisher.Sign(text), publisher.PublicKey(), manifest));
  EXPECT_EQ(manifest, (Manifest{.version = "2.8.0",
                                .released = "2026-10-01",
                                .files = {{"linux", "amd64", "lane", "lane-2.8.0", 1048576, "abcdef"}},
                                .server = {{"linux", "arm64", "server", "s", 0, "00"}}}));

  // A payload that verifies but does not read: the reader's error unchanged, the manifest kept.
  const Manifest before = manifest;
  // The version is valid and comes before the bad size, so a reader that wrote straight into the
  // manifest would leave "3.0.0" behind; the comparison with before would catch it.
  base::Status bad_size =
      Verify(publisher.Sign(R"({"version":"3.0.0","files":[{"size":"big"}]})"), publisher.PublicKey(), manifest);
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error().Message(), "json: cannot unmarshal string into field files[0].size of type int64");
  base::Status not_json = Verify(publisher.Sign("not json"), publisher.PublicKey(), manifest);
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().Message().starts_with("json: ")) << not_json.error().Message();
  EXPECT_EQ(manifest, before);

  // The signature is checked before anything is read.
  Signed forged = publisher.Sign(text);
  // Readable JSON under the signature of another text: had it been decoded before the check, the
  // version would have become 9.9.9.
  forged.payload = Base64(R"({"version":"9.9.9"})");
  base::Status refused = Verify(forged, publisher.PublicKey(), manifest);
  ASSERT_FALSE(refused);
  EXPECT_NE(base::As<SignatureError>(refused.error()), nullptr);
  EXPECT_EQ(manifest, before);
}

TEST(ParseKey, Cases) {
  Publisher publisher;
  // A view into the publisher's own key vector, so publisher must outlive it.
  const std::string_view key_bytes(reinterpret_cast<const char*>(publisher.PublicKey().data()),
                                   publisher.PublicKey().size());
  const std::string text = Base64(key_bytes);
  // Ten groups of 3 bytes give 40 letters, and the last 2 bytes give three letters and one "=",
  // which the case without padding cuts off.
  ASSERT_EQ(text.size(), 44u);
  std::string url_safe = Publisher::Base64(key_bytes, /*url_safe=*/true);
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: the publisher's key
  };
  // Keys of 31, 32 and 33 bytes all encode to 44 letters, so only the decoded size tells them
  // apart. "not a key!" stops at its first inner space, index 3, since trimming removes only the
  // outer ones.
  const Case cases[] = {
      {"the key", text, ""},
      {"white space around it", " \t" + text + "\r\n", ""},
      {"31 bytes", Base64(key_bytes.substr(0, 31)), "release: a public key is 32 bytes, got 31"},
      {"33 bytes", Base64(std::string(key_bytes) + "x"), "release: a public key is 32 bytes, got 33"},
      {"empty", "", "release: a public key is 32 bytes, got 0"},
      {"not base64", "not a key!", "release: the key is not base64: illegal base64 data at input byte 3"},
      {"without padding", text.substr(0, 43), "release: the key is not base64: illegal base64 data at input byte 43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<uint8_t>> key = ParseKey(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << key.error().Message();
      EXPECT_EQ(*key, publisher.PublicKey());
      EXPECT_EQ(KeyOrNone(c.text), publisher.PublicKey());
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Message(), c.error);
      // A build whose key text is no key refuses every manifest as having none.
      EXPECT_TRUE(KeyOrNone(c.text).empty());
      // Follows a bad key text to its end: the empty key is refused before the otherwise good
      // signature is looked at.
      base::Status status = Verify(publisher.Sign(kManifest), KeyOrNone(c.text));
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), "release: no signing key is compiled into this build");
    }
  }
  // The key is random and may hold neither "+" nor "/"; both texts are then the same valid key,
  // and there is nothing to refuse.
  if (url_safe != text) {
    EXPECT_TRUE(KeyOrNone(url_safe).empty());
  }
}

}  // namespace
}  // namespace release
