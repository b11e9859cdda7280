// The rows of a feed checked one by one as the product catalogue would check them.
#include "core/store/feed_checker.h"

#include <span>
#include <string_view>
#include <unordered_set>

#include "core/config/config.h"
#include "core/store/catalog_internal.h"

namespace store::detail {

base::Result<Inputs> ReadInputs(sqlite::Connection& conn) {
  Inputs in;
  auto mappings = ReadMappings(conn);
  if (!mappings) return base::Fail(mappings.error());
  for (Mapping& m : *mappings) in.mappings[m.source_group] = std::move(m.categories);

  auto stmt = conn.Prepare("SELECT document FROM configuration WHERE id = 1");
  if (!stmt) return base::Fail(base::Errorf("store: reading the configuration's categories: %w", stmt.error()));
  auto row = stmt->Step();
  if (!row) return base::Fail(base::Errorf("store: reading the configuration's categories: %w", row.error()));
  if (!*row) return in;
  // Read as the configuration's own reader reads a stored document; credentials stay as written.
  config::Config stored;
  if (auto read = base::DecodeJSON(stmt->Text(0), base::DecodeMode::kLenient, stored); !read) {
    return base::Fail(base::Errorf("store: reading the configuration's categories: %w", read.error()));
  }
  for (const auto& [id, bit] : stored.CategoryBits()) in.categories.emplace(id, policy::Restriction(bit));
  return in;
}

namespace {

class RowChecker {
 public:
  RowChecker(const base::Clock& clock, Checked& out) : clock_(clock), out_(out) {}

  void Run(const Feed& feed) {
    const size_t n = feed.items.size();
    out_.articles.assign(n, {});
    out_.refusals.assign(n, {});
    std::vector<size_t> converted;
    converted.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      out_.refusals[i] = ConvertRow(feed.items[i], out_.inputs.mappings, feed.hold_without_price, out_.articles[i]);
      if (out_.refusals[i].empty()) converted.push_back(i);
    }
    // Articles are built together, many at a time: the catalogue checks every article as it
    // would alone and adds only the checks between articles (a repeated SKU, which a chunk never
    // holds, and shared codes), so a chunk that builds holds no article refused alone. A chunk
    // that fails is halved until each refused article is built alone, for its own words.
    std::unordered_set<std::string_view> skus;
    std::vector<size_t> chunk;
    for (size_t next = 0; next < converted.size();) {
      skus.clear();
      chunk.clear();
      while (next < converted.size() && chunk.size() < kChunk &&
             skus.insert(out_.articles[converted[next]].sku).second) {
        chunk.push_back(converted[next++]);
      }
      Check(chunk);
    }
  }

 private:
  static constexpr size_t kChunk = 512;

  void Check(std::span<const size_t> rows) {
    std::vector<products::Product> batch;
    batch.reserve(rows.size());
    for (size_t i : rows) batch.push_back(out_.articles[i]);
    auto built = products::FromRows(std::move(batch), {}, out_.inputs.categories, clock_);
    if (built) return;
    if (rows.size() == 1) {
      out_.refusals[rows[0]] = built.error().Message();
      return;
    }
    Check(rows.first(rows.size() / 2));
    Check(rows.subspan(rows.size() / 2));
  }

  const base::Clock& clock_;
  Checked& out_;
};

}  // namespace

void CheckRows(const Feed& feed, const base::Clock& clock, Checked& out) { RowChecker(clock, out).Run(feed); }

}  // namespace store::detail
