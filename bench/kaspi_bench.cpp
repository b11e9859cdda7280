// One status poll of the Kaspi terminal (the client, the envelope and the status record) on
// loopback against the fake terminal, beside a bare libcurl GET of the same answer from the
// same server: once on a kept connection and once on a new connection per request. The poll
// reuses its connection, so its figure belongs next to the first baseline.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "core/payment/kaspi/kaspi.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace {

kaspitest::FakeKaspi& Fake() {
  static auto fake = [] {
    auto f = kaspitest::FakeKaspi::Start();
    f->Answer("status", kaspitest::Envelope(
                            0, kaspitest::StatusRecord("p1", "success", "", {{"amount", "1500"}, {"rrn", "R1"}})));
    return f;
  }();
  return *fake;
}

void BM_KaspiPollRoundTrip(benchmark::State& state) {
  auto terminal = kaspi::Terminal::New(kaspi::Client::New({Fake().Addr(), nullptr, "T1", nullptr, {}}));
  for (auto _ : state) {
    auto got = terminal->Status(base::Context::Background(), "p1");
    if (!got.ok()) state.SkipWithError("status failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_KaspiPollRoundTrip);

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BareGet(benchmark::State& state, bool reuse) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string url = "http://" + Fake().Addr() + "/v2/status?processId=p1";
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    if (!reuse) {
      curl_easy_cleanup(easy);
      easy = curl_easy_init();
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(easy);
}
void BM_BareCurlGetKeptConnection(benchmark::State& state) { BareGet(state, true); }
void BM_BareCurlGetNewConnection(benchmark::State& state) { BareGet(state, false); }
BENCHMARK(BM_BareCurlGetKeptConnection);
BENCHMARK(BM_BareCurlGetNewConnection);

}  // namespace
