// The shop server's shared configuration: the shop-wide part of a lane's configuration and, per
// lane id, that lane's fiscal register, terminals and pay buttons. Apply lays it over a lane's
// document. Its JSON is the shop server's document; credentials travel in it as the shop server
// holds them and are sealed when the lane next writes its own document.
//
// A plain value: copy it freely.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/config/config.h"

namespace hub {

// One lane's entry.
struct LaneSettings {
  config::KKM kkm{};
  std::vector<config::Terminal> terminals{};
  std::vector<config::PayButton> pay_buttons{};  // go with the terminals

  bool operator==(const LaneSettings&) const = default;
};

struct SharedConfig {
  std::string revision{};  // the shop server's; Apply does not read it
  config::Store store{};
  config::Rules rules{};
  std::vector<config::Staff> staff{};  // with PIN hashes, sign-in codes and badges
  std::vector<std::string> languages{};
  int64_t max_basket_items = 0;
  std::string manual_weight{};
  bool picker_all = false;
  std::vector<std::string> bag_skus{};
  std::vector<config::PayButton> pay_buttons{};
  std::string opens_at{};
  std::string closes_at{};
  std::map<std::string, LaneSettings> lanes{};  // by lane id

  // Lays the shop section, rules, staff and shop-wide lane fields over doc and, when lanes has
  // an entry for doc's lane id exactly, its register settings and, when the entry lists
  // terminals, its terminals and pay buttons. Neither normalises nor validates.
  void Apply(config::Config& doc) const;

  bool operator==(const SharedConfig&) const = default;
};

// Keys in the documented order; revision, pickerAll, bagSkus, payButtons, opensAt, closesAt and
// lanes left out when empty, an empty staff or language list written as null.
base::json::value ToJSON(const LaneSettings& lane);
base::json::value ToJSON(const SharedConfig& shared);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      LaneSettings& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      SharedConfig& out);

}  // namespace hub
