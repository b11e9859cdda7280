// The audit journal's Record against one write and fsync of the same line on a file opened the
// same way (append mode), the journal's whole cost being the line's encoding and the lock; the
// two alternate in one loop through bench::Compare ("write_fsync_us").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "apps/lane/internal/audit/audit.h"
#include "bench/compare.h"
#include "core/base/temp_dir.h"

namespace {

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

// Each iteration records one entry through the journal, then writes and syncs the same line
// on a file of its own.
void BM_Record(benchmark::State& state) {
  base::TempDir ours("audit-bench"), bare("audit-bench");
  auto log = audit::Log::Open(ours.File("audit.jsonl"));
  if (!log) std::abort();
  const audit::AuditEntry entry = Entry();
  int fd = ::open(bare.File("audit.jsonl").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const std::string line = *audit::EncodeEntry(entry) + "\n";
  bench::Compare(
      state, "write_fsync", [&] { (*log)->Record(entry); },
      [&] {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) {
          std::abort();
        }
      });
  ::close(fd);
  log->reset();
}
BENCHMARK(BM_Record)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
