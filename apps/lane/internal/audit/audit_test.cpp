/*
 * Exercises the journal against real files in a temporary folder: the exact bytes of its lines,
 * what is loaded on opening, and what happens after closing or a failed write. Most tests open a
 * log through the fixture, record numbered entries, then compare Recent, which reads memory, with
 * File or Lines, which read the disk afresh. The loading tests write the file by hand before
 * opening it. A last test sends generated entries through encoding and decoding without any file.
 */
#include "apps/lane/internal/audit/audit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/json_roundtrip.h"
#include "core/base/temp_dir.h"

namespace audit {

// GoogleTest finds this by argument lookup when it prints a failed comparison, so it must stay in
// the namespace of AuditEntry, outside the unnamed one.
void PrintTo(const AuditEntry& e, std::ostream* os) { *os << EncodeEntry(e).value_or("<no JSON form>"); }

namespace {

namespace fs = std::filesystem;

class AuditTest : public ::testing::Test {
 protected:
  // The "data" folder does not exist yet, so opening the log has to create it unless a test has
  // done so.
  void SetUp() override { path_ = (dir_ / "data" / "audit.jsonl").string(); }

  // Returns null after a failed open, which is why the tests assert on the pointer before using
  // it.
  std::unique_ptr<Log> OpenLog() {
    auto log = Log::Open(path_);
    EXPECT_TRUE(log) << log.error().Message();
    return log ? std::move(*log) : nullptr;
  }
  std::string File() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The line feeds are dropped, and a last line without one still counts as a line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(File());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The same number gives an equal entry each time, so tests can rebuild what they expect. The
  // seconds wrap at 60, and entries 1 and 61 differ only in their reason.
  static AuditEntry Entry(int i) {
    AuditEntry e;
    e.at = base::Time::FromCivil(2026, 12, 18, 10, 0, i % 60, 0, 5 * 3600);
    e.lane_id = "lane-1";
    e.staff_id = "att-1";
    e.action = "age_approved";
    e.reason = "entry " + std::to_string(i);
    return e;
  }

  base::TempDir folder_{"audit-test"};
  // Built from folder_, so it must be declared after it.
  fs::path dir_{folder_.Path()};
  std::string path_;
};

TEST_F(AuditTest, LinesKeepTheirKeyOrderAndOmissions) {
  // Two folder levels are missing here, so the parents must be created as well.
  path_ = (dir_ / "data" / "deeper" / "audit.jsonl").string();
  auto log = OpenLog();
  ASSERT_NE(log, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AuditEntry minimal;
  minimal.at = base::Time::FromCivil(2026, 12, 18, 17, 0, 0, 0, 5 * 3600);
  minimal.lane_id = "lane-1";
  // An empty staffId is still written, unlike the empty optional fields, which vanish from the
  // line.
  minimal.staff_id = "";
  minimal.action = "void";
  log->Record(minimal);
  EXPECT_EQ(File(),
            "{\"at\":\"2026-12-18T17:00:00+05:00\",\"lane\":\"lane-1\",\"staffId\":\"\",\"action\":\"void\"}\n");

  AuditEntry full;
  // The 250000000 nanoseconds appear as ".25": trailing zeros of the fraction are dropped.
  full.at = base::Time::FromCivil(2026, 12, 18, 17, 0, 1, 250000000, 5 * 3600);
  full.lane_id = "lane-1";
  full.transaction_id = "lane-1-1766034000-1";
  full.staff_id = "att-1";
  full.staff_name = "Айгерим";
  full.action = "age_approved";
  full.line_id = 3;
  full.item = "Пиво <светлое> & \"крепкое\"";
  full.min_age = 21;
  full.amount = "700.50";
  full.reason = "паспорт";
  log->Record(full);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[1],
            "{\"at\":\"2026-12-18T17:00:01.25+05:00\",\"lane\":\"lane-1\",\"transaction\":\"lane-1-1766034000-1\","
            "\"staffId\":\"att-1\",\"staffName\":\"Айгерим\",\"action\":\"age_approved\",\"lineId\":3,"
            "\"item\":\"Пиво \\u003cсветлое\\u003e \\u0026 \\\"крепкое\\\"\",\"minAge\":21,\"amount\":\"700.50\","
            "\"reason\":\"паспорт\"}");
  auto decoded = DecodeEntry(Lines()[1]);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, full);
}

TEST_F(AuditTest, MemoryKeepsTheNewest500) {
  auto log = OpenLog();
  ASSERT_NE(log, nullptr);
  for (int i = 1; i <= 10; ++i) log->Record(Entry(i));
  struct Case {
    int n;
    std::vector<int> want;
  };
  for (const Case& c : {Case{3, {10, 9, 8}}, Case{50, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}, Case{1, {10}}}) {
    auto recent = log->Recent(c.n);
    ASSERT_EQ(recent.size(), c.want.size()) << c.n;
    for (size_t i = 0; i < recent.size(); ++i) EXPECT_EQ(recent[i], Entry(c.want[i])) << c.n;
  }
  // One more than the queue holds: entry 1 drops out, which leaves 501 at the front of the list
  // and 2 at its back.
  for (int i = 11; i <= 501; ++i) log->Record(Entry(i));
  for (int n : {0, -1, 600}) {
    auto all = log->Recent(n);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front(), Entry(501));
    EXPECT_EQ(all.back(), Entry(2));
  }
  EXPECT_EQ(Lines().size(), 501u) << "the first entry is gone from memory but still in the file";

