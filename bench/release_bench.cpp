// Verification of a signed document over a 1 MiB payload (standard base64 decoding of payload
// and signature, then Ed25519) against libsodium's bare verification of the same bytes, in one
// run through bench::Compare. Counters: "ours_us" and "libsodium_us" (bare libsodium) are the
// mean time of one verification, "ratio" is ours divided by bare. Most of the difference is
// libsodium's base64 decoder, which runs in constant time (some 8 ms per MiB of payload here);
// a release manifest is a few KiB.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "bench/compare.h"
#include "core/release/publisher.h"
#include "core/release/release.h"

namespace {

void BM_Verify1MiB(benchmark::State& state) {
  const release::Publisher publisher;
  const std::vector<uint8_t>& public_key = publisher.PublicKey();
  std::string payload(1 << 20, '\0');
  randombytes_buf(payload.data(), payload.size());
  const std::string signature = publisher.SignatureOf(payload);
  const release::Signed document = publisher.Sign(payload);

  bool ok = true;
  bench::Compare(
      state, "libsodium", [&] { ok &= release::Verify(document, public_key).has_value(); },
      [&] {
        ok &= crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                          reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                          public_key.data()) == 0;
      },
      payload.size());
  if (!ok) state.SkipWithError("a verification failed");
}
BENCHMARK(BM_Verify1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
