/*
 * Judges basket lines and whole baskets against a shop's rules and returns the reasons that hold
 * up payment. Validate comes first, because the evaluation relies on what it checks, such as one
 * bit per category and one rule per marking type. EvalLine converts the instant to the shop's zone
 * once and hands it to the sale windows and to EvalMarking, while the age check goes through
 * OldestCategory. EvalBasket looks only at what single lines cannot show: the item count and
 * marking codes that occur twice. Nothing is kept between calls, so equal inputs give equal
 * blocks.
 */
#include "core/policy/policy.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>

#include "core/base/format.h"

namespace policy {

int Restriction::Count() const { return std::popcount(bits_); }

// Bits 9 (1 + 8) give "alcohol-strong+category-bit-3": the known names hang on the bit's value,
// the fallback on its index.
std::string Restriction::String() const {
  if (bits_ == 0) return "none";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    uint32_t bit = uint32_t{1} << i;
    if ((bits_ & bit) == 0) continue;
    if (!out.empty()) out += "+";
    switch (bit) {
      case 1:
        out += "alcohol-strong";
        break;
      case 2:
        out += "alcohol-light";
        break;
      case 4:
        out += "tobacco";
        break;
      default:
        out += base::Sprintf("category-bit-%d", i);
    }
  }
  return out;
}

// The enum can hold any int32_t, so a value without a case falls past the switch and is printed as
// a number, such as "marking(9)".
std::string String(MarkingType type) {
  switch (type) {
    case MarkingType::kNone:
      return "none";
    case MarkingType::kTobacco:
      return "tobacco";
    case MarkingType::kBeer:
      return "beer";
    case MarkingType::kMotorOil:
      return "motor-oil";
    case MarkingType::kTextile:
      return "textile";
  }
  return base::Sprintf("marking(%d)", static_cast<int32_t>(type));
}

std::string String(Resolution resolution) {
  switch (resolution) {
    case Resolution::kRemoveItem:
      return "remove-item";
    case Resolution::kAttendantApproval:
      return "attendant-approval";
    case Resolution::kScanMarkingCode:
      return "scan-marking-code";
    case Resolution::kStaffedLane:
      return "staffed-lane";
  }
  return "unknown";
}

// An empty name counts as missing, so a blank translation falls through to the next choice instead
// of showing nothing.
std::string Category::Name(std::string_view lang) const {
  if (auto it = names.find(std::string(lang)); it != names.end() && !it->second.empty()) return it->second;
  if (auto it = names.find("ru"); it != names.end() && !it->second.empty()) return it->second;
  return id;
}

// An unscanned marking code in its grace period counts here through attendant_may_override,
// although its resolution is scanning. An empty list gives false.
bool Decision::NeedsAttendant() const {
  return std::any_of(blocks.begin(), blocks.end(), [](const Block& b) {
    return b.resolution == Resolution::kAttendantApproval || b.attendant_may_override;
  });
}

bool SaleWindow::ProhibitsAt(const base::Time& t) const {
  base::Civil c = t.ToCivil();
  int m = c.hour * 60 + c.minute;
  bool overnight = to_min < from_min;
  // From 1320 to 480 (22:00 to 08:00), minute 1380 matches the first half of the overnight test
  // and minute 120 the second; 480 itself is outside. Equal bounds match neither form, so such a
  // window never prohibits.
  bool inside = to_min > from_min ? (m >= from_min && m < to_min) : overnight && (m >= from_min || m < to_min);
  if (!inside) return false;
  if (days.empty()) return true;
  // After midnight the night still belongs to the day on which its period began.
  int day = overnight && m < to_min ? (c.weekday + 6) % 7 : c.weekday;
  return std::find(days.begin(), days.end(), day) != days.end();
}

