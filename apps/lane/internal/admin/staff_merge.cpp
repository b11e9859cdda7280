// The staff list of a rules edit merged with the stored one.
#include <unordered_map>

#include "apps/lane/internal/admin/rules.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/config/staff.h"

namespace admin {

// Yields one member per edit in the edits' order, so a stored member the edits leave out is
// dropped, and the first entry that fails discards the whole merge.
base::Result<std::vector<config::Staff>> MergeStaff(const std::vector<config::Staff>& stored,
                                                    const std::vector<StaffEdit>& edits) {
  // Keys and pointers refer into stored, so the map is good only while that vector is unchanged.
  std::unordered_map<std::string_view, const config::Staff*> by_id;
  for (const config::Staff& s : stored) by_id.emplace(s.id, &s);

  std::vector<config::Staff> merged;
  merged.reserve(edits.size());
  for (const StaffEdit& e : edits) {
    if (e.id.empty()) return base::Fail(base::Error::New("admin: a staff entry has no id"));
    config::Staff member{.id = e.id,
                         .name = e.name,
                         .barcode = std::string(base::TrimSpace(e.barcode)),
                         .role = e.role,
                         .disabled = e.disabled};
    // The uid comes only from the stored member: one sent in the edit is ignored, and a new member
    // keeps it empty.
    if (auto it = by_id.find(e.id); it != by_id.end()) {
      member.uid = it->second->uid;
      member.pin_hash = it->second->pin_hash;
      if (member.barcode.empty()) member.barcode = it->second->barcode;
    }
    // An empty pin keeps the stored hash; a given one is checked for form before it is hashed.
    if (!e.pin.empty()) {
      if (base::Status form = config::ValidatePINFormat(e.pin); !form) {
        return base::Fail(base::Errorf("admin: staff %q: %w", e.id, form.error()));
      }
      auto hash = config::HashPIN(e.pin);
      if (!hash) return base::Fail(hash.error());
      member.pin_hash = std::move(*hash);
    }
    // A new member sent without a PIN ends here, since there was no stored hash to carry over.
    if (member.pin_hash.empty()) return base::Fail(base::Errorf("admin: staff %q has no PIN; set one", e.id));
    merged.push_back(std::move(member));
  }
  return merged;
}

}  // namespace admin