  ASSERT_TRUE(log->Close());
  auto reopened = OpenLog();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Recent(0), log->Recent(0)) << "the memory tail survives a restart";
}

// Works out from the text itself which entries lie wholly within the window, then compares them
// with what the log loaded.
TEST_F(AuditTest, LoadingReadsTheLast256KiBAndSkipsDamage) {
  // Lines of varying lengths so that the window starts inside a line.
  fs::create_directories(dir_ / "data");
  std::string text;
  std::vector<size_t> starts;
  int i = 0;
  while (text.size() < 1024 * 1024) {
    AuditEntry e = Entry(++i);
    // The padding runs from 100 to 999 characters, for example 137 for entry 1. The number after
    // it identifies the entry.
    e.reason = std::string(100 + (i * 37) % 900, 'x') + std::to_string(i);
    starts.push_back(text.size());
    text += *EncodeEntry(e) + "\n";
    if (i == 900) text += "\n   \n{not json}\n{\"at\":\"yesterday\",\"action\":\"x\"}\n";
  }
  std::ofstream(path_, std::ios::binary) << text;
  const size_t window = text.size() - 256 * 1024;
  const size_t first_kept = text.find('\n', window) + 1;  // the first line from there is skipped whole

  auto log = OpenLog();
  ASSERT_NE(log, nullptr);
  auto loaded = log->Recent(0);
  std::vector<int> want;
  // starts[k] is the offset of entry k + 1, as the numbering begins at 1.
  for (size_t k = 0; k < starts.size(); ++k) {
    if (starts[k] >= first_kept) want.push_back(static_cast<int>(k + 1));
  }
  ASSERT_FALSE(want.empty());
  // Above 500 the queue's limit, not the window, would decide how many entries are loaded.
  ASSERT_LE(want.size(), 500u);
  ASSERT_EQ(loaded.size(), want.size());
  // Cutting the leading x padding leaves the entry's number. Recent lists the newest first, so the
  // oldest loaded entry is at the back.
  EXPECT_EQ(loaded.back().reason.substr(loaded.back().reason.find_first_not_of('x')), std::to_string(want.front()));
  EXPECT_EQ(loaded.front().reason.substr(loaded.front().reason.find_first_not_of('x')), std::to_string(want.back()));

  // New entries follow the loaded ones, at the end of the file.
  log->Record(Entry(1));
  EXPECT_EQ(log->Recent(1)[0], Entry(1));
  EXPECT_EQ(Lines().back(), *EncodeEntry(Entry(1)));
}

// The whole file fits in the window here, so the limit of 500 alone decides which good lines
// remain.
TEST_F(AuditTest, LoadingKeepsAtMost500AndSkipsBlankAndBadLines) {
  fs::create_directories(dir_ / "data");
  std::string text;
  for (int i = 1; i <= 600; ++i) {
    text += *EncodeEntry(Entry(i)) + "\n";
    // Covers an empty line, one of spaces and a tab, a time that does not parse, JSON that is no
    // object, and text that is no JSON.
    if (i == 598) text += "\n  \t\n{\"at\":\"yesterday\"}\n[1,2]\nnot json at all\n";
  }
  // The spaces around this entry are trimmed before decoding, so it counts as a good line.
  text += "  " + *EncodeEntry(Entry(601)) + "  \n";
  text += "{\"at\":\"2026-12-18T10:00:00+05:00\",\"lane\":\"l\",\"unknownKey\":1,\"ACTION\":\"void\"}";  // no line feed
  std::ofstream(path_, std::ios::binary) << text;

  auto log = OpenLog();
  ASSERT_NE(log, nullptr);
  auto loaded = log->Recent(0);
  ASSERT_EQ(loaded.size(), 500u);
  EXPECT_EQ(loaded[0].action, "void") << "unknown keys are ignored and keys match without regard to case";
  EXPECT_EQ(loaded[1], Entry(601));
  EXPECT_EQ(loaded[2], Entry(600));
  // There are 602 good lines: 601 numbered entries and the final one. The oldest 102 are dropped,
  // so entry 103 is the last in the list.
  EXPECT_EQ(loaded[499], Entry(103));

  // The file did not end with a line feed: the next entry still gets a line of its own.
  log->Record(Entry(7));
  EXPECT_EQ(Lines().back(), *EncodeEntry(Entry(7)));
}

