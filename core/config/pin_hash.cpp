// PIN hashes: the text form and its reader, Argon2id hashing and verification, the dummy hash.
#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <thread>

#include "core/base/format.h"
#include "core/config/internal.h"
#include "core/config/staff.h"

namespace config {
namespace {

// Cost of each new hash: 65536 KiB is 64 MiB per run. NeedsRehash compares stored hashes with
// these constants, so raising one marks the older hashes for renewal while VerifyPIN still accepts
// them at their own cost.
constexpr uint32_t kMemory = 65536;  // KiB
constexpr uint32_t kPasses = 3;
constexpr uint32_t kParallelism = 2;
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;
// Written into the text as "v=19" and demanded by ParsePIN. It is the decimal form of
// ARGON2_VERSION_13 (0x13), which Argon2id passes to the library, so the two must change together.
constexpr int kArgon2Version = 19;
// Longest base64 field DecodeField takes, checked before it reserves memory. The key-file
// protector cuts longer texts into pieces of 1024 characters, so a lower limit here would make it
// refuse them.
constexpr size_t kMaxField = 1024;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Argon2id over pin into digest, passing the process's hash gate.
int Argon2id(std::string_view pin, std::span<const uint8_t> salt, uint32_t memory, uint32_t passes,
             uint32_t parallelism, std::span<uint8_t> digest) {
  std::string pwd(pin);  // the library takes a mutable buffer
  // Value-initialised, so the optional secret, associated data and allocator callbacks stay null
  // and the library uses its defaults.
  argon2_context ctx{};
  ctx.out = digest.data();
  ctx.outlen = static_cast<uint32_t>(digest.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = passes;
  ctx.m_cost = memory;
  ctx.lanes = parallelism;
  // The digest does not depend on the thread count; more threads than processors gain nothing.
  ctx.threads = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, parallelism);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  internal::Gate& gate = internal::HashGate();
  // Nothing between Enter and Leave returns early. A return added there would have to call Leave
  // first, or the gate would stay entered.
  gate.Enter();
  int rc = argon2_ctx(&ctx, Argon2_id);
  gate.Leave();
  // Wipes the local copy of the PIN on success and failure alike, since both reach this line
  // before rc is returned.
  sodium_memzero(pwd.data(), pwd.size());
  return rc;
}

// Go's fmt.Sscanf for a literal followed by a decimal integer: leading blanks before the number
// are skipped, an optional sign is read, and nothing after the digits is examined.
base::Status ScanInt(std::string_view& in, std::string_view literal, int64_t& out) {
  // Input that stops inside the literal is told apart from input that differs: against "v=", the
  // text "v" gives "unexpected EOF" and "x=19" gives the mismatch. The caller's out is set only on
  // success, and in then starts just after the digits.
  if (in.substr(0, literal.size()) != literal) {
    return base::Fail(base::Error::New(in.size() < literal.size() && literal.substr(0, in.size()) == in
                                           ? "unexpected EOF"
                                           : "input does not match format"));
  }
  in.remove_prefix(literal.size());
  while (!in.empty() && (in.front() == ' ' || in.front() == '\t')) in.remove_prefix(1);
  if (in.empty()) return base::Fail(base::Error::New("unexpected EOF"));
  bool negative = false;
  if (in.front() == '+' || in.front() == '-') {
    negative = in.front() == '-';
    in.remove_prefix(1);
  }
  size_t n = 0;
  int64_t v = 0;
  while (n < in.size() && in[n] >= '0' && in[n] <= '9') {
    // Tests before multiplying, so v never overflows. With v at 922337203685477580 a next digit 7
    // gives exactly INT64_MAX and passes, while 8 is refused. As v stays within INT64_MAX,
    // negating it below is also defined.
    if (v > (INT64_MAX - (in[n] - '0')) / 10) return base::Fail(base::Error::New("integer overflow"));
    v = v * 10 + (in[n] - '0');
    ++n;
  }
  if (n == 0) return base::Fail(base::Error::New("expected integer"));
  in.remove_prefix(n);
  out = negative ? -v : v;
  return base::Ok();
}

// Searches the 64 symbols only, leaving out the array's terminating NUL, so a NUL byte gives -1
// like any other foreign character. The padding sign '=' is foreign too.
int Base64Value(char c) {
  const char* p = std::char_traits<char>::find(kBase64, 64, c);
  return p ? static_cast<int>(p - kBase64) : -1;
}

// Inclusive range test on the 64-bit value. ParsePIN runs it before narrowing to uint32_t, so a
// negative or huge number is refused instead of wrapping.
bool Uint32(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

namespace internal {

// Unpadded base64: three bytes become four characters, and a rest of one or two bytes becomes two
// or three. A 16-byte salt thus takes 22 characters and a 32-byte digest 43, which is what the
// reserve computes.
std::string EncodeField(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kBase64[(v >> shift) & 63]);
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    // The rest is placed at the top of the 24-bit group, leaving the missing bits zero. The single
    // byte 0xFF gives the values 63 and 48, written "/w"; DecodeField relies on those spare bits
    // being zero.
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kBase64[(v >> 6) & 63]);
  }
  return out;
}

// Inverse of EncodeField, and strict: each byte string has one accepted text. Empty text gives an
// empty vector, so callers check the length they need.
base::Result<std::vector<uint8_t>> DecodeField(std::string_view text) {
  if (text.size() > kMaxField) return base::Fail(base::Errorf("field is %d characters long", text.size()));
  auto illegal = [](size_t at) { return base::Fail(base::Errorf("illegal base64 data at input byte %d", at)); };
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = Base64Value(text[i]);
    if (v < 0) return illegal(i);
    // acc holds the bits not yet output, fewer than 8 after each round. For "/w" it reaches 0xFF0
    // with 12 bits, outputs 0xFF and keeps four zero bits.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // One character alone carries no whole byte; the spare low bits of the last one must be zero.
  if (text.size() % 4 == 1) return illegal(text.size() - 1);
  // Bits left over here belong to no byte. "/x" would decode to the same 0xFF as "/w" but leaves a
  // 1 behind, so it is refused at offset 1.
  if (acc != 0) return illegal(text.size() - 1);
  return out;
}

// Reads the text HashPIN writes, checking scheme, version, cost and sizes before anything is
// hashed. The views in fields point into hash; only the decoded salt and digest are owned by the
// result.
base::Result<PINHash> ParsePIN(std::string_view hash) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t end = hash.find('$', start);
    // An empty piece still counts as a field, so a leading or trailing '$' around a good hash
    // makes six fields and is refused.
    fields.push_back(hash.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 5) return base::Fail(base::Errorf("config: a PIN hash needs 5 fields, got %d", fields.size()));
  if (fields[0] != "argon2id") return base::Fail(base::Errorf("config: unknown PIN hash scheme %q", fields[0]));
  int64_t version = 0;
  std::string_view in = fields[1];
  if (auto s = ScanInt(in, "v=", version); !s) {
    return base::Fail(base::Errorf("config: a PIN hash has no version: %w", s.error()));
  }
  if (version != kArgon2Version) return base::Fail(base::Errorf("config: unsupported argon2 version %d", version));
  int64_t m = 0, t = 0, p = 0;
  in = fields[2];
  // Each call continues where the last one stopped: after "m=65536" the view begins ",t=3,p=2".
  // The first failure skips the remaining scans and supplies the reason.
  base::Status cost = ScanInt(in, "m=", m);
  if (cost) cost = ScanInt(in, ",t=", t);
  if (cost) cost = ScanInt(in, ",p=", p);
  if (!cost) return base::Fail(base::Errorf("config: a PIN hash has no cost parameters: %w", cost.error()));
  // hardware_concurrency may return 0, which still leaves a limit of 4. With 8 processors the
  // limit is 36, and from 63 processors on it is 255. The same hash can therefore be accepted on
  // one machine and refused on a smaller one.
  int64_t max_parallelism = std::min<int64_t>(255, 4 * int64_t{std::thread::hardware_concurrency()} + 4);
  // These limits bound the work a stored text can ask of VerifyPIN: at most 1048576 KiB (1 GiB)
  // and 64 passes.
  if (!Uint32(m, 8, 1048576) || !Uint32(t, 1, 64) || !Uint32(p, 1, max_parallelism)) {
    return base::Fail(base::Errorf("config: a PIN hash asks for unusable cost m=%d,t=%d,p=%d", m, t, p));
  }
  auto salt = DecodeField(fields[3]);
  if (!salt) return base::Fail(base::Errorf("config: a PIN hash has an unreadable salt: %w", salt.error()));
  auto digest = DecodeField(fields[4]);
  if (!digest) return base::Fail(base::Errorf("config: a PIN hash is unreadable: %w", digest.error()));
  if (salt->size() < 8 || digest->size() < 16) {
    return base::Fail(
        base::Errorf("config: a PIN hash has a %d-byte salt and %d-byte digest", salt->size(), digest->size()));
  }
  return PINHash{static_cast<uint32_t>(m), static_cast<uint32_t>(t), static_cast<uint32_t>(p), std::move(*salt),
                 std::move(*digest)};
}

}  // namespace internal

