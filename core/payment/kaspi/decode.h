// Decoders of the terminal's answers and the readings made of them, apart from the transport so
// that tests and the fuzz target reach them directly. All keys are matched without regard to
// letter case and unknown keys are ignored. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/payment/kaspi/kaspi.h"
#include "core/payment/payment.h"

namespace kaspi {

struct Envelope {
  int64_t status_code = 0;
  base::json::value data;  // null when absent
  std::string error_text;
};
// The answer body as an envelope: a JSON object whose statusCode is an integer.
base::Result<Envelope> DecodeEnvelope(std::string_view body);

struct Cheque {
  std::string status{}, store_name{}, city{}, address{}, amount{}, date{}, bin{}, terminal_id{}, order_number{},
      card_mask{}, icc{}, rrn{}, authorization_code{}, host_response_code{}, method{}, type{}, discount_cert_amount{};
};
struct AddInfo {
  int64_t loan_term = 0;
  bool is_offer = false;
  std::string product_type{};
};
// Readers of the nested records (found by argument-dependent look-up).
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Cheque& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, AddInfo& out);

struct StatusReply {
  std::string process_id{}, status{}, sub_status{}, amount{}, transaction_id{}, order_number{}, rrn{},
      authorization_code{}, card_mask{}, host_response_code{}, method{};
  AddInfo add_info{};
  Cheque cheque{};
};
base::Status DecodeStatusReply(const base::json::value& data, StatusReply& out);

struct Registration {
  std::string access_token, refresh_token, expiration_date;
  std::string terminal_id;  // terminalId, where the answer names it
};
base::Status DecodeRegistration(const base::json::value& data, Registration& out);

base::Status DecodeDeviceInfo(const base::json::value& data, DeviceInfo& out);

// Tenge text of the terminal ("1 500 ₸", "1500,50", "19.99") in tiyn; digits after the second
// decimal dropped; nullopt when it does not read.
std::optional<int64_t> ReadTenge(std::string_view text);

// The expiry of a registration: RFC 3339; date "T" time, date " " time, or the older firmware's
// "MMM d, yyyy HH:mm:ss" ("Dec 19, 2026 14:05:00") without a zone, read as the terminal's local
// time in zone; or milliseconds since 1970 of at least 10^12; otherwise now + 24 h.
base::Time ParseExpiry(std::string_view text, base::Time now, const base::Zone& zone);

// Card or QR of an answer: its method words first, else an order number without an RRN is QR,
// an RRN card, neither none.
payment::Method MethodOf(const StatusReply& reply);

// The terminal's receipt details as labelled lines; none unless the cheque names at least one
// of its status, terminal id, RRN and order number.
std::vector<std::string> SlipLines(const StatusReply& reply);

// The Auth of an answer with the given outcome (decline fields only for declined or cancelled).
payment::Auth AuthOf(const StatusReply& reply, payment::Outcome outcome, const std::string& process_id, base::Time at);

}  // namespace kaspi
