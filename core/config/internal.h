// Readers and helpers of the config module that its own files and tests share; not for other
// modules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/config/gate.h"
#include "core/config/staff.h"
#include "core/policy/policy.h"

namespace config {
// A credential field of a document and its place in the JSON form ("lane.kkm.password").
struct NamedSecret {
  std::string field;
  Secret* secret;
};
// Every credential field of the document (json.cpp).
std::vector<NamedSecret> Secrets(Config& config);
}  // namespace config

namespace config::internal {

// Normalising (load.cpp): fills what is empty, assigns category bits, hashes plain PINs (a
// failure leaves that PIN and the later ones plain), issues badges and sign-in codes. True when
// anything changed. random serves the integration token.
bool Normalize(Config& config);
bool Normalize(Config& config, Random& random);

// Takes every credential of a document read from a persisted form as Secret::Stored does
// (json.cpp).
void TakeStored(Config& config);

// The configuration file's reading: the first JSON value of text, strictly with keys in any
// case, into an empty document, then its sealed credentials opened. plain tells whether any
// credential was written in plain form. Refuses the reader's and the protector's messages.
base::Result<Config> ReadFileDocument(std::string_view text, Protector* protector, bool& plain);

// libsodium initialised once; false when it could not be.
bool SodiumReady();

// The fields of a PIN hash text.
struct PINHash {
  uint32_t memory = 0;  // KiB
  uint32_t passes = 0;
  uint32_t parallelism = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> digest;
};
// Reads a hash text, refusing with the first problem: "config: a PIN hash needs 5 fields, got
// %d", "config: unknown PIN hash scheme %q", "config: a PIN hash has no version: %w",
// "config: unsupported argon2 version %d", "config: a PIN hash has no cost parameters: %w",
// "config: a PIN hash asks for unusable cost m=%d,t=%d,p=%d", "config: a PIN hash has an
// unreadable salt: %w", "config: a PIN hash is unreadable: %w", "config: a PIN hash has a
// %d-byte salt and %d-byte digest".
base::Result<PINHash> ParsePIN(std::string_view hash);
// Strict unpadded standard base64 of at most 1024 characters: "field is %d characters long",
// "illegal base64 data at input byte %d".
base::Result<std::vector<uint8_t>> DecodeField(std::string_view text);
// Unpadded standard base64.
std::string EncodeField(std::span<const uint8_t> bytes);

// "H:M" to minutes of the day: "time %q must look like HH:MM", "time %q has an hour outside
// 00–23", "time %q has a minute outside 00–59".
base::Result<int> ParseHHMM(std::string_view text);
// "sun" 0 to "sat" 6, trimmed, any case: "unknown weekday %q (mon, tue, wed, thu, fri, sat,
// sun)".
base::Result<int> ParseWeekday(std::string_view text);
// "YYYY-MM-DD", trimmed, an existing date, as 00:00 UTC: "date %q must look like YYYY-MM-DD".
base::Result<base::Time> ParseDate(std::string_view text);
// A marking type name, trimmed, any case: "unknown marking type %q (none, tobacco, beer,
// motor-oil, textile)".
base::Result<policy::MarkingType> ParseMarkingType(std::string_view text);
// Empty after trimming, or "#" and 3 or 6 hexadecimal digits: "%q — цвет пишется как #rrggbb".
base::Status ValidColour(std::string_view text);

}  // namespace config::internal
