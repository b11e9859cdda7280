#include "core/store/catalog_records.h"

#include "core/base/format.h"

namespace store {

namespace json = base::json;

std::string ErrTruncated::Message() const {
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
    if (at && at->offset > 0 && at->offset < data.size()) {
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
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Item& i) {
    r.Read("sku", i.sku)
        .Read("posId", i.pos_id)
        .Read("ntin", i.ntin)
        .Read("name", i.name)
        .Read("nameKk", i.name_kk)
        .Read("nameEn", i.name_en)
        .Read("group", i.group)
        .Read("barcodes", i.barcodes)
        .Read("plu", i.plu)
        .Read("itemCode", i.item_code)
        .Read("price", i.price)
        .Read("promoPrice", i.promo_price)
        .Read("promoFrom", i.promo_from)
        .Read("promoTo", i.promo_to)
        .Read("vat", i.vat)
        .Read("unit", i.unit)
        .Read("marking", i.marking)
        .Read("maxQty", i.max_qty)
        .Read("minWeight", i.min_weight)
        .Read("maxWeight", i.max_weight)
        .Read("shelf", i.shelf)
        .Read("delisted", i.delisted);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Feed& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Feed& f) {
    r.Read("mode", f.mode)
        .Read("source", f.source)
        .Read("items", f.items)
        .Read("confirmTruncation", f.confirm_truncation)
        .Read("holdWithoutPrice", f.hold_without_price);
  });
}

json::value ItemJSON(const Item& i) {
  json::object o;
  o["sku"] = i.sku;
  base::PutOmitEmpty(o, "posId", json::value(i.pos_id));
  base::PutOmitEmpty(o, "ntin", json::value(i.ntin));
  o["name"] = i.name;
  base::PutOmitEmpty(o, "nameKk", json::value(i.name_kk));
  base::PutOmitEmpty(o, "nameEn", json::value(i.name_en));
  base::PutOmitEmpty(o, "group", json::value(i.group));
  base::PutOmitEmpty(o, "barcodes", base::StringsJSON(i.barcodes));
  base::PutOmitEmpty(o, "plu", json::value(i.plu));
  base::PutOmitEmpty(o, "itemCode", json::value(i.item_code));
  o["price"] = i.price;
  base::PutOmitEmpty(o, "promoPrice", json::value(i.promo_price));
  base::PutOmitEmpty(o, "promoFrom", json::value(i.promo_from));
  base::PutOmitEmpty(o, "promoTo", json::value(i.promo_to));
  base::PutOmitEmpty(o, "vat", json::value(i.vat));
  base::PutOmitEmpty(o, "unit", json::value(i.unit));
  base::PutOmitEmpty(o, "marking", json::value(i.marking));
  base::PutOmitEmpty(o, "maxQty", json::value(i.max_qty));
  base::PutOmitEmpty(o, "minWeight", json::value(i.min_weight));
  base::PutOmitEmpty(o, "maxWeight", json::value(i.max_weight));
  base::PutOmitEmpty(o, "shelf", json::value(i.shelf));
  base::PutOmitEmpty(o, "delisted", json::value(i.delisted));
  return o;
}

json::value FeedJSON(const Feed& f) {
  json::object o;
  o["mode"] = f.mode;
  o["source"] = f.source;
  json::array items;
  items.reserve(f.items.size());
  for (const Item& i : f.items) items.push_back(ItemJSON(i));
  o["items"] = std::move(items);
  base::PutOmitEmpty(o, "confirmTruncation", json::value(f.confirm_truncation));
  base::PutOmitEmpty(o, "holdWithoutPrice", json::value(f.hold_without_price));
  return o;
}

json::value ResultJSON(const Result& r) {
  json::object o;
  o["mode"] = r.mode;
  o["items"] = r.items;
  o["created"] = r.created;
  o["updated"] = r.updated;
  o["delisted"] = r.delisted;
  o["review"] = r.review;
  base::PutOmitEmpty(o, "newGroups", base::StringsJSON(r.new_groups));
  json::array rejected;
  for (const Rejection& x : r.rejected) rejected.push_back(json::object{{"sku", x.sku}, {"reason", x.reason}});
  base::PutOmitEmpty(o, "rejected", std::move(rejected));
  json::array renamed;
  for (const Rename& x : r.renamed) renamed.push_back(json::object{{"from", x.from}, {"to", x.to}});
  base::PutOmitEmpty(o, "renamed", std::move(renamed));
  return o;
}

json::value MappingJSON(const Mapping& m) {
  json::object o;
  o["sourceGroup"] = m.source_group;
  o["categories"] = base::StringsJSON(m.categories);
  base::PutOmitEmpty(o, "decidedBy", json::value(m.decided_by));
  base::PutOmitEmpty(o, "decidedAt", json::value(m.decided_at));
  return o;
}

json::value GroupWaitingJSON(const GroupWaiting& g) {
  json::object o;
  o["sourceGroup"] = g.source_group;
  o["articles"] = g.articles;
  return o;
}

json::value ImportRecordJSON(const ImportRecord& r) {
  json::object o;
  o["at"] = r.at;
  o["source"] = r.source;
  o["mode"] = r.mode;
  o["items"] = r.items;
  o["created"] = r.created;
  o["updated"] = r.updated;
  o["delisted"] = r.delisted;
  o["review"] = r.review;
  base::PutOmitEmpty(o, "note", json::value(r.note));
  return o;
}

json::value PhotoRecordJSON(const PhotoRecord& r) {
  json::object o;
  o["sku"] = r.sku;
  base::PutOmitEmpty(o, "path", json::value(r.path));
  base::PutOmitEmpty(o, "sourceUrl", json::value(r.source_url));
  base::PutOmitEmpty(o, "fetchedAt", json::value(r.fetched_at));
  base::PutOmitEmpty(o, "note", json::value(r.note));
  return o;
}

}  // namespace store
