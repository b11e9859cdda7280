// The audit journal's Record against one write and fsync of the same line on a file opened the
// same way (append mode), the journal's whole cost being the line's encoding and the lock.
// After the table the ratio is printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "apps/lane/internal/audit/audit.h"

namespace {

namespace fs = std::filesystem;

std::string TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "audit-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

audit::AuditEntry Entry() {
  audit::AuditEntry e;
  e.at = base::Time::FromCivil(2026, 12, 18, 17, 0, 1, 250000000, 5 * 3600);
  e.lane_id = "lane-1";
  e.transaction_id = "lane-1-1766034000-1";
  e.staff_id = "att-1";
  e.staff_name = "Айгерим";
  e.action = "age_approved";
  e.line_id = 3;
  e.item = "Пиво светлое 0,5 л";
  e.min_age = 21;
  e.reason = "паспорт";
  return e;
}

void BM_Record(benchmark::State& state) {
  const std::string dir = TempFolder();
  auto log = audit::Log::Open(dir + "/audit.jsonl");
  if (!log) std::abort();
  const audit::AuditEntry entry = Entry();
  for (auto _ : state) (*log)->Record(entry);
  log->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_Record)->Unit(benchmark::kMicrosecond);

void BM_WriteFsync(benchmark::State& state) {
  const std::string dir = TempFolder();
  int fd = ::open((dir + "/audit.jsonl").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const std::string line = *audit::EncodeEntry(Entry()) + "\n";
  for (auto _ : state) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) std::abort();
  }
  ::close(fd);
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteFsync)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.count("BM_Record") && times_.count("BM_WriteFsync") && times_["BM_WriteFsync"] > 0) {
      std::printf("Record against write+fsync: %.2fx\n", times_["BM_Record"] / times_["BM_WriteFsync"]);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
