// Fuzzes the PIN hash text reader: any text is refused with a message or gives fields within the
// accepted bounds, whose canonical text reads back to the same fields. Small parameter sets are
// also verified, which must never match a PIN the digest was not made from by chance.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = config::internal::ParsePIN(input);
  if (!parsed) {
    const std::string& message = parsed.error().Message();
    Check(message.starts_with("config: a PIN hash ") || message.starts_with("config: unknown PIN hash scheme "),
          "message without its prefix", input);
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
