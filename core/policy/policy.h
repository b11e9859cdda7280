// The shop's sale rules and their verdicts. A RuleSet holds the regulated categories with their
// minimum ages, the daily windows in which categories may not be sold, the marking rules with
// their request and enforcement dates, the categories this shop may not sell at all and the
// basket-size limit. EvalLine judges one basket line and EvalBasket the basket as a whole at a
// given instant; each answer is a list of Blocks, one per reason the goods may not be paid for
// yet, with the way it is resolved. The module reads no clock and does no input or output.
//
// Safe from any thread: a RuleSet is never changed once built and is shared read-only; the
// evaluation functions change none of their inputs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"

namespace policy {

// A set of regulated categories: each category of a rule set owns exactly one bit.
class Restriction {
 public:
  constexpr Restriction() = default;
  constexpr explicit Restriction(uint32_t bits) : bits_(bits) {}

  // The raw bit set.
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  // True when the two sets have a bit in common.
  constexpr bool Shares(Restriction other) const { return (bits_ & other.bits_) != 0; }
  // The number of set bits.
  int Count() const;
  // The set bits from the lowest up, each by name ("alcohol-strong", "alcohol-light",
  // "tobacco") or as "category-bit-%d" with its index, joined by "+"; "none" when empty.
  std::string String() const;

  friend constexpr bool operator==(Restriction, Restriction) = default;
  friend constexpr Restriction operator&(Restriction a, Restriction b) { return Restriction(a.bits_ & b.bits_); }
  friend constexpr Restriction operator|(Restriction a, Restriction b) { return Restriction(a.bits_ | b.bits_); }
  constexpr Restriction& operator|=(Restriction b) { return *this = *this | b; }

 private:
  uint32_t bits_ = 0;
};

// The three bits the module knows by name.
inline constexpr Restriction kAlcoholStrong{1};
inline constexpr Restriction kAlcoholLight{2};
inline constexpr Restriction kTobacco{4};

// The marking an article must carry under the national marking scheme.
enum class MarkingType : int32_t { kNone = 0, kTobacco = 1, kBeer = 2, kMotorOil = 3, kTextile = 4 };
// "none", "tobacco", "beer", "motor-oil", "textile"; "marking(%d)" for any other value.
std::string String(MarkingType type);

// The code of a block, lower-case text; the notice table translates it for the customer.
using BlockCode = std::string;
inline constexpr char kBlockStoreNotPermitted[] = "store_not_permitted";
inline constexpr char kBlockTimeWindow[] = "time_window";  // a window without a code of its own
inline constexpr char kBlockAgeRestricted[] = "age_restricted";
inline constexpr char kBlockMarkingRequired[] = "marking_required";
inline constexpr char kBlockMarkingMismatch[] = "marking_mismatch";
inline constexpr char kBlockPriceAboveMRP[] = "price_above_mrp";
inline constexpr char kBlockQtyLimit[] = "qty_limit";
inline constexpr char kBlockBasketItemLimit[] = "basket_item_limit";
inline constexpr char kBlockMarkingDuplicate[] = "marking_duplicate";

// How a block is resolved.
enum class Resolution : int32_t {
  kRemoveItem = 0,         // the customer takes the item off
  kAttendantApproval = 1,  // an attendant approves
  kScanMarkingCode = 2,    // the marking code is scanned
  kStaffedLane = 3,        // the customer goes to a staffed lane
};
// "remove-item", "attendant-approval", "scan-marking-code", "staffed-lane"; "unknown" otherwise.
std::string String(Resolution resolution);

// A regulated category.
struct Category {
  std::string id{};
  Restriction bit{};                           // exactly one bit in a valid rule set
  std::map<std::string, std::string> names{};  // language code -> display name
  int min_age = 0;                             // 0 to 30; 0: no age check

  // The name in lang when present and not empty, else the "ru" name when so, else the id.
  std::string Name(std::string_view lang) const;

  bool operator==(const Category&) const = default;
};

// A daily period, half-open [from_min, to_min) in minutes of the shop's day, in which the
// categories it applies to may not be sold. When to_min < from_min it runs past midnight.
struct SaleWindow {
  Restriction applies{};
  int from_min = 0;         // 0 to 1439
  int to_min = 0;           // 0 to 1439
  std::string citation{};   // the legal note shown with the block
  std::vector<int> days{};  // weekdays, 0 Sunday to 6 Saturday; empty: every day
  BlockCode code{};         // empty: "time_window"

