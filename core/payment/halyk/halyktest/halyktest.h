// A loopback Halyk terminal for tests of the lane's Halyk client: it speaks the terminal's JSON
// task protocol over HTTP, or over HTTPS with a required client certificate, answers each task as
// the test scripts it, and records every request. Also makes the TLS material such tests need
// (an authority, a server certificate for an IP address, a client certificate) with OpenSSL.
// One thread per connection, keep-alive honoured; a script may block until the server stops.
// Safe from any thread.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace halyktest {

// One request as the terminal received it.
struct Call {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;          // as sent
  std::string task;          // the body's "task"
  boost::json::object data;  // the body's "data"
};

struct Answer {
  int status = 200;
  std::string body;
  bool drop = false;  // close the connection without answering
};

// Called on the connection's thread; stop ends when the server stops.
using Script = std::function<Answer(const Call& call, const base::Context& stop)>;

struct Options {
  std::string cert_file;  // set: HTTPS with this certificate and key_file
  std::string key_file;
  std::string client_ca_file;  // set: a client certificate issued by this authority is required
  bool tls11_only = false;     // offer TLS 1.1 alone, at OpenSSL security level 0
};

class FakeTerminal {
 public:
  static std::unique_ptr<FakeTerminal> Start(Options options = {});
  ~FakeTerminal();  // stops

  // Scripts a task; a task without a script answers {"data": {"result": "0"}}.
  void On(const std::string& task, Script script);

  uint16_t Port() const { return port_; }
  std::string Addr() const;  // "127.0.0.1:<port>"

  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& task) const;
  // Blocks until n requests of task have arrived, or the server stops.
  void WaitFor(const std::string& task, size_t n) const;
  // TLS handshakes that failed.
  int FailedHandshakes() const;

  void Stop();

  struct Impl;

 private:
  explicit FakeTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// {"data": data}.
Answer Data(boost::json::object data);
// {"data": {"result": result, "msg": msg, ...extra}}.
Answer Result(const std::string& result, const std::string& msg = "", boost::json::object extra = {});

// PEM files of a small authority in dir: ca.pem, server.pem/server.key for the IP address
// server_ip, client.pem/client.key for the lane. Each call makes a new authority.
struct PKI {
  std::string ca_cert, server_cert, server_key, client_cert, client_key;
};
base::Result<PKI> MakePKI(const std::string& dir, const std::string& server_ip = "127.0.0.1");

}  // namespace halyktest
