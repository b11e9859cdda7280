// The records that describe a build of the lane program and a published release of it, the
// version rules, and the check that a release document was signed by the program's publisher.
// The update checker trusts a release only when its manifest verifies against the public key
// compiled into this build (UpdateKey); the process prints and reports this build's record
// (ThisBuild). Errors begin "release: ".
// Safe from any thread: plain values and functions without shared state.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"

namespace release {

// One build of the lane program.
struct Build {
  std::string version{};  // "2.7.2"; a suffix ("2.7.2-rc1", "2.7.2+dirty") marks a build that is no release
  std::string commit{};   // short revision id of the source; may be empty
  std::string date{};     // build time, RFC 3339 in UTC
  std::string os{};       // the platform's names: "linux", "windows"; "amd64", "arm64"
  std::string arch{};

  // The version, then " (", the commit and ")" when the commit is not empty: "2.7.2 (c242522)".
  std::string String() const;
  // True for a plain release version ("2.7.2", "v2.7.2"); false for "2.7.2-rc1", "2.7.2+dirty",
  // "dev" and an empty one. Only a released build looks for updates.
  bool Released() const;

  bool operator==(const Build&) const = default;
};

// This build's record: version, commit and date as the build settings stamped them, the
// operating system and processor architecture the program was compiled for.
const Build& ThisBuild();

// A release version, ordered by major, then minor, then patch: a version is newer than another
// when it compares greater (1.10.0 > 1.9.9).
struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;

  std::string String() const;  // "1.4.2"
  auto operator<=>(const Version&) const = default;
};

// Reads "1.4.2": surrounding white space trimmed, one leading "v" dropped, the text cut at its
// first "-" or "+", then exactly three parts of decimal digits (leading zeros read as nothing),
// each within the signed 64-bit range. Otherwise "release: %q is not a version like 1.4.2" with
// the text as it stood after trimming and cutting.
base::Result<Version> ParseVersion(std::string_view text);

// A signed document: payload and signature in standard base64 with padding.
struct Signed {
  std::string payload{};    // the document's bytes
  std::string signature{};  // the Ed25519 signature of those bytes, 64 bytes

  bool operator==(const Signed&) const = default;
};

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

// The type of the error a signature that does not verify gives; callers recognise it with
// base::As<SignatureError>.
struct SignatureError {};
// "release: this file was not signed by the publisher of this program", carrying SignatureError.
const base::Error& ErrSignature();

// The payload's bytes once its signature verifies against key (pure Ed25519, RFC 8032), checked
// in this order: key of 32 bytes, else "release: no signing key is compiled into this build";
// payload and signature readable as standard base64 ("release: the payload is not readable: %w",
// "release: the signature is not readable: %w"); a signature of 64 bytes, else "release: the
// signature is %d bytes, expected %d"; then ErrSignature() when it does not verify.
base::Result<std::string> VerifiedPayload(const Signed& document, std::span<const uint8_t> key);
// VerifiedPayload without the bytes.
base::Status Verify(const Signed& document, std::span<const uint8_t> key);
// VerifiedPayload, then the payload read as JSON into destination, unknown keys ignored and keys
// matched without regard to letter case; a reading error ("json: ...") is returned unchanged and
// leaves destination as it was.
template <typename T>
base::Status Verify(const Signed& document, std::span<const uint8_t> key, T& destination) {
  base::Result<std::string> payload = VerifiedPayload(document, key);
  if (!payload) return base::Fail(std::move(payload).error());
  return base::DecodeJSON(*payload, base::DecodeMode::kLenient, destination);
}

// The 32 bytes of a public key written as standard base64 (surrounding white space trimmed):
// "release: the key is not base64: %w", "release: a public key is %d bytes, got %d".
base::Result<std::vector<uint8_t>> ParseKey(std::string_view text);
// ParseKey's bytes, or none (empty) when text is empty or ParseKey refuses it.
std::vector<uint8_t> KeyOrNone(std::string_view text);
// The update public key compiled into this build (the build setting LANE_UPDATE_PUBLIC_KEY),
// empty when it has none or its text is not a key: every manifest is then refused.
const std::vector<uint8_t>& UpdateKey();

// One downloadable file of a release.
struct Artifact {
  std::string os{};  // the platform it is for, named as in Build
  std::string arch{};
  std::string name{};    // the file name it is stored under once downloaded
  std::string url{};     // absolute, or relative to the manifest's address
  int64_t size = 0;      // its length in bytes; 0: not stated
  std::string sha256{};  // its SHA-256 digest in hexadecimal (either case)

  bool operator==(const Artifact&) const = default;
};

// The payload of a signed release manifest.
struct Manifest {
  std::string version{};
  std::string released{};  // when it was published: shown, never interpreted
  std::string notes{};
  std::vector<Artifact> files{};   // the lane program, one per platform
  std::vector<Artifact> server{};  // the shop server program's files, never read by the lane
  std::string minimum{};           // the lowest installed version this release may be installed from

  bool operator==(const Manifest&) const = default;
};

// The JSON forms. Build: version, commit, date, os, arch, all always present. Artifact: os, arch,
// name, url, size, sha256. Manifest: version, released, notes (left out when empty), files,
// server and minimum (left out when empty). Signed: payload, signature.
base::json::value BuildJSON(const Build& build);
base::json::value ArtifactJSON(const Artifact& artifact);
base::json::value ManifestJSON(const Manifest& manifest);
base::json::value SignedJSON(const Signed& document);

// Read the JSON forms; an absent key or null leaves a field as it was, a failed read leaves out
// unchanged. Errors begin "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Build& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Artifact& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Manifest& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Signed& out);

}  // namespace release
