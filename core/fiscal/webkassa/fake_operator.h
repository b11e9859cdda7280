// Test support only: a fake Webkassa operator on loopback, over plain HTTP or HTTPS with a test
// certificate authority made at run time. It speaks the operator's JSON API as the operator
// does: sign-in with tokens that can be made to expire (code 2); checks registered once per
// external number, a repeat answered with code 14 together with the first check's Data; times in
// the operator's local time (Asia/Almaty, "DD.MM.YYYY hh:mm:ss"); shifts opened by the first
// check; X and Z reports with their Sell and ReturnSell sections (of empty totals while no shift
// is open); the cash register's state and the list of cash registers; code 9 for a request that
// arrives while another one is being answered. It records every request, and answers a request
// with a scripted reply instead when one is queued for its path (error envelopes, HTML pages,
// oversized answers, a dropped or a held connection). Safe from any thread: one thread per
// connection, one mutex for the state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/base/time.h"
#include "core/money/money.h"

namespace webkassa {

// A certificate authority and a server certificate for 127.0.0.1 and "localhost", made with
// OpenSSL in a temporary folder that is removed with the value.
class TestTLS {
 public:
  static std::unique_ptr<TestTLS> Make();
  ~TestTLS();

  const std::string& CAFile() const { return ca_file_; }  // PEM of the authority
  const std::string& CertPEM() const { return cert_pem_; }
  const std::string& KeyPEM() const { return key_pem_; }

 private:
  base::TempDir dir_{"webkassa-tls"};
  std::string ca_file_;
  std::string cert_pem_;
  std::string key_pem_;
};

struct FakeRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;    // "$TOKEN" (once) is replaced by the token the request carried
  bool drop = false;   // read the request whole, then close without answering
  bool hold = false;   // read the request whole, then answer nothing until the server stops
  bool close = false;  // answer, then close the connection
  bool cut = false;    // send the headers and half the body, then close the connection
};
// {"Errors":[{"Code":code,"Text":text}]} with the given status.
FakeReply ErrorReply(int64_t code, const std::string& text, int status = 200);
FakeReply HTMLReply(int status);

class FakeOperator {
 public:
  struct Options {
    const TestTLS* tls = nullptr;  // null: plain HTTP
    std::string login = "lane-login";
    std::string password = "lane-password";
    std::string token_prefix = "token-";  // tokens are the prefix and a counter
    std::string cashbox = "SWK00032685";
    std::string registration_number = "010101234567";
    std::string taxpayer_in = "123456789012";
    std::string taxpayer_name = "ТОО Магазин";
    base::Clock clock;  // stamps answers; required
  };

  static std::unique_ptr<FakeOperator> Start(Options options);
  ~FakeOperator();  // stops

  std::string URL() const;  // "http://127.0.0.1:<port>" or "https://..."

  // The next request to path gets reply instead of the operator's answer.
  void Script(const std::string& path, FakeReply reply);
  // The token given last stops being accepted (code 2).
  void ExpireToken();
  // The next request to path is answered only once Release is called (or the server stops).
  void HoldNext(const std::string& path);
  void Release();
  // Requests that got code 9 for arriving while another was being answered.
  int Overlaps() const;
  // Whether the register works offline (its checks and the list say so).
  void SetOffline(bool offline);
  // Whether the list of cash registers names this register.
  void SetListed(bool listed);

  std::vector<FakeRequest> Requests() const;
  std::vector<FakeRequest> Requests(const std::string& path) const;
  // Blocks until at least n requests have been read whole.
  void WaitForRequests(size_t n) const;
  // Distinct checks registered.
  size_t Checks() const;

  void Stop();

  struct Impl;

 private:
  explicit FakeOperator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace webkassa
