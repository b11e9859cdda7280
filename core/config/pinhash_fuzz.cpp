// Fuzzes the PIN hash text reader: any text is refused with a message or gives fields within the
// accepted bounds, whose canonical text reads back to the same fields. Small parameter sets are
// also verified, which must never match a PIN the digest was not made from by chance.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/format.h"
#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/config/internal.h"
#include "core/config/staff.h"

namespace {
void Check(bool ok, std::string_view what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%.*s: input %s\n", static_cast<int>(what.size()), what.data(), base::Quote(input).c_str());
  std::abort();
}

// The refusals the reader documents, each as it is formatted.
constexpr std::string_view kRefusals[] = {
    "config: a PIN hash needs 5 fields, got %d",
    "config: unknown PIN hash scheme %q",
    "config: a PIN hash has no version: %w",
    "config: unsupported argon2 version %d",
    "config: a PIN hash has no cost parameters: %w",
    "config: a PIN hash asks for unusable cost m=%d,t=%d,p=%d",
    "config: a PIN hash has an unreadable salt: %w",
    "config: a PIN hash is unreadable: %w",
    "config: a PIN hash has a %d-byte salt and %d-byte digest",
};

// Whether text is what form gives: %d an integer, %q a quoted text, %w a non-empty reason.
bool Matches(std::string_view form, std::string_view text) {
  size_t at = form.find('%');
  if (at == std::string_view::npos) return form == text;
  if (!text.starts_with(form.substr(0, at))) return false;
  text.remove_prefix(at);
  const char verb = at + 1 < form.size() ? form[at + 1] : '\0';
  const std::string_view rest = form.substr(at + 2);
  // An integer is at most the sign and digits that lead text.
  const size_t sign = text.starts_with('-') ? 1 : 0;
  const size_t digits = std::min(text.find_first_not_of("0123456789", sign), text.size());
  for (size_t n = 1; n <= (verb == 'd' ? digits : text.size()); ++n) {
    const std::string_view part = text.substr(0, n);
    bool fits = false;
    if (verb == 'd') {
      fits = n > sign;
    } else if (verb == 'q') {
      fits = n >= 2 && part.front() == '"' && part.back() == '"';
    } else if (verb == 'w') {
      fits = true;
    }
    if (fits && Matches(rest, text.substr(n))) return true;
  }
  return false;
}

bool Documented(std::string_view message) {
  for (std::string_view form : kRefusals) {
    if (Matches(form, message)) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = config::internal::ParsePIN(input);
  if (!parsed) {
    const std::string& message = parsed.error().Message();
    Check(Documented(message), "a refusal the reader does not document", input);
    Check(config::NeedsRehash(input), "an unreadable hash needs no rehash", input);
    Check(!config::VerifyPIN(input, "1234"), "an unreadable hash verified", input);
    return 0;
  }
  const config::internal::PINHash& h = *parsed;
  Check(h.memory >= 8 && h.memory <= 1048576 && h.passes >= 1 && h.passes <= 64 && h.parallelism >= 1 &&
            h.parallelism <= 255 && h.salt.size() >= 8 && h.digest.size() >= 16,
        "fields outside the bounds", input);
  std::string canonical = base::Sprintf("argon2id$v=19$m=%d,t=%d,p=%d$%s$%s", h.memory, h.passes, h.parallelism,
                                        config::internal::EncodeField(h.salt), config::internal::EncodeField(h.digest));
  auto again = config::internal::ParsePIN(canonical);
  Check(again && again->memory == h.memory && again->passes == h.passes && again->parallelism == h.parallelism &&
            again->salt == h.salt && again->digest == h.digest,
        "canonical text does not read back", input);
  Check(config::NeedsRehash(input) == (h.memory < 65536 || h.passes < 3 || h.parallelism < 2 || h.digest.size() < 32),
        "NeedsRehash disagrees with the fields", input);
  if (uint64_t{h.memory} * h.passes <= 4096) {
    // No seed digest is of "fuzz-pin", and a 16-byte digest made by chance is beyond reach.
    Check(!config::VerifyPIN(input, "fuzz-pin"), "a fuzzed digest matched", input);
  }
  return 0;
}
