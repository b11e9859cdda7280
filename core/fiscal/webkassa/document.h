// The Webkassa operator's documents: the check the lane sends (positions, payments, VAT, units,
// marking codes, the basis of a return), the answer envelope every call gets back, and the
// records its Data carries (the check answer, a shift report, the cash register's state and the
// list of cash registers), with the operator's texts for amounts and times. Answers are read
// leniently: keys match without regard to letter case and unknown keys are ignored.
// Safe from any thread: pure functions and plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/fiscal/fiscal.h"
#include "core/money/money.h"

namespace webkassa {

namespace json = boost::json;

// What a check registers.
enum class OperationType : int32_t { kSale = 2, kReturn = 3 };

// How the cash register is set up for VAT.
struct TaxSettings {
  int64_t tax_type = 0;          // positions carry VAT only when it is 100
  money::VATRate default_vat{};  // for a line whose rate is 0; 0 for none
};

// The sale a return refers to, as the operator registered it.
struct ReturnBasis {
  std::string check_number{};         // the fiscal id of the receipt returned
  base::Time occurred_at{};           // when the sale was registered
  std::string registration_number{};  // of the cash register, as last learnt
  money::Amount total{};              // the sale's total
  bool offline = false;               // the sale was registered offline
};

// The check to register.
struct Check {
  std::string cashbox{};  // the cash register's unique number at the operator
  OperationType operation = OperationType::kSale;
  const std::vector<fiscal::SaleLine>* lines = nullptr;
  const std::vector<fiscal::Payment>* payments = nullptr;
  std::string external_number{};              // the lane's request id
  std::optional<ReturnBasis> return_basis{};  // returns only
};

// The check document (without the sign-in token). Refuses a payment of any kind but cash, card
// and mobile: "webkassa: неизвестный способ оплаты %s" (the kind's name).
base::Result<json::object> CheckDocument(const Check& check, const TaxSettings& tax);

// Payments aggregated one per operator type (cash 0, card 1, mobile 4), in the order in which
// the types first appear; the same refusal as CheckDocument.
struct PaymentSum {
  int32_t type = 0;
  money::Amount sum{};
};
base::Result<std::vector<PaymentSum>> AggregatePayments(const std::vector<fiscal::Payment>& payments);

// An amount in tiyn as the JSON number of tenge (150050 is 1500.5).
json::value TengeJSON(money::Amount amount);

// The JSON text of a request body with "Token" set to token when it is not empty: keys of the
// top-level object in ascending byte order, nested objects as built.
std::string EncodeBody(const json::object& body, std::string_view token = {});

// One error of an answer.
struct AnswerError {
  int64_t code = 0;
  std::string text{};
};

// The envelope every answer comes in.
struct Envelope {
  std::vector<AnswerError> errors{};
  json::value data{};  // null when absent
};
// Reads an answer body; an error when it is not a JSON object of that shape.
base::Result<Envelope> ParseEnvelope(std::string_view body);

struct CheckReply {
  std::string check_number{};
  std::string date_time{};      // the operator's local time
  std::string date_time_utc{};  // DateTimeUTC, where given
  bool offline_mode = false;
  bool cashbox_offline_mode = false;
  int64_t check_order_number = 0;
  int64_t shift_number = 0;
  std::string employee_name{};
  std::string ticket_url{};
  std::string ticket_print_url{};
  std::string registration_number{};  // Cashbox.RegistrationNumber
  std::string unique_number{};        // Cashbox.UniqueNumber
  std::string taxpayer_in{};          // Organization.TaxPayerIN
  std::string taxpayer_name{};        // Organization.TaxPayerName
};
base::Status DecodeCheckReply(const json::value& data, CheckReply& out);

// One operation type's totals of a shift report (Sell, ReturnSell): money taken and change
// given, the number of checks, VAT and the payments by the operator's type.
struct ReportSection {
  bool present = false;
  money::Amount taken{};
  money::Amount change{};
  money::Amount discount{};
  money::Amount markup{};
  money::Amount vat{};
  int64_t count = 0;
  std::vector<PaymentSum> payments{};  // PaymentsByTypesApiModel [{Sum, Type}]
  // The money the operation brought in: taken less change.
  money::Amount Net() const { return taken - change; }
};

// The register's totals that are never reset, at the start and at the end of the shift.
struct NonNullable {
  money::Amount sell{};
  money::Amount buy{};
  money::Amount return_sell{};
  money::Amount return_buy{};
};

struct ReportReply {
  int64_t shift_number = 0;
  std::string date_time{};
  std::string report_on{};  // ReportOn: when the report was made
  std::string close_on{};   // CloseOn: when the shift closed (Z)
  std::string start_on{};   // StartOn: when the shift opened
  int64_t document_count = 0;
  std::string check_number{};
  ReportSection sell{};
  ReportSection return_sell{};
  NonNullable start_non_nullable{};
  NonNullable end_non_nullable{};
  // The older flat names, read where present.
  std::string sell_sum{};
  std::string buy_sum{};
  int64_t sell_count = 0;
  std::string return_sell_sum{};
  int64_t return_sell_count = 0;
};
base::Status DecodeReportReply(const json::value& data, ReportReply& out);

struct StateReply {
  std::string unique_number{};
  int64_t identity_number = 0;
  std::string registration_number{};
  int64_t ofd_protocol_version = 0;
  std::string organization_name{};
  std::string organization_xin{};
};
base::Status DecodeStateReply(const json::value& data, StateReply& out);

struct CashboxEntry {
  std::string unique_number{};
  bool is_offline = false;
  int64_t shift = 0;
};
// Data of the list of cash registers: {List: [...]}.
base::Status DecodeCashboxList(const json::value& data, std::vector<CashboxEntry>& out);

// A report's amount text (decimal tenge, a comma taken for the point) in tiyn, rounded to the
// nearest tiyn with halves away from zero; an empty or unreadable text is 0.
money::Amount ReportAmount(std::string_view text);

// A time of an answer: RFC 3339 with or without fractional seconds, date "T" time with or
// without them and without a zone, or "DD.MM.YYYY hh:mm:ss"; a time without a zone is a reading
// in zone. Nothing for any other text.
std::optional<base::Time> AnswerTime(std::string_view text, const base::Zone& zone);

// The operator's own zone: its answers' DateTime and a return's basis time are its local time.
const base::Zone& OperatorZone();

// The time of a return's basis as the operator writes its local time: "YYYY-MM-DD hh:mm:ss" in
// zone.
std::string BasisTime(const base::Time& t, const base::Zone& zone);

}  // namespace webkassa
