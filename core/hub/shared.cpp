#include "core/hub/shared.h"

namespace hub {

namespace json = base::json;

namespace {

template <typename T>
json::value List(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  json::array out;
  for (const T& item : list) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.emplace_back(item);
    } else {
      out.push_back(config::ToJSON(item));
    }
  }
  return out;
}

}  // namespace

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
  if (!entry->second.terminals.empty()) {
    l.terminals = entry->second.terminals;
    l.pay_buttons = entry->second.pay_buttons;
  }
}

json::value ToJSON(const LaneSettings& lane) {
  json::object o;
  o["kkm"] = config::ToJSON(lane.kkm);
  base::PutOmitEmpty(o, "terminals", List(lane.terminals));
  base::PutOmitEmpty(o, "payButtons", List(lane.pay_buttons));
  return o;
}

json::value ToJSON(const SharedConfig& s) {
  json::object o;
  base::PutOmitEmpty(o, "revision", json::value(s.revision));
  o["store"] = config::ToJSON(s.store);
  o["rules"] = config::ToJSON(s.rules);
  o["staff"] = List(s.staff);
  o["languages"] = List(s.languages);
  o["maxBasketItems"] = s.max_basket_items;
  o["manualWeight"] = s.manual_weight;
  base::PutOmitEmpty(o, "pickerAll", json::value(s.picker_all));
  base::PutOmitEmpty(o, "bagSkus", List(s.bag_skus));
  base::PutOmitEmpty(o, "payButtons", List(s.pay_buttons));
  base::PutOmitEmpty(o, "opensAt", json::value(s.opens_at));
  base::PutOmitEmpty(o, "closesAt", json::value(s.closes_at));
  json::object lanes;
  for (const auto& [id, lane] : s.lanes) lanes[id] = ToJSON(lane);
  base::PutOmitEmpty(o, "lanes", std::move(lanes));
  return o;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, LaneSettings& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, LaneSettings& l) {
    r.Read("kkm", l.kkm).Read("terminals", l.terminals).Read("payButtons", l.pay_buttons);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, SharedConfig& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, SharedConfig& s) {
    r.Read("revision", s.revision)
        .Read("store", s.store)
        .Read("rules", s.rules)
        .Read("staff", s.staff)
        .Read("languages", s.languages)
        .Read("maxBasketItems", s.max_basket_items)
        .Read("manualWeight", s.manual_weight)
        .Read("pickerAll", s.picker_all)
        .Read("bagSkus", s.bag_skus)
        .Read("payButtons", s.pay_buttons)
        .Read("opensAt", s.opens_at)
        .Read("closesAt", s.closes_at)
        .Read("lanes", s.lanes);
  });
}

}  // namespace hub
