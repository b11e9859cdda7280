// The attendant request list, the customer's call and the staff operations that settle requests
// on the current basket, each audited.
#include <algorithm>

#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/records_json.h"
#include "apps/lane/internal/lane/request.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

// Returns the first category with this id, or null when none has it. The pointer leads into the
// rule set passed in, so it must not outlive that set or a change to its categories.
const policy::Category* CategoryByID(const policy::RuleSet& rules, std::string_view id) {
  for (const policy::Category& category : rules.categories) {
    if (category.id == id) return &category;
  }
  return nullptr;
}

base::json::value RequestJSON(const Request& r) { return kRequestJSON.Tree(r); }

// --- The request list ---

std::string Service::LanguageLocked() const {
  // Falls back to Russian both when there is no basket and when the basket has no language chosen
  // yet.
  if (current_ && !current_->language.empty()) return current_->language;
  return "ru";
}

Request Service::RequestForLocked(int64_t line_id, std::string item, std::string photo, base::Time now,
                                  const policy::Block& block, std::string_view language) const {
  Request r{.line_id = line_id,
            .item = std::move(item),
            .photo = std::move(photo),
            .min_age = block.min_age,
            .code = block.code,
            .detail = block.detail,
            .since = now};
  // A block whose category id is empty or unknown to the rules simply leaves the category name
  // unset.
  if (const policy::Category* category = CategoryByID(rules_, block.category_id)) r.category = category->Name(language);
  if (block.code == policy::kBlockAgeRestricted) {
    r.kind = kRequestAgeCheck;
    r.can_approve = r.can_deny = true;
  } else if (block.code == policy::kBlockMarkingRequired && block.attendant_may_override) {
    // Reached only when the block lets an attendant override it. A required marking code without
    // that permission falls to the last branch and cannot be approved.
    r.kind = kRequestMarkingOverride;
    r.can_approve = r.can_deny = true;
  } else if (block.code == policy::kBlockPriceAboveMRP) {
    // Can be denied but not approved, and urgent, so it sorts ahead of ordinary blocks.
    r.kind = kRequestPriceAlert;
    r.can_deny = r.urgent = true;
  } else {
    r.kind = kRequestBlocked;
    // A block resolved by scanning the marking code offers no denial, since the answer to it is a
    // scan; other blocks here can be denied.
    r.can_deny = block.resolution != policy::Resolution::kScanMarkingCode;
  }
  return r;
}

// Builds the list afresh from the current state on each call, so a request disappears once its
// cause does and nothing has to be removed from a stored list. Conditions of the lane itself come
// first, then those of the basket. The caller must hold the lock.
std::vector<Request> Service::RequestsLocked() {
  const base::Time now = Now();
  std::vector<Request> list;
  if (!WithinHoursLocked()) {
    list.push_back(Request{.kind = kRequestClosed,
                           .detail = "outside working hours; opens at " + hours_.OpensAt(),
                           .since = now,
                           .until = hours_.OpensAt()});
  }
  if (!health_.online) {
    list.push_back(Request{.kind = kRequestOffline,
                           .detail = health_.detail,
                           .since = health_.since,
                           .waiting = health_.OfflineFor(now),
                           .urgent = true});
  }
  if (call_) {
    list.push_back(Request{.kind = kRequestCustomerCall,
                           .detail = call_->reason,
                           .since = call_->at,
                           .waiting = WaitedFor(call_->at, now),
                           .can_approve = true});
  }
  // With no basket, or one in a terminal phase, only the lane's own requests are returned, in the
  // order they were added above, since the sort is at the end.
  if (!current_ || basket::Terminal(current_->Phase())) return list;

  // The plan is only read here to show staff a paid basket without a receipt or a payment of
  // unknown result; neither request can be approved or denied.
  basket::RecoveryPlan plan = current_->Recover();
  if (plan.kind == basket::RecoveryKind::kFiscalize || plan.kind == basket::RecoveryKind::kResolvePayment) {
    base::Time paid = PaymentAtLocked();
    list.push_back(
        Request{.kind = plan.kind == basket::RecoveryKind::kFiscalize ? kRequestReceiptStuck : kRequestPaymentUnknown,
                .detail = plan.reason,
                .since = paid.IsZero() ? now : paid,
                .amount = plan.amount.String(),
                .urgent = true});
  }

  const std::vector<basket::Line> lines = current_->Lines();
  std::map<std::string, std::string> labelled;  // scanned label code to the first line's name
  for (const basket::Line& line : lines) {
    // Only a weight taken from the label counts: the same code on two weighed lines then suggests
    // one label scanned twice. Lines weighed in another way are ignored.
    if (!line.weighed || line.scanned_code.empty() || line.weight_source != basket::kQtyLabel) continue;
    auto [first, fresh] = labelled.emplace(line.scanned_code, line.name);
    if (fresh) continue;
    list.push_back(
        Request{.kind = kRequestDuplicateLabel,
                .line_id = line.id,
                .item = line.name,
                .detail = base::Sprintf("label %s is on both %s and %s", line.scanned_code, first->second, line.name),
                .since = now,
                .can_deny = true});
  }

  const std::string language = LanguageLocked();
  // One evaluation at one instant serves both the basket-wide blocks and the line blocks below, so
  // they cannot disagree about the time.
  basket::Evaluation evaluation = current_->Evaluate(now, rules_);
  for (const policy::Block& block : evaluation.blocks)
    list.push_back(RequestForLocked(0, "", "", now, block, language));
  for (const basket::Line& line : lines) {
    auto decision = evaluation.decisions.find(line.id);
    if (decision == evaluation.decisions.end()) continue;
    for (const policy::Block& block : decision->second.blocks) {
      list.push_back(
          RequestForLocked(line.id, line.name, browser_ ? browser_->PhotoURL(line.sku) : "", now, block, language));
    }
  }

  // Urgent requests lead, then the longest waiting. With the lane offline since 10:05, a call from
  // 10:00 and a block stamped now at 10:10, the order is offline, call, block. Blocks share the
  // same stamp, so the stable sort keeps them in basket order.
  std::stable_sort(list.begin(), list.end(), [](const Request& a, const Request& b) {
    if (a.urgent != b.urgent) return a.urgent;
    return a.since.Before(b.since);
  });
  return list;
}

