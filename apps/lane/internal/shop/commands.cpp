// The approvals decided at the shop server and the back room's instructions, carried out after
// every heartbeat the shop server took; and the text of a fiscal report for the back room.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/lane/internal/shop/shop.h"
#include "core/base/format.h"

namespace shop {

using base::Attr;

namespace {

// A back-room refund or Z report is not cut off halfway by the end of the run: it runs under a
// context of its own, as the manager's screen does.
constexpr base::Duration kOperationLimit = base::seconds(300);

// Both prefixes keep their colon, so RunCommand can cut off exactly that many characters and be
// left with the argument: "checkterminal:kaspi-1" gives "kaspi-1". A bare "refund" without the
// colon matches neither and is answered as unknown.
constexpr std::string_view kCheckTerminal = "checkterminal:";
constexpr std::string_view kRefund = "refund:";

std::string Text(const base::Status& status) { return status ? std::string() : status.error().Message(); }

}  // namespace

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. ApplyDecision wraps it with the request id that found no match.
const base::Error& ErrNotWaiting() {
  static const base::Error err = base::Error::New("shop: the approval is not waiting on this lane");
  return err;
}

const base::Error& ErrOtherLane() {
  static const base::Error err = base::Error::New("shop: the decision is for another lane");
  return err;
}

std::string ReportText(const fiscal::Report& report) {
  // These three lines keep their place at the top; whatever is collected in rest below is sorted
  // before it follows them.
  std::vector<std::string> lines = {
      base::Sprintf("Смена №%d", report.shift_number),
      base::Sprintf("Продажи: %d на %s", report.sales_count, report.sales_total.String()),
      base::Sprintf("Возвраты: %d на %s", report.refunds_count, report.refunds_total.String()),
  };
  std::vector<std::string> rest;
  for (const auto& [kind, amount] : report.by_payment_kind) {
    rest.push_back(base::Sprintf("%s: %s", fiscal::String(kind), amount.String()));
  }
  // A zero backlog and an open shift leave no line at all, so a report without payments is just
  // the three fixed lines.
  if (report.offline_backlog > 0) rest.push_back(base::Sprintf("Не ушло в ОФД: %d", report.offline_backlog));
  if (report.closed_shift) rest.push_back("Смена закрыта");
  // The sort compares bytes, so the text does not depend on the order of by_payment_kind. Latin
  // kind names come before the Cyrillic lines: "card", "cash", "Не ушло в ОФД", "Смена закрыта".
  std::sort(rest.begin(), rest.end());
  lines.insert(lines.end(), rest.begin(), rest.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

void Link::ApplyDecisions(const base::Context& ctx) {
  // A failed read ends only this round, with a debug line and nothing acknowledged.
  base::Result<std::vector<hub::ApprovalDecision>> decisions = parts_.client->Decisions(ctx);
  if (!decisions) {
    parts_.log->Log(base::Level::kDebug, "could not read central approvals", {Attr("err", decisions.error())});
    return;
  }
  for (const hub::ApprovalDecision& decision : *decisions) {
    // A decision that fails is logged and the loop goes on, so one bad decision does not hold back
    // those after it.
    if (base::Status applied = ApplyDecision(decision); !applied) {
      parts_.log->Warn("central approval could not be applied",
                       {Attr("decision", decision.id), Attr("err", applied.error())});
    }
    // Acknowledged whether it applied or not, so that it is acted on once.
    if (base::Status acked = parts_.client->AckDecision(ctx, decision.id); !acked) {
      parts_.log->Log(base::Level::kDebug, "could not acknowledge central approval",
                      {Attr("decision", decision.id), Attr("err", acked.error())});
    }
  }
}

base::Status Link::ApplyDecision(const hub::ApprovalDecision& d) {
  // An empty lane id is accepted as meant for this lane; only a different, named lane is refused.
  if (!d.lane_id.empty() && d.lane_id != lane_id_) {
    return base::Fail(base::Errorf("%w: %q", ErrOtherLane(), d.lane_id));
  }
  // Only an approval the lane offers now, as the heartbeat named it: a decision on a request
  // that has gone, or on another basket's, must not touch the basket at the lane.
  auto [snap, requests] = parts_.svc->SnapshotAndRequests();
  const lane::Request* waiting = nullptr;
  for (const lane::Request& r : requests) {
    if ((r.can_approve || r.can_deny) && ApprovalID(lane_id_, snap.transaction_id, r) == d.request_id) {
      waiting = &r;
      break;
    }
  }
  // A matching id is not enough: the branches below act on the decision's own kind and line, so
  // these must agree with the request found. A marking_override decision that carries the id of an
  // age_check request stops here.
  if (waiting == nullptr || waiting->kind != d.kind || waiting->line_id != d.line_id) {
    return base::Fail(base::Errorf("%w: %q", ErrNotWaiting(), d.request_id));
  }
  const lane::Staff staff{.id = d.staff_id, .name = d.staff_name, .role = d.role};
  // The branches are tried in order. An age_check denial must reach RefuseAge before the general
  // denial further down, which would also match it and call StaffRemoveLine instead.
  if (d.kind == "age_check" && d.action == "approve") return parts_.svc->ApproveAge(d.line_id, staff);
  if (d.kind == "age_check" && d.action == "deny") return parts_.svc->RefuseAge(d.line_id, d.reason, staff);
  if (d.kind == "marking_override" && d.action == "approve") {
    return parts_.svc->ConfirmPackageUnmarked(d.line_id, staff);
  }
  if (d.kind == "customer_call" && d.action == "approve") return parts_.svc->AnswerCall(staff);
  if (d.action == "deny" && d.line_id > 0) return parts_.svc->StaffRemoveLine(d.line_id, d.reason, staff);
  return base::Fail(base::Errorf("unsupported central decision %s for %s", d.action, d.kind));
}

void Link::RunCommands(const base::Context& ctx) {
  base::Result<std::vector<hub::Command>> commands = parts_.client->Commands(ctx);
  if (!commands) {
    parts_.log->Log(base::Level::kDebug, "could not read what the back room asked", {Attr("err", commands.error())});
    return;
  }
  // Leaving here keeps the log free of a waiting message when nothing was asked.
  if (commands->empty()) return;
  // A customer at the lane holds every instruction back, unanswered: the next heartbeat asks again.
  const lane::Snapshot snap = parts_.svc->Snapshot();
  // Two signs of a customer are checked: lines in the basket, and a receipt that remains after
  // payment until the transaction is finished.
  if (!snap.lines.empty() || snap.receipt) {
    // One message stands for the whole list and names only the kind of its first command.
    parts_.log->Info("a request from the back room is waiting for the customer to finish",
                     {Attr("kind", commands->front().kind), Attr("lane", lane_id_)});
    return;
  }
  for (const hub::Command& command : *commands) {
    // Commands run one after another in the order received, and each is answered before the next
    // starts. An openshift followed by an xreport therefore reports on the shift just opened.
    auto [ok, detail] = RunCommand(ctx, command);
    if (base::Status answered = parts_.client->Answered(ctx, command.id, ok, detail); !answered) {
      parts_.log->Warn("could not tell the back room what happened",
                       {Attr("err", answered.error()), Attr("kind", command.kind)});
    }
  }
}

std::pair<bool, std::string> Link::RunCommand(const base::Context& ctx, const hub::Command& command) {
  if (!command.lane_id.empty() && command.lane_id != lane_id_) {
    return {false, "поручение для другой кассы: " + command.lane_id};
  }
  // The role is fixed to manager here, whereas ApplyDecision takes it from the decision.
  const lane::Staff staff{.id = command.staff_id, .name = command.staff_name, .role = "manager"};
  // Detached from the caller's context, so the end of the run does not cancel the operation; the
  // limit starts anew for each command. CheckTerminal takes no context and is not bound by it.
  auto [op, cancel] = base::Context::WithTimeout(ctx.Detached(), kOperationLimit);
  // The destructor calls the cancel function on every return path below, so no branch has to
  // release the context itself.
  struct Cancel {
    base::Context::CancelFunc f;
    ~Cancel() { f(); }
  } cancel_at_end{cancel};
  const std::string& kind = command.kind;
  if (kind == "xreport") {
    base::Result<fiscal::Report> report = parts_.svc->XReport(op);
    if (!report) return {false, report.error().Message()};
    return {true, ReportText(*report)};
  }
  if (kind == "openshift") {
    base::Status opened = parts_.svc->OpenShiftAs(op, staff);
    if (!opened) return {false, Text(opened)};
    return {true, "смена открыта"};
  }
  if (kind == "zclose") {
    base::Result<fiscal::Report> report = parts_.svc->CloseShift(op, staff);
    if (!report) return {false, report.error().Message()};
    parts_.log->Info("the shift was closed from the back room", {Attr("staff", staff.id)});
    return {true, ReportText(*report)};
  }
  // Kinds are compared exactly, including case: "XREPORT" passes all branches and gets the
  // unknown-instruction answer.
  if (kind.starts_with(kCheckTerminal)) return CheckTerminal(kind.substr(kCheckTerminal.size()), staff);
  if (kind.starts_with(kRefund)) return Refund(op, kind.substr(kRefund.size()), command, staff);
  return {false, "касса не умеет такого поручения: " + kind};
}

std::pair<bool, std::string> Link::CheckTerminal(const std::string& name, const lane::Staff& staff) {
  // Maintenance is optional in Parts; without it the back room gets a refusal as its answer and
  // the null pointer is not followed.
  if (!parts_.maintenance) return {false, "эта касса не умеет проверять терминал"};
  server::TerminalOutcome checked = parts_.maintenance->CheckTerminal(name, staff);
  if (!checked.status) return {false, Text(checked.status)};
  const server::TerminalView& v = checked.view;
  std::vector<std::string> lines = {v.addr + " отвечает"};
  // Fields the terminal left empty add no line, so the answer's length varies with what is known;
  // the address line is there on every success.
  if (!v.acquirer.empty()) lines.push_back(v.acquirer);
  if (!v.serial.empty()) lines.push_back("серийный номер: " + v.serial);
  if (!v.terminal_id.empty()) lines.push_back("номер терминала: " + v.terminal_id);
  if (!v.methods.empty()) lines.push_back("умеет: " + v.methods);
  if (v.is_protected) lines.push_back("защита интеграции включена, доступ до " + v.expires);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return {true, out};
}

std::pair<bool, std::string> Link::Refund(const base::Context& ctx, const std::string& fiscal_id,
                                          const hub::Command& command, const lane::Staff& staff) {
  // Two layers are unwrapped: the outer result tells whether the journal could be read, the inner
  // optional whether it holds this receipt. Each gets its own answer.
  base::Result<std::optional<sales::Sale>> found = parts_.svc->FindSale(fiscal_id);
  if (!found) return {false, found.error().Message()};
  if (!*found) return {false, "чека " + fiscal_id + " нет в журнале этой кассы"};
  const sales::Sale& sale = **found;
  std::vector<int> lines;
  if (!command.lines.empty()) {
    for (int64_t index : command.lines) {
      // A line index outside the receipt's range is never narrowed onto another line.
      if (index < 0 || index > INT_MAX) return {false, base::Sprintf("в чеке нет строки %d", index)};
      lines.push_back(static_cast<int>(index));
    }
  } else {
    const std::set<int> refunded = sale.RefundedLines();
    for (const sales::Line& line : sale.lines) {
      if (!refunded.contains(line.index)) lines.push_back(line.index);
    }
  }
  // Only the branch without named lines can arrive here empty, when every line is already in the
  // refunded set.
  if (lines.empty()) return {false, "по этому чеку возвращать уже нечего"};
  const std::string reason = command.reason.empty() ? "возврат из бэк-офиса" : command.reason;
  // The refund record comes back beside the status, so a failure can still report the state the
  // refund had reached.
  auto [refund, done] = parts_.svc->Refund(ctx, fiscal_id, lines, reason, staff);
  if (!done) {
    std::string text = done.error().Message();
    if (!refund.state.empty()) text += " (состояние: " + refund.state + ")";
    return {false, text};
  }
  parts_.log->Warn("a receipt was refunded on the back room's instruction",
                   {Attr("receipt", fiscal_id), Attr("refund", refund.refund_fiscal_id),
                    Attr("amount", refund.amount.String()), Attr("staff", staff.id)});
  return {true, "возврат проведён: " + refund.amount.String() + " ₸, чек возврата " + refund.refund_fiscal_id};
}

}  // namespace shop