TEST_F(AuditTest, AfterCloseEntriesStayInMemoryOnly) {
  auto log = OpenLog();
  ASSERT_NE(log, nullptr);
  log->Record(Entry(1));
  ASSERT_TRUE(log->Close());
  log->Record(Entry(2));
  EXPECT_EQ(log->Recent(0), (std::vector<AuditEntry>{Entry(2), Entry(1)}));
  // Entry 2 came after the close, so the file still holds entry 1 alone.
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_TRUE(log->Close());

  // An entry whose time has no RFC 3339 form is remembered but never written.
  auto again = OpenLog();
  ASSERT_NE(again, nullptr);
  AuditEntry far = Entry(3);
  // Year 10000 is the first one that EncodeEntry refuses at the upper end.
  far.at = base::Time::FromCivil(10000, 1, 1, 0, 0, 0, 0, 0);
  again->Record(far);
  EXPECT_EQ(again->Recent(1)[0], far);
  EXPECT_EQ(Lines().size(), 1u);
}

// Follows five entries through a failure: 1 is written, 2 is torn, 3 is refused outright, 4 and 5
// are written again.
TEST_F(AuditTest, FailedWritesAreLoggedOnceAndATornLineSwallowsNothing) {
  auto sink = std::make_shared<base::MemorySink>();
  base::SettableClock clock(base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 0));
  auto logger = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink}, base::Level::kInfo,
                                               clock.Func());
  auto log = OpenLog();
  ASSERT_NE(log, nullptr);
  log->UseLogger(logger);
  log->Record(Entry(1));
  const size_t size = File().size();

  // A file size limit just past the first line tears the next one and refuses the one after.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, previous{};
  // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
  // with an error that the log can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  // Ten bytes of entry 2 still fit; the rest is refused. For entry 3 not even the leading line
  // feed fits.
  small.rlim_cur = size + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  log->Record(Entry(2));
  log->Record(Entry(3));
  // The limit holds for the whole process, so it is lifted before the checks go on.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
  EXPECT_EQ(File().size(), size + 10);

  log->Record(Entry(4));
  log->Record(Entry(5));
  auto lines = sink->Lines();
  // Entry 2 gives the error and entry 4 the recovery; entries 3 and 5 change no state and log
  // nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("time=2026-12-18T12:00:00.000Z level=ERROR msg=\"could not write the audit journal; "
                           "entries are kept in memory only\" path=" +
                           path_ + " err=\"write " + path_ + ": File too large\""))
      << lines[0];
  EXPECT_EQ(lines[1],
            "time=2026-12-18T12:00:00.000Z level=INFO msg=\"the audit journal is written again\" path=" + path_ + "\n");
  EXPECT_EQ(log->Recent(0).size(), 5u) << "every entry is still listed";

  auto file = Lines();
  // Entries 1, 4 and 5 are whole and the torn piece of entry 2 takes a line; entry 3 left no trace
  // in the file.
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[1], EncodeEntry(Entry(2))->substr(0, 10)) << "the torn line stands alone";
  EXPECT_EQ(file[2], *EncodeEntry(Entry(4)));
  ASSERT_TRUE(log->Close());
  auto reopened = OpenLog();
  ASSERT_NE(reopened, nullptr);
  // The torn line does not decode, so after reopening only the entries that were written whole
  // come back.
  EXPECT_EQ(reopened->Recent(0), (std::vector<AuditEntry>{Entry(5), Entry(4), Entry(1)}));
}

TEST_F(AuditTest, OpenFailuresNameThePath) {
  fs::create_directories(dir_ / "data");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    std::string path;
    std::string want_prefix;
  };
  // In the first case the parent is a regular file, so the folder cannot be made. In the second
  // the path is itself a folder, which cannot be opened for writing.
  const Case cases[] = {
      {(dir_ / "file" / "audit.jsonl").string(), "audit: creating " + (dir_ / "file").string() + ": file: mkdir "},
      {(dir_ / "data").string(), "audit: opening " + (dir_ / "data").string() + ": open "},
  };
  for (const Case& c : cases) {
    auto log = Log::Open(c.path);
    ASSERT_FALSE(log) << c.path;
    // Only the beginning is compared, as the message goes on with the reason for the failure.
    EXPECT_TRUE(log.error().Message().starts_with(c.want_prefix)) << log.error().Message();
  }
}

TEST(EntryJSON, RandomEntriesReadBackAsWritten) {
  // Tests the JSON form by itself; the loop below goes through EncodeEntry and DecodeEntry, and so
  // also covers the year check and the parsing of the text.
  base::Status s = base::CheckJSONRoundTrip(kAuditEntryJSON, 300, 91);
  EXPECT_TRUE(s) << s.error().Message();
  base::JSONSampler<> sampler(92);
  for (int round = 0; round < 50; ++round) {
    AuditEntry e;
    sampler.Fill(e, kAuditEntryJSON);
    auto line = EncodeEntry(e);
    ASSERT_TRUE(line) << line.error().Message();
    auto back = DecodeEntry(*line);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, e);
  }
}

}  // namespace
}  // namespace audit
