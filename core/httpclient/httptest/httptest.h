// A loopback HTTP/1.1 server for tests of the lane's HTTP clients: it listens on 127.0.0.1 on a
// free port, over plain HTTP or over HTTPS with a given certificate, hands every request to the
// test's handler and records it. One thread per
// connection, keep-alive honoured. A handler may block; the context it is given ends when the
// server stops. A reply can also be raw bytes written as they are (to break off an answer), or
// no answer at all (the connection is closed).
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.h"

namespace httptest {

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;                           // without the "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  uint16_t local_port = 0;  // the server's port the request came in on
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;     // when set: written to the socket as it is, then the connection closes
  bool drop = false;   // close the connection without answering
  bool close = false;  // answer, then close the connection
};

// Called on the connection's thread; stop ends when the server stops.
using Handler = std::function<Reply(const Request& request, const base::Context& stop)>;

class Server {
 public:
  static std::unique_ptr<Server> Start(Handler handler);
  // HTTPS with the PEM certificate chain and key in these files (made for 127.0.0.1).
  static std::unique_ptr<Server> StartTLS(Handler handler, const std::string& cert_file, const std::string& key_file);
  ~Server();  // stops

  uint16_t Port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>", or "https://..." with TLS

  std::vector<Request> Requests() const;
  size_t Connections() const;  // accepted so far
  // The most requests that were being handled at one time.
  int MostInFlight() const;
  // Blocks until at least n requests have arrived (their handler has been called).
  void WaitForRequests(size_t n) const;

  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  bool tls_ = false;
};

// A reply with a JSON body and its content type.
Reply JSON(std::string body, int status = 200);
// A reply of the given status, body and headers.
Reply Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});

// The SHA-256 fingerprint of the first certificate of a PEM file (of its DER form, 64 lower-case
// hex digits); empty when the file holds none.
std::string CertSHA256(const std::string& pem_file);

}  // namespace httptest
