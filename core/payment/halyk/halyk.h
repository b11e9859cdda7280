// The Halyk Bank payment terminal over its local JSON API: every operation is one HTTP POST of
// {"data": {...}, "task": "<name>"} to the terminal, answered by an object whose "data" carries a
// result code ("0" for success). The terminal is reached over plain HTTP, or over HTTPS with the
// lane's client certificate when it is switched to two-way TLS.
//
// Client is the transport (addresses, the task request, the answer's judgement, the echo probe);
// TLSFiles loads the TLS material of one terminal; Terminal is the lane's payment::Terminal on top
// of it: purchases (one long request, cancelled on the terminal when the caller gives up), QR bills,
// refunds, and Status, which settles an unknown purchase from the process id alone.
//
// Safe from any thread: Client and Terminal keep no mutable state of their own apart from idle
// connections; a purchase, its cancel and a health probe may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/httpclient/httpclient.h"
#include "core/money/money.h"
#include "core/payment/payment.h"

namespace halyk {

// The terminal answered with a result other than success (found with base::As<Error>).
// Message: "halyk: <task> answered result <result>: <msg>" (without ": <msg>" when msg is empty).
struct Error {
  std::string task;
  std::string result;
  std::string msg;
  std::string bill;    // billNumber of the answer, if any
  std::string status;  // status of that bill, if any
};

// The terminal gave no JSON answer: an HTTP status other than 200, or a body not beginning with
// "{" (found with base::As<ProtocolError>). Message: "halyk: <task>: the terminal did not
// understand the request (HTTP <status>): <first 200 characters of the body>".
struct ProtocolError {
  std::string task;
  int status = 0;
  std::string body;  // trimmed
};

// What Load gives: the TLS configuration, or none for plain HTTP. incomplete is set (and config
// absent) when only part of the material is named, a certificate without its key or the other way
// round, or a CA file without the pair; it names the file given and the one missing, for the
// process to log at error level.
struct LoadedTLS {
  std::optional<httpclient::TLSOptions> config;
  std::string incomplete;
};

// The paths of one terminal's TLS material (PEM); any may be empty.
struct TLSFiles {
  std::string cert_file;  // the lane's client certificate
  std::string key_file;   // its private key
  std::string ca_file;    // the authority of the terminal's certificate; empty: the system's

  // No configuration and no error when the certificate or the key is missing. Otherwise the pair
  // must load and match ("halyk: reading this lane's client certificate: %w"), and a CA file must
  // be readable ("halyk: reading the terminal's authority: %w") and hold a PEM certificate
  // ("halyk: <path> carries no certificate"). Never reads a secret into an error text.
  base::Result<LoadedTLS> Load() const;
};

// The options of the HTTP client a Client builds for itself: no overall time limit, the TLS
// configuration, 15 s to connect and finish the TLS handshake, TCP keep-alive, at most 2 idle
// connections. Tests add a dialer and pass the client they build as ClientOptions::http.
httpclient::Options HTTPOptions(const std::optional<httpclient::TLSOptions>& tls);

struct ClientOptions {
  // Host or IP address, optionally with a port, optionally after "http://" or "https://" and
  // before one "/". IPv6 addresses may be bare ("fe80::1") or bracketed ("[fe80::1]:9443").
  std::string addr;
  std::optional<httpclient::TLSOptions> tls;  // none: plain HTTP
  std::string terminal_id;                    // put into every request's data when set
  std::shared_ptr<httpclient::Client> http;   // absent: one built from HTTPOptions(tls)
};

class Client {
 public:
  static std::shared_ptr<Client> New(ClientOptions options);

  // "https://host:port" (TLS set) or "http://host:port"; 8080 when the address names no port.
  // Empty when the address is blank.
  std::string BaseURL() const;

  // Sends task with data (terminalId added when configured and absent) bound to ctx, and returns
  // the answer's data object on success ("0", or "1010" for cancel). Errors: "halyk: no terminal
  // address configured"; "halyk: <task>: <transport error>"; ProtocolError; unreadable answer,
  // no data, unreadable data; Error for any other result. Nothing is retried.
  base::Result<base::json::object> Do(const base::Context& ctx, std::string_view task, base::json::object data = {});
  // The task echo with a 20 s limit within ctx; the answer is not decoded.
  base::Status Echo(const base::Context& ctx);

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options);
  ClientOptions options_;
};

// The request body of a task: {"data": data, "task": task}, keys in ascending order at every level.
std::string EncodeRequest(std::string_view task, const base::json::object& data);
// Judges one answer of the terminal: the data object on success, else the errors of Client::Do
// after the transport (a ProtocolError, unreadable answer, no data, unreadable data, Error).
base::Result<base::json::object> DecodeAnswer(std::string_view task, int http_status, std::string_view body);