// Stops at the first problem, so the order of the checks decides which message is seen.
base::Status RuleSet::Validate() const {
  if (version.empty()) return base::Fail(base::Errorf("policy: rule set has no version"));
  if (!location) return base::Fail(base::Errorf("policy: rule set %s has no location", version));
  if (min_age < 1 || min_age > 30) {
    return base::Fail(base::Errorf("policy: rule set %s has implausible MinAge %d", version, min_age));
  }
  std::set<std::string> ids;
  std::map<uint32_t, std::string> owners;
  for (const Category& c : categories) {
    if (c.id.empty()) return base::Fail(base::Errorf("policy: rule set %s has a category with no id", version));
    if (!ids.insert(c.id).second) return base::Fail(base::Errorf("policy: duplicate category id %q", c.id));
    // This has to precede the check for a shared bit: only with exactly one bit each does
    // comparing whole values find every overlap.
    if (c.bit.Count() != 1) {
      return base::Fail(base::Errorf("policy: category %q must own exactly one bit, has %d", c.id, c.bit.Bits()));
    }
    // A failed emplace leaves the first owner in place, so the message names both categories.
    if (auto [it, added] = owners.emplace(c.bit.Bits(), c.id); !added) {
      return base::Fail(base::Errorf("policy: categories %q and %q share bit %d", it->second, c.id, c.bit.Bits()));
    }
    if (c.min_age < 0 || c.min_age > 30) {
      return base::Fail(base::Errorf("policy: category %q has implausible MinAge %d", c.id, c.min_age));
    }
  }
  for (const SaleWindow& w : windows) {
    if (w.applies.Empty()) return base::Fail(base::Errorf("policy: window %q applies to nothing", w.citation));
    // Since 1440 is refused, a window that ends at midnight is written with to_min 0, which
    // ProhibitsAt treats as overnight: 1320 to 0 covers 22:00 to 23:59.
    if (w.from_min < 0 || w.from_min > 1439 || w.to_min < 0 || w.to_min > 1439) {
      return base::Fail(base::Errorf("policy: window %q has minutes outside a day", w.citation));
    }
    if (w.from_min == w.to_min) {
      return base::Fail(base::Errorf("policy: window %q is empty or covers the whole day", w.citation));
    }
    for (int day : w.days) {
      if (day < 0 || day > 6) {
        return base::Fail(base::Errorf("policy: window %q has weekday %d outside a week", w.citation, day));
      }
    }
  }
  // EvalMarking stops at the first rule of a type, so a second one would never take effect.
  std::set<MarkingType> types;
  for (const MarkingRule& rule : marking) {
    if (!types.insert(rule.type).second) {
      return base::Fail(base::Errorf("policy: duplicate marking rule for %s", String(rule.type)));
    }
    // Equal instants pass and leave no grace period.
    if (rule.enforce_from.Before(rule.request_from)) {
      return base::Fail(base::Errorf("policy: marking %s enforces before it requests", String(rule.type)));
    }
  }
  if (max_basket_items < 0) {
    return base::Fail(base::Errorf("policy: rule set %s has negative MaxBasketItems", version));
  }
  return base::Ok();
}

namespace {

// An attached code is checked against the article and the price, which can give two blocks; a
// missing one gives at most one. Goods without a rule, or before its request date, give none.
std::vector<Block> EvalMarking(const RuleSet& rules, const base::Time& t, const Line& line) {
  std::vector<Block> out;
  if (line.marking == MarkingType::kNone) return out;
  auto rule = std::find_if(rules.marking.begin(), rules.marking.end(),
                           [&](const MarkingRule& r) { return r.type == line.marking; });
  if (rule == rules.marking.end() || t.Before(rule->request_from)) return out;
  if (line.marking_scanned) {
    // GTINs are compared only when both are known, so a missing one is no mismatch.
    if (!line.marking_gtin.Empty() && !line.item_gtin.Empty() && line.marking_gtin != line.item_gtin) {
      out.push_back(Block{
          .code = kBlockMarkingMismatch,
          .resolution = Resolution::kScanMarkingCode,
          .detail = base::Sprintf("scanned code is for GTIN %s but the item is %s", line.marking_gtin.String(),
                                  line.item_gtin.String()),
      });
    }
    // A price equal to the MRP passes.
    if (line.marking_has_mrp && line.marking_mrp < line.unit_price) {
      out.push_back(Block{
          .code = kBlockPriceAboveMRP,
          .resolution = Resolution::kRemoveItem,
          .detail = base::Sprintf("%s priced %s above the MRP %s in its marking code", line.sku,
                                  line.unit_price.String(), line.marking_mrp.String()),
          .alert = true,
      });
    }
    return out;
  }
  // Grace runs from request_from up to, but not including, enforce_from. During it an attendant
  // may waive the scan, and a package confirmed as unmarked passes; afterwards neither helps.
  bool grace = t.Before(rule->enforce_from);
  if (grace && line.package_unmarked) return out;
  out.push_back(Block{
      .code = kBlockMarkingRequired,
      .resolution = Resolution::kScanMarkingCode,
      .detail = base::Sprintf("%s (%s marking) needs its DataMatrix scanned", line.sku, String(line.marking)),
      .attendant_may_override = grace,
  });
  return out;
}

}  // namespace

const Category* RuleSet::OldestCategory(Restriction restrictions) const {
  const Category* oldest = nullptr;
  for (const Category& c : categories) {
    if (c.min_age <= 0 || !c.bit.Shares(restrictions)) continue;
    // The strict comparison keeps the earlier category on a tie: ages 18, 21, 21 give the second.
    if (!oldest || c.min_age > oldest->min_age) oldest = &c;
  }
  return oldest;
}

