/*
 * Checks PIN hashing, sign-in codes, badges, generated PINs and tokens, mostly by replacing the
 * random source. Scripted bytes make each generated text predictable, a failing source shows how
 * errors are wrapped, and a counting source walks NewPIN through its whole range. Hashes with
 * known digests test VerifyPIN, and damaged ones go through ParsePIN, VerifyPIN and NeedsRehash
 * together. The Config tests cover the steps that fill in missing codes and badges and replace
 * plaintext PINs.
 */
#include "core/config/staff.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "core/config/config.h"
#include "core/config/internal.h"

namespace config {
namespace {

// Gives the scripted bytes in order, then repeats the last script entry's bytes.
class ScriptedRandom : public Random {
 public:
  // The script needs at least one entry, because Fill reads the front without checking for an
  // empty queue.
  explicit ScriptedRandom(std::deque<std::vector<uint8_t>> fills) : fills_(std::move(fills)) {}
  base::Status Fill(std::span<uint8_t> out) override {
    std::vector<uint8_t> next = fills_.front();
    // The last entry is never removed, so a one-entry script answers every later draw with the
    // same bytes.
    if (fills_.size() > 1) fills_.pop_front();
    // An entry shorter than the request wraps round: {6} fills a six-byte request with sixes. A
    // longer one is cut off, and an empty one gives zeros.
    for (size_t i = 0; i < out.size(); ++i) out[i] = next.empty() ? 0 : next[i % next.size()];
    return base::Ok();
  }

 private:
  std::deque<std::vector<uint8_t>> fills_;
};

// Its message ends the wrapped errors below, which shows that the cause is carried along; NewToken
// returns it bare.
class FailingRandom : public Random {
 public:
  base::Status Fill(std::span<uint8_t>) override { return base::Fail(base::Error::New("no entropy")); }
};

// Counts upwards in big-endian 32-bit steps, so 10000 draws of NewPIN see every value once.
class CountingRandom : public Random {
 public:
  base::Status Fill(std::span<uint8_t> out) override {
    // The last byte is always the counter's lowest. At 258 a four-byte request gets 0, 0, 1, 2,
    // and a six-byte one gets 1, 2, 0, 0, 1, 2.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(next_ >> (8 * ((out.size() - 1 - i) % 4)));
    ++next_;
    return base::Ok();
  }