// --- Internal steps ---

void Service::AuditLocked(const Staff& staff, AuditEntry entry) {
  // Without an audit sink the entry is dropped and the operation goes on.
  if (!audit_) return;
  entry.at = Now();
  entry.lane_id = lane_id_;
  entry.staff_id = staff.id;
  entry.staff_name = staff.name;
  // The transaction id comes from the current basket, so an entry about a basket has to be
  // recorded while that basket is still current.
  if (current_) entry.transaction_id = current_->transaction_id;
  audit_->Record(entry);
}

// Evaluates the basket again instead of trusting a list shown earlier, so an approval is judged by
// the rules as they apply now.
bool Service::LineNeedsAgeLocked(int64_t line_id) const {
  if (!current_) return false;
  basket::Evaluation evaluation = current_->Evaluate(Now(), rules_);
  auto decision = evaluation.decisions.find(line_id);
  if (decision == evaluation.decisions.end()) return false;
  return std::any_of(decision->second.blocks.begin(), decision->second.blocks.end(),
                     [](const policy::Block& block) { return block.code == policy::kBlockAgeRestricted; });
}

// Searches the event log, not the present lines, for the moment the line was added; a zero time
// means no such event was found.
base::Time Service::LineAddedAtLocked(int64_t line_id) const {
  if (!current_) return {};
  for (const basket::Event& event : current_->Log()) {
    if (event.type == basket::kItemAdded && event.item && event.item->line_id == line_id) return event.at;
  }
  return {};
}

base::Time Service::PaymentAtLocked() const {
  if (!current_) return {};
  const std::vector<basket::Event>& log = current_->Log();
  // Walks from the newest event back, so after several payment attempts the latest one with a
  // stamp is used.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->type == basket::kPaymentIntentCreated && !it->at.IsZero()) return it->at;
  }
  return {};
}

// Extends an age approval to the other lines it covers: one given for 21 also clears a line
// needing 18, while one for 18 leaves a line needing 21 waiting. Lines already approved or without
// an age limit are skipped.
void Service::CarryAgeLocked(int age, const Staff& staff) {
  if (age < 1 || !current_) return;
  for (const basket::Line& line : current_->Lines()) {
    if (!line.age_approved_by.empty()) continue;
    int needed = rules_.AgeFor(line.restrictions);
    if (needed < 1 || needed > age) continue;
    // A line the basket refuses to approve is passed over without an audit entry, and the
    // remaining lines are still tried.
    if (!current_->ApproveAge(Now(), line.id, staff.id)) continue;
    AuditLocked(staff, AuditEntry{.action = "age_approved",
                                  .line_id = line.id,
                                  .item = line.name,
                                  .min_age = needed,
                                  .reason = kCarriedApproval});
  }
}

// --- The call and the staff operations ---

base::Status Service::CallAttendant(std::string reason) {
  base::MutexLock lock(mu_);
  // A repeated call keeps the time of the first, so the waiting time is not reset; only the reason
  // is replaced.
  if (!call_) call_ = AttendantCall{.at = Now()};
  call_->reason = std::move(reason);
  SetNoticeLocked(kAttendantCalled);
  NotifyLocked();
  return base::Ok();
}