int RuleSet::AgeFor(Restriction restrictions) const {
  const Category* oldest = OldestCategory(restrictions);
  return oldest ? oldest->min_age : 0;
}

// The checks do not stop at the first hit, so one line can collect several blocks, for instance
// for a sale window and for age together.
std::vector<Block> RuleSet::EvalLine(const base::Time& now, const Line& line) const {
  std::vector<Block> out;
  // The windows read the wall clock, so they need the shop's zone.
  const base::Time t = location ? location->In(now) : now;

  if (Restriction denied = store_denies & line.restrictions; !denied.Empty()) {
    out.push_back(Block{
        .code = kBlockStoreNotPermitted,
        .resolution = Resolution::kRemoveItem,
        .detail = base::Sprintf("%s may not be sold at this location (%s)", denied.String(), line.sku),
    });
  }

  for (const SaleWindow& w : windows) {
    if (!w.applies.Shares(line.restrictions) || !w.ProhibitsAt(t)) continue;
    std::string category;
    // Names the first category that both the window and the line contain; the id stays empty when
    // no category owns such a bit.
    for (const Category& c : categories) {
      if (!c.bit.Empty() && c.bit.Shares(w.applies & line.restrictions)) {
        category = c.id;
        break;
      }
    }
    base::Civil clock = t.ToCivil();
    // The end is formatted from minutes: 510 becomes "08:30".
    out.push_back(Block{
        .code = w.code.empty() ? BlockCode(kBlockTimeWindow) : w.code,
        .resolution = Resolution::kRemoveItem,
        .detail = base::Sprintf("%s at %02d:%02d local: %s", line.sku, clock.hour, clock.minute, w.citation),
        .category_id = category,
        .until = base::Sprintf("%02d:%02d", w.to_min / 60, w.to_min % 60),
    });
    // One window is enough to stop the sale, so later ones are not reported.
    break;
  }

  if (const Category* oldest = OldestCategory(line.restrictions); oldest && line.age_approved_by.empty()) {
    out.push_back(Block{
        .code = kBlockAgeRestricted,
        .resolution = Resolution::kAttendantApproval,
        .detail = base::Sprintf("%s requires age %d+ confirmation", line.sku, oldest->min_age),
        .min_age = oldest->min_age,
        .category_id = oldest->id,
    });
  }

  for (Block& b : EvalMarking(*this, t, line)) out.push_back(std::move(b));

  // A quantity equal to the limit passes.
  if (line.max_qty.Milli() > 0 && line.qty > line.max_qty) {
    out.push_back(Block{
        .code = kBlockQtyLimit,
        .resolution = Resolution::kStaffedLane,
        .detail = base::Sprintf("%s quantity %s exceeds the self-checkout limit %s", line.sku, line.qty.String(),
                                line.max_qty.String()),
    });
  }
  return out;
}

std::vector<Block> RuleSet::EvalBasket(const base::Time& /*now*/, const std::vector<Line>& lines,
                                       int64_t item_count) const {
  std::vector<Block> out;
  if (max_basket_items > 0 && item_count > max_basket_items) {
    out.push_back(Block{
        .code = kBlockBasketItemLimit,
        .resolution = Resolution::kStaffedLane,
        .detail = base::Sprintf("%d items exceeds the self-checkout limit of %d", item_count, max_basket_items),
        .count = item_count,
        .limit = max_basket_items,
    });
  }

  std::map<std::string, std::string> first_sku;  // marking key -> SKU of the first line with it
  std::vector<std::string> entries;
  for (const Line& line : lines) {
    if (line.marking_key.empty()) continue;
    // The first line keeps the key. If A, B and C share one, the entries are "B (already on A)"
    // and "C (already on A)".
    auto [it, added] = first_sku.emplace(line.marking_key, line.sku);
    if (!added) entries.push_back(base::Sprintf("%s (already on %s)", line.sku, it->second));
  }
  if (!entries.empty()) {
    std::sort(entries.begin(), entries.end());  // std::string orders bytes as unsigned
    std::string detail = "duplicate marking codes: [";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) detail += " ";
      detail += entries[i];
    }
    detail += "]";
    out.push_back(Block{
        .code = kBlockMarkingDuplicate,
        .resolution = Resolution::kScanMarkingCode,
        .detail = std::move(detail),
    });
  }
  return out;
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      Restriction& out) {
  uint32_t bits = 0;
  // The bits are read into a local first, so a failed read leaves out unchanged.
  if (base::Status s = base::ReadJSONValue(value, path, mode, bits); !s) return s;
  out = Restriction(bits);
  return base::Ok();
}

}  // namespace policy