 private:
  uint32_t next_ = 0;
};

// Spells a number in the byte order NewPIN reads, so a test can name the value drawn: 1111 becomes
// 0, 0, 4, 87.
std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Success gives an empty text, so a table row can state "no error" as "".
std::string ErrorOf(const base::Status& s) { return s ? "" : s.error().Message(); }
template <typename T>
std::string ErrorOf(const base::Result<T>& r) {
  return r ? "" : r.error().Message();
}

// Length is counted in bytes and checked before the digits. Four Arabic-Indic digits take 8 bytes
// and fail only as non-digits, while five take 10 and fail on length. "1111" passes because
// repeated digits are barred only from generated PINs.
TEST(ValidatePINFormat, LengthAndDigits) {
  struct Case {
    const char* pin;
    const char* error;
  } cases[] = {
      {"123", "config: a PIN must be 4 to 8 digits, got 3 characters"},
      {"123456789", "config: a PIN must be 4 to 8 digits, got 9 characters"},
      {"12a4", "config: a PIN must contain digits only"},
      {"١٢٣٤", "config: a PIN must contain digits only"},  // Arabic-Indic digits, 8 bytes
      {"١٢٣٤٥", "config: a PIN must be 4 to 8 digits, got 10 characters"},
      {"1111", ""},
      {"12345678", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(ValidatePINFormat(c.pin)), c.error) << c.pin;
}

// Digests made with the reference library directly (argon2id_hash_raw), one per parameter set.
struct Vector {
  const char* pin;
  // Other tests pick rows 0, 1 and 4 by index, so reordering the table would change what they
  // check. The rows with m=8 and t=64 sit exactly on the accepted bounds.
  const char* hash;
} const kVectors[] = {
    {"5817", "argon2id$v=19$m=65536,t=3,p=2$Zml4ZWRzYWx0LTE2Ynl0ZQ$wRWudiRl8obdaNsMAaJgHNHqzNTUmvfgo/YhnYr2tB4"},
    {"8261", "argon2id$v=19$m=4096,t=3,p=1$Zml4ZWRzYWx0LTE2Ynl0ZQ$672hT0GOx0qjfhukAsRfG4+EhmTEOjsYjhEkXTLOYAg"},
    {"12345678", "argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA"},
    {"0000",
     "argon2id$v=19$m=1024,t=2,p=4$YW5vdGhlciBzYWx0LCAyNCBieXRlcyE$bJP8tHxl0rW8GkbYLJLYQL0g9t+"
     "aubb8Zqu5secNnKbCqAer9yvtx2"
     "rtfCdJ94lYlVEorZykzWH4DMUKfIyPPA"},
    {"4444", "argon2id$v=19$m=256,t=64,p=2$Zml4ZWRzYWx0LTE2Ynl0ZQ$1A03hIHmhMwM9XM+td79zYfSth6BruXpQ1mmVsJnPtI"},
};

TEST(VerifyPIN, ReferenceVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_TRUE(VerifyPIN(v.hash, v.pin)) << v.hash;
    std::string wrong = v.pin;
    // Changes the first digit to another digit, 5817 to 6817, so the PIN keeps a valid format and
    // only the digest can refuse it. A leading 9 goes down to 8 to stay a digit.
    wrong[0] = wrong[0] == '9' ? '8' : static_cast<char>(wrong[0] + 1);
    EXPECT_FALSE(VerifyPIN(v.hash, wrong)) << v.hash;
    EXPECT_FALSE(VerifyPIN(v.hash, std::string(v.pin) + "0")) << v.hash;
  }
}

TEST(VerifyPIN, AlteredDigestOrSaltFails) {
  std::string hash = kVectors[1].hash;
  std::string digest_changed = hash;
  // The last character of a 43-character digest carries two spare bits that must be zero, so
  // changing it could make the text unreadable. The one before it holds six digest bits, so this
  // hash still parses and fails on comparison.
  digest_changed[digest_changed.size() - 2] = digest_changed[digest_changed.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(VerifyPIN(digest_changed, kVectors[1].pin));
  std::string salt_changed = hash;
  // Turns the first salt byte from 0x66 into 0x62. The text stays well formed, but the PIN now
  // hashes to a different digest.
  salt_changed[hash.find("$Zml4") + 1] = 'Y';
  EXPECT_FALSE(VerifyPIN(salt_changed, kVectors[1].pin));
}

TEST(HashPIN, CurrentFormVerifiesAndSaltsDiffer) {
  auto a = HashPIN("5817");
  auto b = HashPIN("5817");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 96u);
  EXPECT_TRUE(a->starts_with("argon2id$v=19$m=65536,t=3,p=2$")) << *a;
  // Equal texts would mean that the salt was reused, and members with the same PIN would then
  // share a hash.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(VerifyPIN(*a, "5817"));
  EXPECT_FALSE(VerifyPIN(*a, "5818"));
  EXPECT_FALSE(NeedsRehash(*a));
}

TEST(HashPIN, Refusals) {
  FailingRandom failing;
  // The source would fail too, so getting the length message proves that the PIN's format is
  // checked before any salt is drawn.
  EXPECT_EQ(ErrorOf(HashPIN("12", failing)), "config: a PIN must be 4 to 8 digits, got 2 characters");
  EXPECT_EQ(ErrorOf(HashPIN("1234", failing)), "config: could not generate a salt: no entropy");
}

TEST(ParsePIN, MalformedTexts) {
  const std::string salt = "Zml4ZWRzYWx0LTE2Ynl0ZQ";
  // Together with the salt and cost around it, this is kVectors[1], which "8261" verifies. A row
  // that keeps all three pieces intact is therefore refused by VerifyPIN for its damage, not for a
  // wrong PIN.
  const std::string digest = "672hT0GOx0qjfhukAsRfG4+EhmTEOjsYjhEkXTLOYAg";
  const std::string cost = "m=4096,t=3,p=1";
  struct Case {
    std::string hash;
    std::string error;
  } cases[] = {
      {"$argon2id$v=19$" + cost + "$" + salt + "$" + digest, "config: a PIN hash needs 5 fields, got 6"},
      {"argon2id$v=19$" + cost + "$" + salt, "config: a PIN hash needs 5 fields, got 4"},
      {"", "config: a PIN hash needs 5 fields, got 1"},
      {"argon2i$v=19$" + cost + "$" + salt + "$" + digest, "config: unknown PIN hash scheme \"argon2i\""},
      {"argon2id$19$" + cost + "$" + salt + "$" + digest,
       "config: a PIN hash has no version: input does not match format"},
      {"argon2id$v=$" + cost + "$" + salt + "$" + digest, "config: a PIN hash has no version: unexpected EOF"},
      {"argon2id$v=x$" + cost + "$" + salt + "$" + digest, "config: a PIN hash has no version: expected integer"},
      {"argon2id$v=16$" + cost + "$" + salt + "$" + digest, "config: unsupported argon2 version 16"},
      {"argon2id$v=19$m=4096,t=3$" + salt + "$" + digest, "config: a PIN hash has no cost parameters: unexpected EOF"},
      {"argon2id$v=19$m=4096;t=3;p=1$" + salt + "$" + digest,
       "config: a PIN hash has no cost parameters: input does not match format"},
      {"argon2id$v=19$m=2000000,t=3,p=1$" + salt + "$" + digest,
       "config: a PIN hash asks for unusable cost m=2000000,t=3,p=1"},
      {"argon2id$v=19$m=4096,t=3,p=0$" + salt + "$" + digest,
       "config: a PIN hash asks for unusable cost m=4096,t=3,p=0"},
      {"argon2id$v=19$m=4096,t=65,p=1$" + salt + "$" + digest,
       "config: a PIN hash asks for unusable cost m=4096,t=65,p=1"},
      {"argon2id$v=19$m=7,t=1,p=1$" + salt + "$" + digest, "config: a PIN hash asks for unusable cost m=7,t=1,p=1"},
      {"argon2id$v=19$m=4096,t=3,p=256$" + salt + "$" + digest,
       "config: a PIN hash asks for unusable cost m=4096,t=3,p=256"},
      {"argon2id$v=19$" + cost + "$" + salt + "==$" + digest,
       "config: a PIN hash has an unreadable salt: illegal base64 data at input byte 22"},
      {"argon2id$v=19$" + cost + "$" + salt + "$" + digest.substr(0, 42) + "-",
       "config: a PIN hash is unreadable: illegal base64 data at input byte 42"},
      // The last character's two spare bits are not zero.
      {"argon2id$v=19$" + cost + "$" + salt + "$" + digest.substr(0, 42) + "h",
       "config: a PIN hash is unreadable: illegal base64 data at input byte 42"},
      {"argon2id$v=19$" + cost + "$" + std::string(1025, 'A') + "$" + digest,
       "config: a PIN hash has an unreadable salt: field is 1025 characters long"},
      {"argon2id$v=19$" + cost + "$c2FsdDc$" + digest, "config: a PIN hash has a 5-byte salt and 32-byte digest"},
      {"argon2id$v=19$" + cost + "$" + salt + "$AAAAAAAAAAAAAAAAAAAA",
       "config: a PIN hash has a 16-byte salt and 15-byte digest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(internal::ParsePIN(c.hash)), c.error) << c.hash;
    EXPECT_FALSE(VerifyPIN(c.hash, "8261")) << c.hash;
    // An unreadable hash counts as needing replacement, so callers do not have to parse it first.
    EXPECT_TRUE(NeedsRehash(c.hash)) << c.hash;
  }
  // Nothing after the version's number is examined; a sign and blanks before it are read.
  EXPECT_TRUE(internal::ParsePIN("argon2id$v=19x$" + cost + "$" + salt + "$" + digest));
  EXPECT_TRUE(internal::ParsePIN("argon2id$v= +19$" + cost + "$" + salt + "$" + digest));
}

// One parameter below the current level is enough: 64 passes do not make up for 256 KiB of memory.
// Salt length is not judged, so an 8-byte salt with a full 32-byte digest is not weak.
TEST(NeedsRehash, WeakerThanCurrent) {
  struct Case {
    std::string hash;
    bool weak;
  } cases[] = {
      {kVectors[0].hash, false},                                                   // the current parameters
      {kVectors[1].hash, true},                                                    // m=4096, p=1
      {kVectors[4].hash, true},                                                    // m=256 with more passes
      {"argon2id$v=19$m=65536,t=3,p=2$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA", true},  // 16-byte digest
      {"argon2id$v=19$m=65536,t=3,p=2$c2FsdDhieXQ$1A03hIHmhMwM9XM+td79zYfSth6BruXpQ1mmVsJnPtI", false},  // short salt
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsRehash(c.hash), c.weak) << c.hash;
  EXPECT_TRUE(VerifyPIN(kVectors[1].hash, "8261"));  // weak, but still accepted
}

TEST(DummyHash, OneTextInCurrentFormThatCannotFail) {
  const std::string& hash = DummyHash();
  // Comparing addresses shows that each call returns the same string object, not an equal copy.
  EXPECT_EQ(&hash, &DummyHash());
  EXPECT_EQ(hash.size(), 96u);
  EXPECT_TRUE(hash.starts_with("argon2id$v=19$m=65536,t=3,p=2$")) << hash;
  EXPECT_FALSE(NeedsRehash(hash)) << "a verification against it costs what a member's does";
  // A match is possible only if the text holds a genuine digest, so verifying against it runs the
  // full computation and does not stop at parsing.
  EXPECT_TRUE(VerifyPIN(hash, "58203174"));
  EXPECT_FALSE(VerifyPIN(hash, "58203175"));
}

// Normalising only tidies. It does not swap look-alikes, so "ABCDE0" keeps its 0 and is then
// refused by ValidUID.
TEST(UID, NormalizeAndValid) {
  struct Case {
    const char* in;
    const char* normal;
    bool valid;
  } cases[] = {
      {"  abc-d_ef ", "ABCDEF", true}, {"AB CD\tEF", "ABCDEF", true}, {"ABCDE0", "ABCDE0", false},
      {"ABCDEO", "ABCDEO", false},     {"ABCDE1", "ABCDE1", false},   {"ABCDEI", "ABCDEI", false},
      {"ABCDE", "ABCDE", false},       {"ABCDEFG", "ABCDEFG", false}, {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeUID(c.in), c.normal) << c.in;
    EXPECT_EQ(ValidUID(NormalizeUID(c.in)), c.valid) << c.in;
  }
  // ValidUID does not fold case itself, so typed text has to go through NormalizeUID first.
  EXPECT_FALSE(ValidUID("abcdef"));
}

TEST(NewStaffUID, LowFiveBitsPickTheAlphabet) {
  // Masking with 31 gives the indexes 0, 31, 0, 1, 8 and 31, hence A, 9, A, B, J, 9. As 256 is a
  // multiple of 32, each letter is equally likely.
  ScriptedRandom random({{0, 31, 32, 0xE1, 8, 0xFF}});
  EXPECT_EQ(*NewStaffUID(random), "A9ABJ9");
  CountingRandom counting;
  for (int i = 0; i < 2000; ++i) {
    auto uid = NewStaffUID(i % 2 ? counting : SystemRandom());
    ASSERT_TRUE(uid);
    ASSERT_TRUE(ValidUID(*uid)) << *uid;
  }
  FailingRandom failing;
  EXPECT_EQ(ErrorOf(NewStaffUID(failing)), "config: could not generate a staff id: no entropy");
}

TEST(EnsureStaffUIDs, TidiesIssuesAndAvoidsTakenCodes) {
  Config c;
  // "a" only needs tidying, "b" has no code, "c" is already valid and "d" stays invalid even when
  // normalised, so just "b" and "d" draw new ones.
  c.staff = {{.id = "a", .uid = " abc-def "}, {.id = "b"}, {.id = "c", .uid = "ABCDEF"}, {.id = "d", .uid = "bad!"}};
  // "b" first draws a code "c" and "a" hold, then a fresh one; "d" draws "b"'s new one, then another.
  ScriptedRandom random({{0, 1, 2, 3, 4, 5}, {6, 6, 6, 6, 6, 6}, {6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7}});
  EXPECT_TRUE(c.EnsureStaffUIDs(random));
  EXPECT_EQ(c.staff[0].uid, "ABCDEF");
  EXPECT_EQ(c.staff[1].uid, "GGGGGG");
  EXPECT_EQ(c.staff[2].uid, "ABCDEF");  // a shared valid code is left so
  EXPECT_EQ(c.staff[3].uid, "HHHHHH");
  // With every code now valid a second run reports no change, which makes the call repeatable.
  EXPECT_FALSE(c.EnsureStaffUIDs(random));
}

TEST(EnsureStaffUIDs, KeepsTheCodeWhenEveryDrawFails) {
  Config c;
  c.staff = {{.id = "a", .uid = "GGGGGG"}, {.id = "b", .uid = "x"}};
  // The single byte 6 makes every draw "GGGGGG", which "a" already holds, so no attempt can
  // succeed. The old "x" is kept although it is invalid, and the result is false because nothing
  // changed.
  ScriptedRandom taken({std::vector<uint8_t>{6}});
  EXPECT_FALSE(c.EnsureStaffUIDs(taken));
  EXPECT_EQ(c.staff[1].uid, "x");
  FailingRandom failing;
  EXPECT_FALSE(c.EnsureStaffUIDs(failing));
  EXPECT_EQ(c.staff[1].uid, "x");
}

TEST(Badges, DerivedFromIdAndRandomForNewMembers) {
  EXPECT_EQ(DerivedStaffBarcode("attendant-1"), "STAFF-73B3CD086C73");
  EXPECT_EQ(DerivedStaffBarcode("manager-1"), "STAFF-6FD0A01A46ED");
  Config c;
  // A barcode of blanks counts as missing and gets the derived badge, while a badge already set is
  // kept whatever its form.
  c.staff = {{.id = "attendant-1", .barcode = "  "}, {.id = "manager-1", .barcode = "KEEP-ME"}};
  EXPECT_TRUE(c.EnsureStaffBarcodes());
  EXPECT_EQ(c.staff[0].barcode, "STAFF-73B3CD086C73");
  EXPECT_EQ(c.staff[1].barcode, "KEEP-ME");
  EXPECT_FALSE(c.EnsureStaffBarcodes());

  // Each byte gives two upper-case digits with its leading zero kept, so 0x01 becomes "01" and the
  // badge is always 6 + 12 = 18 characters.
  ScriptedRandom random({{0xAB, 0x01, 0xFF, 0x00, 0x9C, 0x3E}});
  EXPECT_EQ(*NewStaffBarcode(random), "STAFF-AB01FF009C3E");
  auto a = NewStaffBarcode(), b = NewStaffBarcode();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 18u);
  FailingRandom failing;
  EXPECT_EQ(ErrorOf(NewStaffBarcode(failing)), "config: could not generate a badge: no entropy");
}

// Restates the exclusion rule separately from NewPIN. Each flag starts true and one unfitting pair
// clears it: 4568 loses "up" at its last step. Digits do not wrap, so 7890 is no run, because 9 to
// 0 is a step of -9.
bool Excluded(const std::string& pin) {
  bool same = true, up = true, down = true;
  for (size_t i = 1; i < pin.size(); ++i) {
    same &= pin[i] == pin[0];
    up &= pin[i] - pin[i - 1] == 1;
    down &= pin[i] - pin[i - 1] == -1;
  }
  return same || up || down;
}

TEST(NewPIN, ExclusionsHoldOverEveryValue) {
  // The counting source offers every value from 0 to 9999 in turn; each draw that is excluded
  // moves on to the next value, so every value is either returned or skipped exactly by rule.
  CountingRandom counting;
  std::set<std::string> seen;
  for (int i = 0; i < 10000 - 10 - 7 - 7; ++i) {
    auto pin = NewPIN(counting);
    ASSERT_TRUE(pin);
    ASSERT_EQ(pin->size(), 4u);
    ASSERT_FALSE(Excluded(*pin)) << *pin;
    seen.insert(*pin);
  }
  // The runs are 0123 to 6789 and 3210 to 9876. A full count of distinct PINs also proves that no
  // value was returned twice.
  EXPECT_EQ(seen.size(), 10000u - 24u);  // 10 repeated digits, 7 ascending and 7 descending runs
  for (int i = 0; i < 200; ++i) {
    auto pin = NewPIN();
    ASSERT_TRUE(pin);
    ASSERT_FALSE(Excluded(*pin)) << *pin;
  }
}

TEST(NewPIN, RejectedDrawsAndFailures) {
  // The first three values are rejected as a repeat, an ascending run and a descending run; 15817
  // is then reduced modulo 10000 to 5817.
  ScriptedRandom skip({Be32(1111), Be32(1234), Be32(9876), Be32(10000 + 5817)});
  EXPECT_EQ(*NewPIN(skip), "5817");
  ScriptedRandom padded({Be32(42)});
  EXPECT_EQ(*NewPIN(padded), "0042");
  // The script repeats its only entry, so every attempt draws 3456 and NewPIN gives up after its
  // 64 draws.
  ScriptedRandom always({Be32(3456)});
  EXPECT_EQ(ErrorOf(NewPIN(always)), "config: could not generate a PIN");
  // 4294967295 modulo 10000 is 7295, an allowed PIN, so the refusal shows that the value is
  // discarded before it is reduced. Keeping the incomplete last block of 10000 would favour the
  // lower PINs.
  ScriptedRandom out_of_range({Be32(UINT32_MAX)});
  EXPECT_EQ(ErrorOf(NewPIN(out_of_range)), "config: could not generate a PIN");
  FailingRandom failing;
  EXPECT_EQ(ErrorOf(NewPIN(failing)), "config: could not generate a PIN: no entropy");
}

TEST(NewToken, UrlSafeUnpadded) {
  // These three bytes split into the six-bit values 62, 63, 62, 63, the two characters in which
  // URL-safe base64 differs from the standard form. Repeated eight times they fill the 24 bytes.
  ScriptedRandom random({{0xFB, 0xFF, 0xBF}});
  EXPECT_EQ(*NewToken(random), "-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_");
  auto token = NewToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 32u);
  EXPECT_EQ(token->find_first_of("+/="), std::string::npos);
  FailingRandom failing;
  EXPECT_EQ(ErrorOf(NewToken(failing)), "no entropy");
}

TEST(HashPlaintextPINs, StopsAtTheFirstFailure) {
  Config c;
  c.staff = {{.id = "a", .pin = "1357"}, {.id = "b", .pin = "13x7"}, {.id = "c", .pin = "2468"}, {.id = "d"}};
  bool changed = false;
  EXPECT_EQ(ErrorOf(c.HashPlaintextPINs(changed)), "config: staff \"b\": config: a PIN must contain digits only");
  // The flag is set although the call failed, because "a" was already converted. "b" and "c" keep
  // their plaintext, and a caller can tell that the document changed.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(c.staff[0].pin.empty());
  EXPECT_TRUE(VerifyPIN(c.staff[0].pin_hash, "1357"));
  EXPECT_EQ(c.staff[1].pin, "13x7");
  EXPECT_EQ(c.staff[2].pin, "2468");
  EXPECT_TRUE(c.staff[2].pin_hash.empty());

  Config none;
  none.staff = {{.id = "a", .pin_hash = "x"}};
  // The flag comes in true from the call above and must be reset. The unreadable hash "x" is no
  // obstacle, as only plaintext PINs are processed.
  EXPECT_TRUE(none.HashPlaintextPINs(changed));
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace config
