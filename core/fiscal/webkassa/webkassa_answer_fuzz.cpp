// The operator's answers through the envelope and every Data reader, and their amount and time
// texts. Invariants: a failed read leaves its record untouched; an amount's own text reads
// back to the same amount; a time whose offset is in whole minutes reads back from its RFC 3339
// text as the same instant.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/fuzz.h"
#include "core/fiscal/webkassa/document.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Texts(const std::string& amount, const std::string& time) {
  money::Amount a = webkassa::ReportAmount(amount);
  Check(webkassa::ReportAmount(a.String()) == a);
  std::optional<base::Time> t = webkassa::AnswerTime(time, webkassa::OperatorZone());
  // RFC 3339 writes whole minutes of an offset: a reading in an early year of the zone's local
  // mean time ("18.12.0026 17:30:05") reads back only to the minute of its offset.
  if (t && t->Offset() % 60 == 0) {
    std::optional<base::Time> again = webkassa::AnswerTime(t->FormatRFC3339Nano(), webkassa::OperatorZone());
    Check(again && again->Equal(*t));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Texts(input, input);
  base::Result<webkassa::Envelope> envelope = webkassa::ParseEnvelope(input);
  if (!envelope) return 0;
  const base::json::value& d = envelope->data;

  webkassa::CheckReply check;
  check.check_number = "kept";
  if (!webkassa::DecodeCheckReply(d, check)) Check(check.check_number == "kept");
  Texts(check.check_number, check.date_time);

  webkassa::ReportReply report;
  report.sell_sum = "kept";
  if (!webkassa::DecodeReportReply(d, report)) Check(report.sell_sum == "kept");
  Texts(report.sell_sum, report.date_time);
  Texts(report.return_sell_sum, report.check_number);

  webkassa::StateReply state;
  state.unique_number = "kept";
  if (!webkassa::DecodeStateReply(d, state)) Check(state.unique_number == "kept");

  std::vector<webkassa::CashboxEntry> list(1);
  if (!webkassa::DecodeCashboxList(d, list)) Check(list.size() == 1);
  for (const webkassa::AnswerError& e : envelope->errors) Texts(e.text, e.text);
  return 0;
}