// The transaction record: data of the answers to purchase, refund and preResp.
struct TxReply {
  std::string result, msg;
  int64_t channel = 0;
  std::string tag_rrn, bill_number, amount, date_time, card_number, auth_code, card_type, receipt_info, terminal_id;
};
// The QR record: data of the answer to getSpecialQR.
struct QRStatus {
  std::string result, msg, bill_number, status, amount, tag_rrn;
};
// Lenient: keys in any letter case, unknown keys ignored; a value of the wrong type is an error.
base::Result<TxReply> DecodeTx(const base::json::object& data);
base::Result<QRStatus> DecodeQR(const base::json::object& data);

// An amount the terminal wrote: "₸" and spaces removed; whole tenge, or a decimal with a point or
// the first comma, tiyn beyond the second decimal dropped. Absent when unreadable.
std::optional<money::Amount> ReadTerminalAmount(std::string_view text);
// The method and the slip label of a payment channel ("" when the channel has none).
payment::Method ChannelMethod(int64_t channel);
std::string ChannelLabel(int64_t channel);
// The slip lines of a transaction record: receiptInfo's non-blank lines without trailing blanks,
// then the payment, RRN, bill and terminal lines that apply.
std::vector<std::string> SlipLines(const TxReply& tx);

// The lane's handle of a purchase: "halyk:<amount in tiyn>:<Unix seconds of its start>", then
// ":<bill number>" once a QR bill is known.
struct ProcessID {
  money::Amount amount;
  int64_t start_unix = 0;
  std::string bill;

  std::string String() const;
  // Absent unless text begins "halyk:" and the rest is two decimal integers, or those and a bill.
  static std::optional<ProcessID> Parse(std::string_view text);
};

// A logging function: a message and its key/value pairs.
using LogFunc = std::function<void(std::string_view msg, const std::vector<base::Attr>& attrs)>;

struct TerminalOptions {
  std::shared_ptr<halyk::Client> client;
  bool print_own_receipt = false;  // the terminal prints its own first receipt
  base::Clock now;                 // absent: the system clock
  LogFunc log;                     // may be absent
  // The zone of process ids' start times and of the terminal's dateTime; absent: the machine's.
  std::optional<base::Zone> zone;
  // A purchase still unanswered this long after its cancel was sent is abandoned as indeterminate.
  base::Duration cancel_ceiling = std::chrono::seconds(60);
  // A refund still unanswered this long is given up as indeterminate.
  base::Duration refund_ceiling = std::chrono::seconds(300);
};

class Terminal final : public payment::Terminal, public payment::HealthProbe {
 public:
  static std::shared_ptr<Terminal> New(TerminalOptions options);

  payment::Capabilities Capabilities() const override;
  // Refused: "halyk: day close is not offered by this lane".
  base::Result<payment::Totals> DayClose(const base::Context& ctx) override;
  // One purchase request that the caller's context does not end; when the context ends first,
  // cancel is sent at once and the answer settles as cancelled. See the .cpp for the settling.
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override;
  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override;
  // Refused: "halyk: reversal is not offered by this lane".
  payment::AuthResult Reverse(const base::Context& ctx, const payment::ReverseRequest& request) override;
  // Accepts only process ids that Purchase formed; settles through the bill when the id names
  // one, else through the terminal's last transaction (same amount, within 6 h of the start).
  payment::AuthResult Status(const base::Context& ctx, const std::string& process_id) override;
  // The state of one QR bill: PAID approved, VOID/REVERSED/PARTIAL_VOIDED declined, others
  // unknown with an error wrapping ErrIndeterminate().
  payment::AuthResult QRBill(const base::Context& ctx, const std::string& bill);
  // The echo probe of the client.
  base::Status Healthy(const base::Context& ctx) override;

 private:
  explicit Terminal(TerminalOptions options);
  base::Time Now() const;
  base::Time InZone(const base::Time& t) const;
  payment::Auth FromTx(const TxReply& tx, payment::Outcome outcome) const;
  void Log(std::string_view msg, const std::vector<base::Attr>& attrs) const;
  payment::AuthResult AskBill(const base::Context& ctx, const std::string& bill, std::string* reported);
  payment::AuthResult Settle(const base::Context& ctx, const base::Error& failure, bool abandoned, bool ceiling,
                             payment::Auth auth, const ProcessID& id);

  TerminalOptions options_;
};

}  // namespace halyk
