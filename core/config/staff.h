// Staff credentials: PINs and their Argon2id hashes, sign-in codes, badge codes, the PIN that
// first-run setup hands out and the integration token.
//
// A PIN is 4 to 8 ASCII digits, stored only as a hash text of five "$"-separated fields with no
// leading "$": "argon2id", "v=19", "m=<KiB>,t=<passes>,p=<lanes>", salt and digest in unpadded
// standard base64. A hash made now is argon2id$v=19$m=65536,t=3,p=2$<22 chars>$<43 chars>, 96
// characters. Stored hashes verify with their own parameters within the accepted bounds
// (memory 8 to 1048576 KiB, 1 to 64 passes, parallelism 1 to 255 and at most 4 x processors + 4).
// At most two hash computations run at once in the process (each may take the hash's memory);
// a third waits for one of them to finish.
//
// Safe from any thread: nothing here keeps state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace config {

// A source of random bytes. The system's is the operating system's secure source; tests give
// their own.
class Random {
 public:
  virtual ~Random() = default;
  // Fills out entirely; on failure nothing in out may be used.
  virtual base::Status Fill(std::span<uint8_t> out) = 0;
};
// The secure random source of the system (libsodium's).
Random& SystemRandom();

// The sign-in code alphabet: no I, O, 0 or 1.
inline constexpr std::string_view kUIDAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Refuses "config: a PIN must be 4 to 8 digits, got %d characters" (the length in bytes) and
// "config: a PIN must contain digits only".
base::Status ValidatePINFormat(std::string_view pin);
// The hash text of pin with the current parameters and a fresh 16-byte salt. Refuses the format
// messages, "config: could not generate a salt: %w" and "config: hashing a PIN: %s".
base::Result<std::string> HashPIN(std::string_view pin);
base::Result<std::string> HashPIN(std::string_view pin, Random& random);
// True when pin hashes to hash's digest with hash's salt and parameters; false for an
// unreadable hash. The digests are compared in constant time.
bool VerifyPIN(std::string_view hash, std::string_view pin);
// True when the hash is unreadable or weaker than the current parameters (memory below 65536,
// passes below 3, parallelism below 2, digest shorter than 32 bytes).
bool NeedsRehash(std::string_view hash);
// The hash of a fixed PIN with the current parameters, one constant text: it is never empty and
// nothing can make it fail, so sign-in, which verifies against it when no member has the given
// code, always costs one whole hash computation.
const std::string& DummyHash();

// Six characters of kUIDAlphabet from six random bytes (the lowest five bits of each). Refuses
// "config: could not generate a staff id: %w".
base::Result<std::string> NewStaffUID();
base::Result<std::string> NewStaffUID(Random& random);
// Trimmed, upper case, with every blank, "-" and "_" inside dropped.
std::string NormalizeUID(std::string_view text);
// Exactly six bytes, each in kUIDAlphabet.
bool ValidUID(std::string_view text);

// A badge for a member created on this lane: "STAFF-" and 12 upper-case hexadecimal digits from
// the random source. Refuses "config: could not generate a badge: %w".
base::Result<std::string> NewStaffBarcode();
base::Result<std::string> NewStaffBarcode(Random& random);
// The badge of a member that came without one: "STAFF-" and the first 6 bytes of SHA-256(id)
// in upper-case hexadecimal, the same on every lane.
std::string DerivedStaffBarcode(std::string_view id);

// A four-digit PIN drawn uniformly, never four equal digits nor four consecutive ones in either
// direction (64 draws at most). Refuses "config: could not generate a PIN: %w" and, after 64
// rejected draws, "config: could not generate a PIN".
base::Result<std::string> NewPIN();
base::Result<std::string> NewPIN(Random& random);

// 24 random bytes in unpadded URL-safe base64 (32 characters); the source's error unchanged.
base::Result<std::string> NewToken();
base::Result<std::string> NewToken(Random& random);

}  // namespace config
