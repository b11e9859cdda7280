// One status poll of the Kaspi terminal (the client, the envelope and the status record) on
// loopback against the fake terminal, beside a bare libcurl GET of the same answer from the
// same server, through bench::Compare: once on a kept connection and once on a new connection
// per request. The poll reuses its connection, so its ratio to the first is the one to read.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "bench/compare.h"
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

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A bare libcurl GET of the same answer from the same server, its handle kept between calls
// (so its connection is reused) or made anew for each.
class BareGet {
 public:
  explicit BareGet(bool reuse) : reuse_(reuse), url_("http://" + Fake().Addr() + "/v2/status?processId=p1") {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    easy_ = curl_easy_init();
  }
  ~BareGet() { curl_easy_cleanup(easy_); }
  BareGet(const BareGet&) = delete;
  BareGet& operator=(const BareGet&) = delete;

  bool Get() {
    if (!reuse_) {
      curl_easy_cleanup(easy_);
      easy_ = curl_easy_init();
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    return curl_easy_perform(easy_) == CURLE_OK;
  }

 private:
  bool reuse_;
  std::string url_;
  CURL* easy_;
};

void PollAgainst(benchmark::State& state, bool reuse) {
  kaspi::TerminalOptions options;
  options.now = base::SystemClock();
  auto terminal = kaspi::Terminal::New(kaspi::Client::New({Fake().Addr(), nullptr, "T1", nullptr, {}}), options);
  BareGet bare(reuse);
  bool failed = false;
  bench::Compare(
      state, reuse ? "curl_kept_connection" : "curl_new_connection",
      [&] {
        auto got = terminal->Status(base::Context::Background(), "p1");
        failed = failed || !got.ok();
        benchmark::DoNotOptimize(got);
      },
      [&] { failed = failed || !bare.Get(); });
  if (failed) state.SkipWithError("a request failed");
}
void BM_KaspiPollVsKeptConnection(benchmark::State& state) { PollAgainst(state, true); }
void BM_KaspiPollVsNewConnection(benchmark::State& state) { PollAgainst(state, false); }
BENCHMARK(BM_KaspiPollVsKeptConnection);
BENCHMARK(BM_KaspiPollVsNewConnection);

}  // namespace