base::Status Service::AnswerCall(const Staff& staff) {
  if (!staff.Valid()) return base::Fail(Refusal("lane: answering a call needs a signed-in attendant"));
  base::MutexLock lock(mu_);
  // Answering when nobody is calling succeeds without an audit entry or a response record, so a
  // second answer does no harm.
  if (!call_) return base::Ok();
  // The audit entry and the response record both read the call, so they must come before it is
  // forgotten.
  AuditLocked(staff, AuditEntry{.action = "call_answered", .reason = call_->reason});
  RecordResponseLocked(kRequestCustomerCall, call_->at, "answered", 0, staff);
  ForgetCallLocked();
  ClearNoticeLocked();
  NotifyLocked();
  return base::Ok();
}

base::Status Service::ApproveAge(int64_t line_id, const Staff& staff) {
  if (!staff.Valid()) return base::Fail(Refusal("lane: an age approval needs a signed-in attendant"));
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  std::optional<basket::Line> line = LineLocked(line_id);
  if (!line) return NoLine(line_id);
  // Only a line with a current age block can be approved, which keeps needless approvals out of
  // the log and the audit.
  if (!LineNeedsAgeLocked(line_id)) {
    return base::Fail(base::Errorf("lane: line %d is not waiting for an age check", line_id));
  }
  const int age = rules_.AgeFor(line->restrictions);
  // A refusal by the basket returns here, before anything is audited, recorded or carried to other
  // lines.
  if (base::Status approved = current_->ApproveAge(Now(), line_id, staff.id); !approved) return approved;
  AuditLocked(staff, AuditEntry{.action = "age_approved", .line_id = line_id, .item = line->name, .min_age = age});
  RecordResponseLocked(kRequestAgeCheck, LineAddedAtLocked(line_id), "approved", line_id, staff);
  CarryAgeLocked(age, staff);
  SetNoticeLocked(kAgeApproved);
  return PersistLocked();
}

base::Status Service::RefuseAge(int64_t line_id, std::string reason, const Staff& staff) {
  if (!staff.Valid()) return base::Fail(Refusal("lane: refusing an age check needs a signed-in attendant"));
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  // Holds its own copy of the line, whose name and restrictions are still needed after the line is
  // removed.
  std::optional<basket::Line> line = LineLocked(line_id);
  if (!line) return NoLine(line_id);
  const int age = rules_.AgeFor(line->restrictions);
  if (reason.empty()) reason = "age not confirmed";
  // The event carries a prefix that the audit entry does not: an empty reason is logged as "age
  // refused: age not confirmed" and audited as "age not confirmed".
  if (base::Status removed = current_->RemoveLine(Now(), line_id, "age refused: " + reason, staff.id); !removed) {
    return removed;
  }
  AuditLocked(
      staff,
      AuditEntry{.action = "age_refused", .line_id = line_id, .item = line->name, .min_age = age, .reason = reason});
  RecordResponseLocked(kRequestAgeCheck, LineAddedAtLocked(line_id), "refused", line_id, staff);
  SetNoticeLocked(kAgeRefused);
  return PersistLocked();
}

base::Status Service::ConfirmPackageUnmarked(int64_t line_id, const Staff& staff) {
  if (!staff.Valid()) return base::Fail(Refusal("lane: confirming an unmarked package needs a signed-in attendant"));
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  std::optional<basket::Line> line = LineLocked(line_id);
  if (!line) return NoLine(line_id);
  // The basket decides whether the confirmation applies to this line; its refusal is passed back
  // unchanged and leaves no audit entry.
  if (base::Status confirmed = current_->ConfirmPackageUnmarked(Now(), line_id, staff.id); !confirmed) {
    return confirmed;
  }
  AuditLocked(staff, AuditEntry{.action = "package_unmarked", .line_id = line_id, .item = line->name});
  return PersistLocked();
}

base::Status Service::StaffRemoveLine(int64_t line_id, std::string reason, const Staff& staff) {
  if (!staff.Valid()) return base::Fail(Refusal("lane: removing a line needs a signed-in attendant"));
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  std::optional<basket::Line> line = LineLocked(line_id);
  if (!line) return NoLine(line_id);
  // Filled in before the removal so that the basket event and the audit entry give the same
  // reason.
  if (reason.empty()) reason = "removed by attendant";
  if (base::Status removed = current_->RemoveLine(Now(), line_id, reason, staff.id); !removed) return removed;
  AuditLocked(staff, AuditEntry{.action = "line_removed", .line_id = line_id, .item = line->name, .reason = reason});
  SetNoticeLocked(kItemRemoved);
  return PersistLocked();
}

}  // namespace lane