  // Whether the window prohibits a sale at t, an instant already expressed in the shop's zone:
  // the wall-clock minute (seconds ignored) lies in the period and the day is listed. In the
  // after-midnight part of an overnight window the day tested is the previous weekday, the day
  // that night's period began.
  bool ProhibitsAt(const base::Time& t) const;

  bool operator==(const SaleWindow&) const = default;
};

// From request_from on, goods of the type must have their marking code scanned; from
// enforce_from on, no attendant may waive it. A zero instant lies before every real one.
struct MarkingRule {
  MarkingType type = MarkingType::kNone;
  base::Time request_from{};
  base::Time enforce_from{};

  bool operator==(const MarkingRule&) const = default;
};

// The evaluation's view of one live basket line, filled by the basket.
struct Line {
  std::string sku{};
  Restriction restrictions{};
  MarkingType marking = MarkingType::kNone;
  money::Amount unit_price{};
  money::Qty qty{};
  money::Qty max_qty{};          // 0: no limit
  catalog::GTIN item_gtin{};     // GTIN of the article
  bool marking_scanned = false;  // a marking code is attached
  catalog::GTIN marking_gtin{};  // GTIN read from that code
  bool marking_has_mrp = false;  // the code carries a maximum retail price
  money::Amount marking_mrp{};
  std::string marking_key{};      // identity of the attached code
  bool package_unmarked = false;  // an attendant confirmed the package carries no code
  std::string age_approved_by{};  // who confirmed the customer's age; empty: nobody

  bool operator==(const Line&) const = default;
};

// One reason why a line or the basket may not be paid for yet. Fields a block does not use
// are zero or empty.
struct Block {
  BlockCode code{};
  policy::Resolution resolution = Resolution::kRemoveItem;
  std::string detail{};                 // an English sentence for staff and the log
  bool alert = false;                   // a price warning
  bool attendant_may_override = false;  // an attendant may waive it
  int64_t count = 0;                    // basket size
  int64_t limit = 0;                    // basket limit
  int min_age = 0;
  std::string category_id{};
  std::string until{};  // "HH:MM", when a sale window ends

  bool operator==(const Block&) const = default;
};

// The verdict for one line.
struct Decision {
  std::vector<Block> blocks{};

  // True when there is no block.
  bool Allowed() const { return blocks.empty(); }
  // True when some block is resolved by an attendant or may be waived by one.
  bool NeedsAttendant() const;

  bool operator==(const Decision&) const = default;
};

// The shop's sale rules as one immutable value. Categories, windows and marking rules are
// evaluated in list order.
struct RuleSet {
  std::string version{};
  std::optional<base::Zone> location{};  // the shop's time zone
  int min_age = 0;                       // the shop's default age, 1 to 30; not read by evaluation
  std::vector<Category> categories{};
  std::vector<SaleWindow> windows{};
  std::vector<MarkingRule> marking{};
  Restriction store_denies{};    // categories this shop may not sell at all
  int64_t max_basket_items = 0;  // 0: no limit

  // The first problem in this order: version, location, default age, each category (id,
  // duplicate id, one bit, shared bit, age), each window (applies, minutes, empty or whole
  // day, weekdays), each marking rule (duplicate type, enforcement before request), a
  // negative basket limit. Messages begin "policy: ".
  base::Status Validate() const;

  // The category with the highest age (above 0) among those that share a bit with restrictions,
  // the first of them in list order on a tie; null when none asks an age. EvalLine's age block
  // and every age shown for an article come from it.
  const Category* OldestCategory(Restriction restrictions) const;
  // The age OldestCategory asks; 0 when none.
  int AgeFor(Restriction restrictions) const;

  // The blocks of one line at now, in this order: store denial, the first prohibiting sale
  // window, age, marking (up to two), quantity. Needs a rule set that passed Validate.
  std::vector<Block> EvalLine(const base::Time& now, const Line& line) const;

  // The basket-wide blocks: the basket-size block for item_count (the basket's count for the
  // limit), then one block listing duplicate marking codes among the lines (basket order).
  std::vector<Block> EvalBasket(const base::Time& now, const std::vector<Line>& lines, int64_t item_count) const;
};

// The JSON form of a restriction set, its bits (for base::JSONRecord's writers), and its reader
// (named "uint32" in type errors).
constexpr uint32_t JSONScalar(Restriction r) { return r.Bits(); }
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      Restriction& out);

}  // namespace policy