base::Status ValidatePINFormat(std::string_view pin) {
  // Counts bytes and allows 4 to 8 inclusive. HashPIN applies this check; VerifyPIN hashes
  // whatever it is given.
  if (pin.size() < 4 || pin.size() > 8) {
    return base::Fail(base::Errorf("config: a PIN must be %d to %d digits, got %d characters", 4, 8, pin.size()));
  }
  for (char c : pin) {
    if (c < '0' || c > '9') return base::Fail(base::Error::New("config: a PIN must contain digits only"));
  }
  return base::Ok();
}

base::Result<std::string> HashPIN(std::string_view pin) { return HashPIN(pin, SystemRandom()); }

// The salt is the only varying input, so the same PIN and the same bytes from random give the same
// text.
base::Result<std::string> HashPIN(std::string_view pin, Random& random) {
  if (auto s = ValidatePINFormat(pin); !s) return base::Fail(s.error());
  std::array<uint8_t, kSaltBytes> salt{};
  if (auto s = random.Fill(salt); !s)
    return base::Fail(base::Errorf("config: could not generate a salt: %w", s.error()));
  std::array<uint8_t, kDigestBytes> digest{};
  if (int rc = Argon2id(pin, salt, kMemory, kPasses, kParallelism, digest); rc != ARGON2_OK) {
    return base::Fail(base::Errorf("config: hashing a PIN: %s", argon2_error_message(rc)));
  }
  return base::Sprintf("%s$v=%d$m=%d,t=%d,p=%d$%s$%s", "argon2id", kArgon2Version, kMemory, kPasses, kParallelism,
                       internal::EncodeField(salt), internal::EncodeField(digest));
}

