/*
 * One thread accepts connections, and each accepted connection is served on a thread of its own,
 * which parses the body, records the call, wakes waiters and sends what the task's script returns.
 * A single mutex guards the state these threads share with the test: scripts, calls, descriptors,
 * threads and the stopping flag. Stop has to set that flag and wake the blocked threads before it
 * joins them. The last part builds certificates in memory with OpenSSL, the authority first
 * because it signs the other two, and then writes them out as PEM.
 */
#include "core/payment/halyk/halyktest/halyktest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/base/format.h"
#include "core/base/json.h"

namespace halyktest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The accept and connection threads hold a raw pointer to this object, so it must outlive them;
// the destructor of FakeTerminal runs Stop, which joins them, before impl_ is destroyed.
struct FakeTerminal::Impl {
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Null means plain HTTP. Set before the accept thread starts and only read afterwards, so it
  // needs no lock.
  std::unique_ptr<ssl::context> tls;
  base::Context stop_ctx = base::Context::Background();
  base::Context::CancelFunc stop;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, Script> scripts;
  std::vector<Call> calls;
  // Descriptors of the connections now being served, kept so that Stop can shut down sockets owned
  // by other threads.
  std::set<int> open_fds;
  std::vector<std::thread> threads;
  std::thread accepter;
  int failed_handshakes = 0;

  // The call is recorded before its script runs, so Calls and WaitFor see a request whose script
  // is still blocking. The script is copied out and run without the mutex, because it may block
  // until Stop, and Stop needs the mutex too.
  Answer Handle(const Call& call) {
    Script script;
    {
      std::lock_guard lock(mu);
      calls.push_back(call);
      if (auto it = scripts.find(call.task); it != scripts.end()) script = it->second;
    }
    changed.notify_all();
    if (!script) return Result("0");
    return script(call, stop_ctx);
  }

  template <typename Stream>
  void Serve(Stream& stream) {
    // Lives across requests: a read may already pull in the first bytes of the next one.
    beast::flat_buffer buffer;
    while (true) {
      http::request<http::string_body> request;
      beast::error_code ec;
      http::read(stream, buffer, request, ec);
      if (ec) return;
      Call call;
      call.method = std::string(request.method_string());
      call.target = std::string(request.target());
      call.content_type = std::string(request[http::field::content_type]);
      call.body = request.body();
      // A body that is not a JSON object is still recorded, with an empty task and no data.
      if (auto parsed = base::ParseJSON(call.body); parsed && parsed->is_object()) {
        const auto& object = parsed->get_object();
        if (auto it = object.find("task"); it != object.end() && it->value().is_string()) {
          call.task = std::string(it->value().get_string());
        }
        if (auto it = object.find("data"); it != object.end() && it->value().is_object()) {
          call.data = it->value().get_object();
        }
      }
      Answer answer = Handle(call);
      if (answer.drop) return;
      http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
      response.set(http::field::content_type, "application/json");
      response.body() = answer.body;
      response.keep_alive(request.keep_alive());
      // Sets the length headers from the body, so it must come after the body is filled.
      response.prepare_payload();
      http::write(stream, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }

  void Connection(tcp::socket socket) {
    if (!tls) {
      Serve(socket);
    } else {
      // The stream only refers to the socket, so the shutdown and close below work the same way
      // with and without TLS.
      beast::ssl_stream<tcp::socket&> stream(socket, *tls);
      beast::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) {
        std::lock_guard lock(mu);
        ++failed_handshakes;
      } else {
        Serve(stream);
      }
    }
    beast::error_code ignored;
    // Erasing and closing share one lock: the system may reuse a closed descriptor's number, and
    // Stop must not shut down the new owner's socket.
    std::lock_guard lock(mu);
    open_fds.erase(socket.native_handle());
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void Accept() {
    while (true) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // With the lock held from here to the end of the pass, a connection is either registered
      // before Stop walks open_fds, or meets the stopping flag and is closed as socket leaves
      // scope.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      // Read before the move below, which leaves this socket without a descriptor.
      open_fds.insert(socket.native_handle());
      threads.emplace_back([this, s = std::move(socket)]() mutable { Connection(std::move(s)); });
    }
  }
};

// The Asio calls here take no error_code, so an unreadable certificate or a failed bind throws
// instead of returning null.
std::unique_ptr<FakeTerminal> FakeTerminal::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  auto [stop_ctx, stop] = base::Context::WithCancel(base::Context::Background());
  impl->stop_ctx = stop_ctx;
  impl->stop = stop;
  if (!options.cert_file.empty()) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* raw = impl->tls->native_handle();
    if (options.tls11_only) {
      // Newer OpenSSL refuses TLS 1.1 at its default security level; equal minimum and maximum
      // versions then pin the protocol.
      SSL_CTX_set_security_level(raw, 0);
      SSL_CTX_set_cipher_list(raw, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(raw, TLS1_1_VERSION);
      SSL_CTX_set_max_proto_version(raw, TLS1_1_VERSION);
    }
    impl->tls->use_certificate_chain_file(options.cert_file);
    impl->tls->use_private_key_file(options.key_file, ssl::context::pem);
    if (!options.client_ca_file.empty()) {
      impl->tls->load_verify_file(options.client_ca_file);
      // With verify_peer alone, a client that sends no certificate would still be let in.
      impl->tls->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    }
  }
  // Port 0 makes the system choose a free port, which can be read back only after the bind.
  tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(where.protocol());
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl->acceptor.bind(where);
  impl->acceptor.listen();
  uint16_t port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  impl->accepter = std::thread([raw] { raw->Accept(); });
  auto fake = std::unique_ptr<FakeTerminal>(new FakeTerminal(std::move(impl)));
  fake->port_ = port;
  return fake;
}

