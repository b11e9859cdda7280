// The secure random source and what is drawn from it: sign-in codes, badges, PINs and tokens.
#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/config/internal.h"
#include "core/config/staff.h"

namespace config {
namespace {

class SodiumRandom : public Random {
 public:
  base::Status Fill(std::span<uint8_t> out) override {
    // Refuses instead of drawing while libsodium is not initialised, so callers get an error and
    // never unfilled bytes taken for random ones.
    if (!internal::SodiumReady()) return base::Fail(base::Error::New("libsodium could not be initialised"));
    randombytes_buf(out.data(), out.size());
    return base::Ok();
  }
};

}  // namespace

Random& SystemRandom() {
  static SodiumRandom random;
  return random;
}

namespace internal {

bool SodiumReady() {
  // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure. The static
  // makes the first caller run it and the others wait for that result, which then stays for the
  // whole process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace internal

base::Result<std::string> NewStaffUID() { return NewStaffUID(SystemRandom()); }

base::Result<std::string> NewStaffUID(Random& random) {
  std::array<uint8_t, 6> bytes{};
  if (auto s = random.Fill(bytes); !s) {
    return base::Fail(base::Errorf("config: could not generate a staff id: %w", s.error()));
  }
  std::string uid;
  // The low five bits pick the character. 256 is a multiple of 32, so the 32 positions are equally
  // likely; an alphabet of another length would need another draw.
  for (uint8_t b : bytes) uid.push_back(kUIDAlphabet[b & 31]);
  return uid;
}

// Brings a typed code to the stored shape: " ab-1 2_c" becomes "AB12C". It walks whole runes so
// that a multi-byte space is dropped entirely. Length and alphabet are not checked here; that is
// ValidUID's part.
std::string NormalizeUID(std::string_view text) {
  std::string upper = base::ToUpper(base::TrimSpace(text));
  std::string out;
  for (size_t i = 0; i < upper.size();) {
    base::DecodedRune r = base::DecodeRune(upper, i);
    if (r.rune != U'-' && r.rune != U'_' && !base::IsSpace(r.rune)) out.append(upper, i, r.size);
    i += r.size;
  }
  return out;
}

bool ValidUID(std::string_view text) {
  return text.size() == 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return kUIDAlphabet.find(c) != std::string_view::npos; });
}

namespace {
std::string UpperHex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}
}  // namespace

base::Result<std::string> NewStaffBarcode() { return NewStaffBarcode(SystemRandom()); }

base::Result<std::string> NewStaffBarcode(Random& random) {
  std::array<uint8_t, 6> bytes{};
  if (auto s = random.Fill(bytes); !s)
    return base::Fail(base::Errorf("config: could not generate a badge: %w", s.error()));
  return "STAFF-" + UpperHex(bytes);
}

// The same id gives the same badge each time, with no random source: the first 6 of the digest's
// 32 bytes become 12 hexadecimal digits, the shape NewStaffBarcode also produces.
std::string DerivedStaffBarcode(std::string_view id) {
  internal::SodiumReady();  // SHA-256 has a portable form that needs no set-up
  std::array<uint8_t, crypto_hash_sha256_BYTES> sum{};
  crypto_hash_sha256(sum.data(), reinterpret_cast<const unsigned char*>(id.data()), id.size());
  return "STAFF-" + UpperHex(std::span(sum).first(6));
}

base::Result<std::string> NewPIN() { return NewPIN(SystemRandom()); }

base::Result<std::string> NewPIN(Random& random) {
  for (int draw = 0; draw < 64; ++draw) {
    // A uniform value below 10000: 32-bit draws at or above the last whole multiple of 10000
    // are drawn again.
    constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % 10000;
    // Starts at the limit so that the loop draws at least once. The limit is 4294967295 - 7295 =
    // 4294960000; without the redraw above it, remainders 0 to 7295 would come up slightly more
    // often.
    uint32_t v = kLimit;
    for (int tries = 0; v >= kLimit; ++tries) {
      // Sixteen rejected draws in a row end in an error, so a source stuck on high values cannot
      // hang the caller.
      if (tries == 16) return base::Fail(base::Error::New("config: could not generate a PIN"));
      std::array<uint8_t, 4> bytes{};
      if (auto s = random.Fill(bytes); !s) {
        return base::Fail(base::Errorf("config: could not generate a PIN: %w", s.error()));
      }
      v = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    }
    // Padded to four digits, so 42 becomes "0042" and the comparisons below can index all four.
    std::string pin = base::Sprintf("%04d", v % 10000);
    bool same = true, up = true, down = true;
    for (size_t i = 1; i < 4; ++i) {
      same = same && pin[i] == pin[i - 1];
      up = up && pin[i] == pin[i - 1] + 1;
      down = down && pin[i] == pin[i - 1] - 1;
    }
    // Drops easily guessed PINs such as "7777", "1234" and "4321", 24 of the 10000, and draws
    // again. "7890" passes, since '0' does not follow '9' as a character.
    if (!same && !up && !down) return pin;
  }
  return base::Fail(base::Error::New("config: could not generate a PIN"));
}

base::Result<std::string> NewToken() { return NewToken(SystemRandom()); }

base::Result<std::string> NewToken(Random& random) {
  std::array<uint8_t, 24> bytes{};
  if (auto s = random.Fill(bytes); !s) return base::Fail(s.error());
  // 24 bytes divide evenly into groups of three, giving exactly 32 characters. Swapping '+' and
  // '/' afterwards gives the URL-safe base64 alphabet.
  std::string out = internal::EncodeField(bytes);
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

}  // namespace config