bool VerifyPIN(std::string_view hash, std::string_view pin) {
  auto parsed = internal::ParsePIN(hash);
  if (!parsed) return false;
  // Sized from the stored digest because Argon2 mixes the output length into its result; another
  // length would give different bytes, not a prefix.
  std::vector<uint8_t> digest(parsed->digest.size());
  // A cost that passes ParsePIN can still be refused by the library, such as m=8 with p=2, as
  // Argon2 needs 8 KiB per lane. That counts as no match.
  if (Argon2id(pin, parsed->salt, parsed->memory, parsed->passes, parsed->parallelism, digest) != ARGON2_OK) {
    return false;
  }
  uint8_t diff = 0;
  // Gathers the differences of all bytes without stopping at the first, so the time taken does not
  // show how much of the digest matched.
  for (size_t i = 0; i < digest.size(); ++i) diff |= static_cast<uint8_t>(digest[i] ^ parsed->digest[i]);
  return diff == 0;
}

// True when any one value is below today's, even if another is higher: m=131072 with t=2 needs a
// rehash. An unreadable hash does too. The salt's length is not considered.
bool NeedsRehash(std::string_view hash) {
  auto parsed = internal::ParsePIN(hash);
  if (!parsed) return true;
  return parsed->memory < kMemory || parsed->passes < kPasses || parsed->parallelism < kParallelism ||
         parsed->digest.size() < kDigestBytes;
}

// The cost is spelled out in the text and does not follow the constants above; when those change,
// the text has to be made anew to keep costing the same as a real hash.
const std::string& DummyHash() {
  // The hash of "58203174" with the current parameters and a fixed salt ("lane-dummy-salt!"),
  // made once with the reference implementation and written here: nothing about it can fail,
  // so a code nobody has always costs one whole verification.
  static const std::string hash =
      "argon2id$v=19$m=65536,t=3,p=2$bGFuZS1kdW1teS1zYWx0IQ$DcUb9QXz/zrvJPIppuIeTRS/P6LasFUbQSlYNFneW9w";
  return hash;
}

}  // namespace config
