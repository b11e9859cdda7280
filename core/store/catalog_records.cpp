/*
 * Turns feed text into a Feed, turns records into JSON trees, and words the refusal of a cut-short
 * feed. DecodeFeed first parses the text, then maps the tree onto the struct. Item and Feed each
 * use one descriptor for reading and writing, so changing it affects both directions.
 */
#include "core/store/catalog_records.h"

#include "core/base/format.h"
#include "core/store/records_json.h"

namespace store {

namespace json = base::json;

std::string ErrTruncated::Message() const {
  // Arguments follow the sentence, not the field order: have 100, incoming 50 reads "lists 50
  // articles against 100".
  return base::Sprintf(
      "store: this full feed lists %d articles against %d in the catalogue and would delist %d of them; that usually "
      "means the export was cut short. Send it again, or set confirmTruncation if the assortment really did shrink",
      incoming, have, would_delist);
}

base::Error ErrTruncated::Error() const { return base::Error::WithDetail(Message(), *this); }

base::Result<Feed> DecodeFeed(std::string_view data) {
  auto value = base::ParseJSON(data);
  if (!value) {
    // Only the first value is read: when the text holds a whole value followed by more, the
    // parser stops at its end, and that prefix alone parses.
    const base::JSONSyntaxError* at = base::As<base::JSONSyntaxError>(value.error());
    // Offset 0 would leave an empty prefix, and an offset at the end would parse the same text
    // again.
    if (at && at->offset > 0 && at->offset < data.size()) {
      // If the prefix fails too, value keeps the first error, which is the one reported below.
      if (auto first = base::ParseJSON(data.substr(0, at->offset))) value = std::move(first);
    }
  }
  if (!value) return base::Fail(base::Errorf("store: could not read the feed: %w", value.error()));
  Feed feed;
  if (auto read = base::ReadJSONValue(*value, {}, base::DecodeMode::kStrict, feed); !read) {
    return base::Fail(base::Errorf("store: could not read the feed: %w", read.error()));
  }
  return feed;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Item& out) {
  return kItemJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Feed& out) {
  return kFeedJSON.Read(value, path, mode, out);
}

json::value ItemJSON(const Item& i) { return kItemJSON.Tree(i); }

json::value FeedJSON(const Feed& f) { return kFeedJSON.Tree(f); }

json::value ResultJSON(const Result& r) { return kResultJSON.Tree(r); }

json::value MappingJSON(const Mapping& m) { return kMappingJSON.Tree(m); }

json::value ImportRecordJSON(const ImportRecord& r) { return kImportRecordJSON.Tree(r); }

}  // namespace store
