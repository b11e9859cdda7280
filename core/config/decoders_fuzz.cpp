// Fuzzes the two readers of a stored document: the configuration file's (first JSON value,
// strict, keys in any case) and the database's (lenient). Whatever the strict readers accept the
// lenient one accepts as the same document; an accepted document seals and reads back to itself;
// a document that validates derives a valid rule set; normalising it twice changes nothing the
// second time.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/config/internal.h"
#include "core/config/protect.h"
#include "core/config/staff.h"

namespace {

void Fail(std::string_view what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%.*s: input %s: %s\n", static_cast<int>(what.size()), what.data(), base::Quote(input).c_str(),
               detail.c_str());
  std::abort();
}

// Seals by writing the value's bytes in hexadecimal behind a marker (text-safe, as a real sealed
// text is); opens what it sealed, refuses the rest.
class HexProtector : public config::Protector {
 public:
  base::Result<std::string> Seal(std::string_view plain) override {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kMark);
    for (unsigned char c : plain) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    return out;
  }
  base::Result<std::string> Open(std::string_view sealed) override {
    auto malformed = [] { return base::Fail(base::Error::New("config: a sealed credential is malformed")); };
    if (!sealed.starts_with(kMark)) return malformed();
    sealed.remove_prefix(kMark.size());
    if (sealed.size() % 2 != 0) return malformed();
    std::string out;
    for (size_t i = 0; i < sealed.size(); i += 2) {
      int hi = Nibble(sealed[i]), lo = Nibble(sealed[i + 1]);
      if (hi < 0 || lo < 0) return malformed();
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
  }

 private:
  static int Nibble(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }
  static constexpr std::string_view kMark = "sealed:hex:";
};

// Counts upwards: distinct draws without an entropy source.
class CountingRandom : public config::Random {
 public:
  base::Status Fill(std::span<uint8_t> out) override {
    for (uint8_t& b : out) b = static_cast<uint8_t>(next_++ * 37 + 11);
    return base::Ok();
  }

 private:
  uint32_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  HexProtector protector;
  bool plain = false;
  auto file = config::internal::ReadFileDocument(input, &protector, plain);
  std::optional<config::Config> stored;
  if (auto value = base::ParseFirstJSON(input)) {
    if (auto c = config::DecodeConfig(*value, base::DecodeMode::kLenient, &protector)) stored = std::move(*c);
  }
  if (auto exact = config::ParseConfig(input, base::DecodeMode::kStrict, &protector)) {
    if (!file) Fail("the exact reader accepts what the file reader refuses", input, file.error().Message());
    if (!(*exact == *file)) Fail("the exact reader and the file reader differ", input, "");
  }
  if (!file) return 0;
  if (!stored) Fail("the lenient reader refuses what the file reader accepts", input, "");
  if (!(*stored == *file)) Fail("the lenient reader and the file reader differ", input, "");

  config::Config doc = std::move(*file);
  auto sealed = config::PersistedJSON(doc, protector);
  if (!sealed) Fail("sealing refused", input, sealed.error().Message());
  std::string text = base::MustEncodeJSON(*sealed);
  bool plain_again = true;
  auto back = config::internal::ReadFileDocument(text, &protector, plain_again);
  if (!back) Fail("the sealed form is refused", input, back.error().Message());
  if (!(*back == doc)) Fail("the sealed form reads back to another document", input, text);
  if (plain_again) Fail("the sealed form holds a plain credential", input, text);

  if (doc.Validate()) {
    auto rules = doc.RuleSet();
    if (!rules) Fail("a valid document does not derive", input, rules.error().Message());
    if (auto s = rules->Validate(); !s)
      Fail("a valid document derives an invalid rule set", input, s.error().Message());
  }
  (void)doc.OpenMinutes();
  for (const config::Staff& s : doc.staff) (void)doc.FindStaffByBarcode(s.barcode);

  // Normalising without hashing: plain PINs are dropped first (a hash costs 64 MiB).
  for (config::Staff& s : doc.staff) s.pin.clear();
  CountingRandom random;
  config::internal::Normalize(doc, random);
  config::Config once = doc;
  if (config::internal::Normalize(doc, random)) Fail("normalising a second time changed the document", input, "");
  if (!(doc == once)) Fail("normalising a second time changed the document", input, "");
  return 0;
}
