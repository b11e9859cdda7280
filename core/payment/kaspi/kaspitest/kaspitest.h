// A fake Kaspi Smart POS for tests: a loopback HTTP or HTTPS server that answers each operation
// (/v2/<op>) as the test scripts it and records every request (method, path, query, headers).
// An operation without a script answers HTTP 404, unless the fake approves: then payment and
// refund start a process, status tells it approved with its amount (a refund's written as the
// terminal writes it, "- 1500 ₸"), and deviceinfo names the terminal. Safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/httpclient/httpclient.h"
#include "core/httpclient/httptest/httptest.h"

namespace kaspitest {

class FakeKaspi {
 public:
  static std::unique_ptr<FakeKaspi> Start();
  // Over HTTPS with the given PEM certificate and key (the terminal's own certificate).
  static std::unique_ptr<FakeKaspi> StartTLS(const std::string& cert_file, const std::string& key_file);

  std::string Addr() const;  // "127.0.0.1:<port>"
  uint16_t Port() const { return server_->Port(); }

  // The standing answer to op (given whenever nothing is queued).
  void Answer(const std::string& op, httptest::Reply reply);
  // An answer given once, after those queued before it, ahead of the standing answer.
  void Queue(const std::string& op, httptest::Reply reply);
  // Payments and refunds without a script are started and approved, each with its own processId
  // and RRN; status tells a started process approved with its amount, and an unknown one
  // refused with code 101.
  void Approve();
  // Called for every request before it is answered, on the server's thread.
  void OnRequest(std::function<void(const httptest::Request&)> hook);

  std::vector<httptest::Request> Requests() const;
  // The requests of one operation.
  std::vector<httptest::Request> Requests(const std::string& op) const;
  int MostInFlight() const { return server_->MostInFlight(); }
  httptest::Server& Server() { return *server_; }

 private:
  FakeKaspi() = default;
  httptest::Reply Handle(const httptest::Request& request);
  httptest::Reply ApproveLocked(const std::string& op, const httptest::Request& request);

  struct Process {
    std::string amount;  // whole tenge as asked
    std::string rrn;
    bool refund = false;
  };

  mutable std::mutex mu_;
  std::map<std::string, httptest::Reply> standing_;
  std::map<std::string, std::deque<httptest::Reply>> queued_;
  std::function<void(const httptest::Request&)> hook_;
  bool approve_ = false;
  std::map<std::string, Process> processes_;
  std::unique_ptr<httptest::Server> server_;
};

// The terminal id the approving fake's deviceinfo gives.
inline constexpr char kTerminalID[] = "30125791";

// An answer envelope {statusCode, data, errorText}; data left out when null. The terminal sends
// a refused parameter with HTTP 400.
httptest::Reply Envelope(int64_t code, const base::json::value& data = nullptr, const std::string& error_text = "",
                         int http_status = 200);
// A status record with processId, status and subStatus; more fields in extra.
base::json::object StatusRecord(const std::string& process_id, const std::string& status,
                                const std::string& sub_status = "", base::json::object extra = {});
// A dialer that sends every connection to 127.0.0.1:port and notes the address asked for.
httpclient::Dialer ToLoopback(uint16_t port, std::shared_ptr<std::vector<httpclient::Endpoint>> dialled = nullptr);

}  // namespace kaspitest
