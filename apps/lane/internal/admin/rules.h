// The documents and edits of the manager console's rules screen: the rules document (sale
// rules, shop, staff without any PIN or hash, and the vocabularies of the screen) and the rules
// edit with its strict decoder. Plain values with their JSON forms; safe to copy between
// threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json_form.h"
#include "core/config/config.h"
#include "core/config/config_json.h"

namespace admin {

// A category of the document and of the edit. An edit's bit is ignored: a kept id keeps its
// stored bit and a new one is given a free bit.
struct CategoryEdit {
  std::string id{};
  uint32_t bit = 0;
  std::map<std::string, std::string> names{};
  int min_age = 0;

  bool operator==(const CategoryEdit&) const = default;
};

inline constexpr auto kCategoryEditJSON = base::JSONRecord<CategoryEdit>(
    base::Field("id", &CategoryEdit::id), base::OmitEmpty("bit", &CategoryEdit::bit),
    base::NullIfEmpty("names", &CategoryEdit::names), base::Field("minAge", &CategoryEdit::min_age));

// A staff member of the document and of the edit. The document never carries a PIN; in an edit
// pin is a new PIN and uid is ignored (a kept member keeps its sign-in code, a new one is given
// one).
struct StaffEdit {
  std::string id{};
  std::string uid{};
  std::string name{};
  std::string role{};
  std::string barcode{};
  std::string pin{};
  bool disabled = false;

  bool operator==(const StaffEdit&) const = default;
};

inline constexpr auto kStaffEditJSON = base::JSONRecord<StaffEdit>(
    base::Field("id", &StaffEdit::id), base::OmitEmpty("uid", &StaffEdit::uid), base::Field("name", &StaffEdit::name),
    base::Field("role", &StaffEdit::role), base::OmitEmpty("barcode", &StaffEdit::barcode),
    base::OmitEmpty("pin", &StaffEdit::pin, config::kCredentialTextJSON),
    base::OmitEmpty("disabled", &StaffEdit::disabled));

// The rules edit. Every field replaces what is stored (an absent one with its empty value),
// except an empty version, an absent staff list (null counts as absent; [] is a list with
// nobody) and the shop's name and time zone when absent or empty.
struct RulesEdit {
  std::string version{};
  int64_t max_basket_items = 0;
  std::vector<std::string> denies_categories{};
  std::vector<CategoryEdit> categories{};
  std::vector<config::Window> windows{};
  std::optional<std::vector<StaffEdit>> staff{};
  std::optional<std::map<std::string, std::string>> store{};

  bool operator==(const RulesEdit&) const = default;
};

inline constexpr auto kRulesEditJSON = base::JSONRecord<RulesEdit>(
    base::Field("version", &RulesEdit::version), base::Field("maxBasketItems", &RulesEdit::max_basket_items),
    base::NullIfEmpty("deniesCategories", &RulesEdit::denies_categories),
    base::Field("categories", &RulesEdit::categories, kCategoryEditJSON),
    base::NullIfEmpty("windows", &RulesEdit::windows, config::kWindowJSON),
    base::OmitEmpty("staff", &RulesEdit::staff, kStaffEditJSON), base::OmitEmpty("store", &RulesEdit::store));

// Decodes the whole body strictly, refusing as DecodeProductsEdit does with "admin: could not
// read the rules: %w". A PIN that is not text is refused naming its field, never its value.
base::Result<RulesEdit> DecodeRulesEdit(std::string_view body);

// The shop as the rules document shows it.
struct ShopEntry {
  std::string name{};
  std::string timezone{};

  bool operator==(const ShopEntry&) const = default;
};

inline constexpr auto kShopEntryJSON =
    base::JSONRecord<ShopEntry>(base::Field("name", &ShopEntry::name), base::Field("timezone", &ShopEntry::timezone));

// What the rules screen reads: the stored rules (denied categories and windows null when none),
// each category with its bit, the staff in stored order without PINs or hashes, the shop, the
// lane's customer languages and the weekday names a window may name.
struct RulesDocument {
  std::string version{};
  int64_t max_basket_items = 0;
  std::vector<std::string> denies_categories{};
  std::vector<CategoryEdit> categories{};
  std::vector<config::Window> windows{};
  std::vector<StaffEdit> staff{};
  ShopEntry store{};
  std::vector<std::string> languages{};
  std::vector<std::string> weekdays{};

  bool operator==(const RulesDocument&) const = default;
};

inline constexpr auto kRulesDocumentJSON = base::JSONRecord<RulesDocument>(
    base::Field("version", &RulesDocument::version), base::Field("maxBasketItems", &RulesDocument::max_basket_items),
    base::NullIfEmpty("deniesCategories", &RulesDocument::denies_categories),
    base::Field("categories", &RulesDocument::categories, kCategoryEditJSON),
    base::NullIfEmpty("windows", &RulesDocument::windows, config::kWindowJSON),
    base::Field("staff", &RulesDocument::staff, kStaffEditJSON),
    base::Field("store", &RulesDocument::store, kShopEntryJSON), base::Field("languages", &RulesDocument::languages),
    base::Field("weekdays", &RulesDocument::weekdays));

// The document's JSON text.
std::string RulesJSON(const RulesDocument& document);

// The staff list an edit makes of the stored one: exactly the edit's members, in its order,
// each with the edit's name, role, disabled flag and trimmed badge; a member already stored
// (same id) keeps its sign-in code and PIN hash, and its badge when the edit gives none; a
// given PIN is checked and only its hash kept. Refuses "admin: a staff entry has no id",
// "admin: staff %q: %w" (a PIN of the wrong form, the check's message), HashPIN's errors and
// "admin: staff %q has no PIN; set one" (a member left without a hash). No PIN appears in an
// error.
base::Result<std::vector<config::Staff>> MergeStaff(const std::vector<config::Staff>& stored,
                                                    const std::vector<StaffEdit>& edits);

}  // namespace admin
