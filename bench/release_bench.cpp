// Verification of a signed document over a 1 MiB payload (standard base64 decoding of payload
// and signature, then Ed25519) against libsodium's bare verification of the same bytes, in one
// run through bench::Compare. Counters: "ours_us" and "boost_us" (here: bare libsodium) are the
// mean time of one verification, "ratio" is ours divided by bare.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>

#include "bench/compare.h"
#include "core/release/release.h"

namespace {

std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void BM_Verify1MiB(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  std::vector<uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::string payload(1 << 20, '\0');
  randombytes_buf(payload.data(), payload.size());
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), secret_key.data());
  const release::Signed document{Base64(payload), Base64(signature)};

  bool ok = true;
  bench::Compare(
      state, [&] { ok &= release::Verify(document, public_key).has_value(); },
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
