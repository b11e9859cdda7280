// The records of the catalogue tables and of the back-office feed import: group mappings, the
// import history, photo bookkeeping, the feed document with its rows, and the account of one
// import. Plain values with their JSON forms (the keys the manager console receives); safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"

namespace store {

// The shop's decision for one back-office product group: the restricted categories its
// articles belong to (sorted, possibly none).
struct Mapping {
  std::string source_group;
  std::vector<std::string> categories;
  std::string decided_by;  // staff id, may be empty
  std::string decided_at;  // stamp, may be empty

  bool operator==(const Mapping&) const = default;
};

// A product group that articles carry and nobody has decided yet.
struct GroupWaiting {
  std::string source_group;
  int64_t articles = 0;

  bool operator==(const GroupWaiting&) const = default;
};

// One row of the import history, as stored.
struct ImportRecord {
  std::string at;
  std::string source;
  std::string mode;
  int64_t items = 0;
  int64_t created = 0;
  int64_t updated = 0;
  int64_t delisted = 0;
  int64_t review = 0;
  std::string note;

  bool operator==(const ImportRecord&) const = default;
};

// Where an article's photograph is stored and where it came from.
struct PhotoRecord {
  std::string sku;
  std::string path;        // relative to the base directory, empty: not stored
  std::string source_url;  // the address it was fetched from
  std::string fetched_at;  // RFC 3339
  std::string note;        // why the last fetch failed

  bool operator==(const PhotoRecord&) const = default;
};

// One article row of a back-office feed, as sent.
struct Item {
  std::string sku;
  std::string pos_id;
  std::string ntin;
  std::string name;
  std::string name_kk;
  std::string name_en;
  std::string group;
  std::vector<std::string> barcodes;
  std::string plu;
  std::string item_code;
  std::string price;
  std::string promo_price;
  std::string promo_from;
  std::string promo_to;
  std::string vat;
  std::string unit;
  std::string marking;
  int64_t max_qty = 0;
  int64_t min_weight = 0;
  int64_t max_weight = 0;
  std::string shelf;
  bool delisted = false;

  bool operator==(const Item&) const = default;
};

// A back-office catalogue feed: the whole assortment ("full") or some articles ("partial").
struct Feed {
  std::string mode;
  std::string source;
  std::vector<Item> items;
  bool confirm_truncation = false;  // a full feed may delist many articles
  bool hold_without_price = false;  // rows without a price are held at "0" instead of refused
  bool update_known_only = false;   // never in JSON: only known articles are written

  bool operator==(const Feed&) const = default;
};

struct Rejection {
  std::string sku;
  std::string reason;

  bool operator==(const Rejection&) const = default;
};

struct Rename {
  std::string from;
  std::string to;

  bool operator==(const Rename&) const = default;
};

// The account of one import or preview.
struct Result {
  std::string mode{};
  int64_t items = 0;  // rows in the feed, whatever became of them
  int64_t created = 0;
  int64_t updated = 0;
  int64_t delisted = 0;
  int64_t review = 0;                     // written rows held for a manager's decision
  std::vector<std::string> new_groups{};  // ascending, each once
  std::vector<Rejection> rejected{};      // feed order
  std::vector<Rename> renamed{};          // feed order

  bool operator==(const Result&) const = default;
};

// The refusal of a full feed that would delist more than 0.4 of the active articles. It is the
// detail of the error the import returns: found with base::As<ErrTruncated>.
struct ErrTruncated {
  int64_t have = 0;          // active articles stored
  int64_t incoming = 0;      // articles in the feed
  int64_t would_delist = 0;  // active articles the feed would delist

  // "store: this full feed lists %d articles against %d in the catalogue and would delist %d
  // of them; ..." (incoming, have, would delist).
  std::string Message() const;
  base::Error Error() const;
};

// Decodes the first JSON value of data as a feed, strictly (a key the document does not define
// is an error); what follows that value is not read. Refuses "store: could not read the feed:
// %w".
base::Result<Feed> DecodeFeed(std::string_view data);

// JSON readers, found by base::ObjectReader; a failed read leaves out unchanged.
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Item& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Feed& out);

// JSON forms. An item leaves out every key but sku, name and price when empty; a feed leaves
// out its two flags when false; a result leaves out empty newGroups, rejected and renamed; a
// mapping always has categories and leaves out empty decidedBy and decidedAt; an import record
// leaves out an empty note.
base::json::value ItemJSON(const Item& item);
base::json::value FeedJSON(const Feed& feed);
base::json::value ResultJSON(const Result& result);
base::json::value MappingJSON(const Mapping& mapping);
base::json::value ImportRecordJSON(const ImportRecord& record);

}  // namespace store