FakeTerminal::FakeTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeTerminal::~FakeTerminal() { Stop(); }

void FakeTerminal::On(const std::string& task, Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[task] = std::move(script);
}

std::string FakeTerminal::Addr() const { return base::Sprintf("127.0.0.1:%d", port_); }

std::vector<Call> FakeTerminal::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<Call> FakeTerminal::Calls(const std::string& task) const {
  std::vector<Call> out;
  for (auto& call : Calls()) {
    if (call.task == task) out.push_back(call);
  }
  return out;
}

// Counts calls since the start, not since the wait began: after two purchases, waiting for n = 2
// returns at once. A return caused by Stop looks the same to the caller.
void FakeTerminal::WaitFor(const std::string& task, size_t n) const {
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait(lock, [&] {
    if (impl_->stopping) return true;
    size_t seen = 0;
    for (const auto& call : impl_->calls) seen += call.task == task;
    return seen >= n;
  });
}

int FakeTerminal::FailedHandshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->failed_handshakes;
}

void FakeTerminal::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Shutdown wakes a blocked read but leaves the descriptor open; the connection's own thread
    // closes it.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  impl_->stop();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
  // Joined first, so that no new connection thread can be added once the list is taken.
  impl_->accepter.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->threads);
  }
  // Joined without the mutex, which each connection takes once more as it closes.
  for (auto& t : threads) t.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

Answer Data(boost::json::object data) {
  boost::json::object body;
  body.emplace("data", std::move(data));
  return Answer{200, base::MustEncodeJSON(body), false};
}

// An empty msg is left out, and extra is applied last, so a "result" or "msg" in it replaces the
// argument.
Answer Result(const std::string& result, const std::string& msg, boost::json::object extra) {
  boost::json::object data;
  data.emplace("result", result);
  if (!msg.empty()) data.emplace("msg", msg);
  for (auto& pair : extra) data.insert_or_assign(pair.key(), pair.value());
  return Data(std::move(data));
}

namespace {

// Owns both pointers, and a copy would free them twice, so it is passed by reference or pointer.
// Null members are fine to free.
struct Keyed {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keyed() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so ext is freed here whether or not adding worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for name, signed by issuer (itself when issuer is null).
bool Issue(Keyed& out, const std::string& name, Keyed* issuer, long serial,
           const std::vector<std::pair<int, std::string>>& extensions) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  if (!out.key || !out.cert) return false;
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  // Valid from an hour ago, so a slightly slow clock does not find it not yet valid, until seven
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 7L * 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* subject = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  X509* issuer_cert = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuer_cert));
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(out.cert, issuer_cert, nid, value.c_str())) return false;
  }
  // Signing comes last because the signature covers everything set above.
  return X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) > 0;
}

// A non-null cert selects the certificate and key is ignored; otherwise the private key is written
// unencrypted.
bool WritePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closing comes first in the expression, so the file is closed even after a failed write, and a
  // failed flush counts as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

base::Result<PKI> MakePKI(const std::string& dir, const std::string& server_ip) {
  Keyed ca, server, client;
  bool ok = Issue(ca, "test authority", nullptr, 1,
                  {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}}) &&
            Issue(server, "terminal", &ca, 2,
                  {{NID_subject_alt_name, "IP:" + server_ip}, {NID_ext_key_usage, "serverAuth"}}) &&
            Issue(client, "lane", &ca, 3, {{NID_ext_key_usage, "clientAuth"}});
  PKI pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/client.pem", dir + "/client.key"};
  // Stops at the first failed write; files written before it stay in dir.
  ok = ok && WritePEM(pki.ca_cert, ca.cert, nullptr) && WritePEM(pki.server_cert, server.cert, nullptr) &&
       WritePEM(pki.server_key, nullptr, server.key) && WritePEM(pki.client_cert, client.cert, nullptr) &&
       WritePEM(pki.client_key, nullptr, client.key);
  if (!ok) return base::Fail(base::Error::New("halyktest: making the test certificates failed"));
  return pki;
}

}  // namespace halyktest
