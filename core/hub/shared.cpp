/*
 * Overlays the shop-wide values on a lane's document, then the entry filed under that document's
 * lane id, and passes JSON both ways through the codecs from records_json.h.
 */
#include "core/hub/shared.h"

#include "core/hub/records_json.h"

namespace hub {

namespace json = base::json;

void SharedConfig::Apply(config::Config& doc) const {
  doc.store = store;
  doc.rules = rules;
  doc.staff = staff;
  config::Lane& l = doc.lane;
  l.languages = languages;
  l.max_basket_items = max_basket_items;
  l.manual_weight = manual_weight;
  l.picker_all = picker_all;
  l.bag_skus = bag_skus;
  l.pay_buttons = pay_buttons;
  l.opens_at = opens_at;
  l.closes_at = closes_at;
  auto entry = lanes.find(l.id);
  if (entry == lanes.end()) return;
  l.kkm = entry->second.kkm;
  // Terminals and their buttons are replaced together or not at all; an entry without terminals
  // keeps the lane's own terminals, together with the shop-wide buttons set above.
  if (!entry->second.terminals.empty()) {
    l.terminals = entry->second.terminals;
    l.pay_buttons = entry->second.pay_buttons;
  }
}

json::value ToJSON(const LaneSettings& lane) { return kLaneSettingsJSON.Tree(lane); }

json::value ToJSON(const SharedConfig& shared) { return kSharedConfigJSON.Tree(shared); }

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, LaneSettings& out) {
  return kLaneSettingsJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, SharedConfig& out) {
  return kSharedConfigJSON.Read(value, path, mode, out);
}

}  // namespace hub
