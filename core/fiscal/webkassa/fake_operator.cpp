#include "core/fiscal/webkassa/fake_operator.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/fiscal/webkassa/document.h"

namespace webkassa {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Throws std::runtime_error. From TestTLS::Make or FakeOperator::Start it reaches the caller; from
// the TLSStream constructor it is caught in the connection's thread and ends just that connection.
void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

// The context names both certificates because values such as "hash" and "keyid:always" are
// computed from them, so the subject's public key must be set before this is called. X509_add_ext
// stores a copy, which is why the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority; otherwise the result is a server certificate signed
// with issuer_key. The subject name and public key go in before the issuer name and extensions,
// which are derived from them.
Cert MakeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* common_name, long serial) {
  Cert cert(X509_new());
  Require(cert != nullptr, "certificate");
  // X.509 versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts an hour in the past, so a small clock difference does not make the new
  // certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // The client connects to the IP address, so the address must be listed as an IP name; host
    // name checks do not match it against a DNS entry.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copies the issuer's subject key identifier, so the authority must already have received its
    // own through the "hash" extension above.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because it covers all the fields set above. X509_sign returns the
  // signature's size, hence the test for more than zero.
  Require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Collects what the given OpenSSL writer prints into a memory BIO. The writer must return 1 for
// success.
template <typename Write>
std::string PEM(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  Require(bio != nullptr && write(bio) == 1, "PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied out before BIO_free.
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

std::string LowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Converts a JSON amount to hundredths: the integer 150 becomes 15000 and 12.34 becomes 1234.
// Rounding matters because 0.29 * 100 is slightly below 29 in binary and a plain cast would give
// 28. A value that is neither a signed integer nor a double, such as a string, counts as zero.
money::Amount TiynOf(const base::json::value& v) {
  if (v.is_int64()) return money::Amount(v.get_int64() * 100);
  if (v.is_double()) return money::Amount(static_cast<int64_t>(std::llround(v.get_double() * 100)));
  return money::Amount{};
}

struct ContextFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The server side of TLS on a connected socket, straight on OpenSSL, as a synchronous stream
// for Beast's reads and writes (Asio's own TLS stream needs fences ThreadSanitizer cannot see).
class TLSStream {
 public:
  // SSL_set_fd does not take over the descriptor: SSL_free leaves it open, and the socket held by
  // the connection's thread closes it.
  TLSStream(SSL_CTX* context, int fd) : ssl_(SSL_new(context)) {
    Require(ssl_ != nullptr && SSL_set_fd(ssl_, fd) == 1, "connection");
  }
  ~TLSStream() { SSL_free(ssl_); }
  TLSStream(const TLSStream&) = delete;
  TLSStream& operator=(const TLSStream&) = delete;

  bool Handshake() { return SSL_accept(ssl_) == 1; }

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    // One call fills at most the first non-empty buffer. A short read is allowed for read_some,
    // and Beast calls again until it has the whole message.
    asio::mutable_buffer b = First<asio::mutable_buffer>(buffers);
    int n = SSL_read(ssl_, b.data(), static_cast<int>(b.size()));
    return Result(n, ec);
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    asio::const_buffer b = First<asio::const_buffer>(buffers);
    // Without this return, a zero-byte SSL_write would reach Result with no positive count and be
    // reported as a lost connection.
    if (b.size() == 0) return 0;
    int n = SSL_write(ssl_, b.data(), static_cast<int>(b.size()));
    return Result(n, ec);
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  template <typename Buffer, typename Buffers>
  static Buffer First(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }
  // Turns an SSL_read or SSL_write result into Asio's terms. It must run right after that call on
  // the same thread, since SSL_get_error looks at the thread's error queue. A TLS close from the
  // peer becomes eof, which Beast takes as a normal end between requests; other failures become
  // connection_reset.
  size_t Result(int n, boost::system::error_code& ec) {
    if (n > 0) {
      ec = {};
      return static_cast<size_t>(n);
    }
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) {
      ec = asio::error::eof;
    } else {
      ec = asio::error::connection_reset;
    }
    return 0;
  }

  SSL* ssl_;
};

}  // namespace

// Keeps only PEM text of the server's certificate and key, and a file with the authority's
// certificate for clients to load. The authority's private key is dropped on return, so nothing
// more can be signed with it.
std::unique_ptr<TestTLS> TestTLS::Make() {
  auto tls = std::unique_ptr<TestTLS>(new TestTLS());

  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  Require(ca_key && server_key, "key");
  Cert ca = MakeCert(ca_key.get(), nullptr, nullptr, "Webkassa test CA", 1);
  Cert server = MakeCert(server_key.get(), ca.get(), ca_key.get(), "127.0.0.1", 2);

  std::string ca_pem = PEM([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  tls->cert_pem_ = PEM([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  // The null cipher and password arguments leave the key unencrypted, so Start can read it back
  // without a password.
  tls->key_pem_ =
      PEM([&](BIO* b) { return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  tls->ca_file_ = tls->dir_.File("ca.pem");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the caller sees its path.
  std::ofstream(tls->ca_file_) << ca_pem;
  return tls;
}

TestTLS::~TestTLS() = default;

// The envelope's code and the HTTP status are independent: by default an error travels with status
// 200, and a client has to look into the body.
FakeReply ErrorReply(int64_t code, const std::string& text, int status) {
  base::json::object e;
  e["Code"] = code;
  e["Text"] = text;
  base::json::object body;
  body["Errors"] = base::json::array{e};
  FakeReply reply;
  reply.status = status;
  reply.body = base::MustEncodeJSON(body);
  return reply;
}

FakeReply HTMLReply(int status) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "text/html";
  reply.body = "<html><head><title>" + std::to_string(status) + "</title></head><body>nginx</body></html>";
  return reply;
}

// The options, acceptor, TLS context and port are set before the accept thread starts and are then
// read without the mutex. The fields from stopping down are guarded by mu.
struct FakeOperator::Impl {
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<SSL_CTX, ContextFree> ssl;
  uint16_t port = 0;
  std::thread accepter;

  mutable std::mutex mu;
  // Shared by waits for different things: a number of requests, a Release, and the stop. Hence
  // notify_all, as notify_one could wake a thread whose condition still fails.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<std::thread> connections;
  // Descriptors of connections still being served, so Stop can wake threads blocked in a read.
  std::set<int> open_fds;
  std::vector<FakeRequest> requests;
  // Replies queued per path, taken first in, first out.
  std::map<std::string, std::deque<FakeReply>> scripted;
  int64_t tokens_issued = 0;
  std::string token;  // the valid one; empty when none
  bool offline = false;
  bool listed = true;
  // Number of the latest shift opened. It survives a Z report, so the next shift continues the
  // count.
  int64_t last_shift = 0;
  int64_t shift = 0;  // open shift's number, 0 when closed
  int64_t shift_docs = 0;
  // Checks registered since the start. Unlike the totals below, a Z report does not reset it.
  int64_t check_counter = 0;
  std::map<std::string, base::json::value> checks;  // external number -> Data given
  int64_t sell_count = 0, return_count = 0;
  money::Amount sell_sum{}, return_sum{};
  std::map<int64_t, money::Amount> sell_by_type;  // the operator's payment type -> sum
  std::string shift_start;                        // StartOn of the open shift
  std::map<std::string, int> holds;               // path -> requests still to hold
  int64_t released = 0;                           // Release calls so far
  int in_flight = 0;                              // requests read and not yet answered
  int overlaps = 0;

  void Accept();
  template <typename Stream>
  void Serve(Stream& stream);
  // The reply and, when it waits for Release, the count of Release calls it must see exceeded;
  // counts the request in flight until Done.
  std::pair<FakeReply, std::optional<int64_t>> Answer(const FakeRequest& request);
  // Serve must call this once for each Answer, whatever the reply; otherwise every later request
  // would be refused as overlapping.
  void Done();
  FakeReply AnswerLocked(const std::string& path, const base::json::object& body);
};

namespace {

FakeReply DataReply(base::json::value data) {
  base::json::object body;
  body["Data"] = std::move(data);
  FakeReply reply;
  reply.body = base::MustEncodeJSON(body);
  return reply;
}

}  // namespace

// Everything the accept thread reads is ready before that thread starts. A failure on the way
// throws before any thread exists.
std::unique_ptr<FakeOperator> FakeOperator::Start(Options options) {
  // TLS writes go through write(2): a client that went away must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (impl->options.tls) {
    impl->ssl.reset(SSL_CTX_new(TLS_server_method()));
    Require(impl->ssl != nullptr, "TLS context");
    SSL_CTX_set_min_proto_version(impl->ssl.get(), TLS1_2_VERSION);
    const std::string& cert_pem = impl->options.tls->CertPEM();
    const std::string& key_pem = impl->options.tls->KeyPEM();
    // A memory BIO of this kind reads the strings in place without copying, so they must outlive
    // it; they belong to the TestTLS object in the options.
    BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    Cert cert(PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr));
    BIO_free(cert_bio);
    BIO_free(key_bio);
    // The context takes its own references to the certificate and key, so the local owners may
    // release theirs at the end of this block.
    Require(cert && key && SSL_CTX_use_certificate(impl->ssl.get(), cert.get()) == 1 &&
                SSL_CTX_use_PrivateKey(impl->ssl.get(), key.get()) == 1,
            "server certificate");
  }
  // Port 0 lets the system choose a free port, so several servers can run at once; the chosen one
  // is read back after bind.
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(local.protocol());
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl->acceptor.bind(local);
  impl->acceptor.listen();
  impl->port = impl->acceptor.local_endpoint().port();
  // Moving the unique_ptr below does not move the Impl itself, so this pointer stays valid until
  // the destructor, which joins the thread first.
  Impl* raw = impl.get();
  impl->accepter = std::thread([raw] { raw->Accept(); });
  return std::unique_ptr<FakeOperator>(new FakeOperator(std::move(impl)));
}

FakeOperator::FakeOperator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeOperator::~FakeOperator() { Stop(); }

std::string FakeOperator::URL() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// May be called again, as the destructor does after an explicit Stop; the second call finds the
// accept thread already joined and returns. Waits for held replies too, as stopping ends their
// waits.
void FakeOperator::Stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping && !impl_->accepter.joinable()) return;
    impl_->stopping = true;
    // A shutdown wakes the blocked accept and reads without touching asio's state from here.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  // The accept thread is joined before the list is taken, so no connection thread can be added
  // afterwards and missed.
  if (impl_->accepter.joinable()) impl_->accepter.join();
  {
    std::lock_guard lock(impl_->mu);
    // The threads are moved out and joined without the mutex, because each one needs it to finish;
    // joining under the lock would deadlock.
    connections.swap(impl_->connections);
  }
  for (std::thread& t : connections) t.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void FakeOperator::Impl::Accept() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    // The check of stopping and the registration of the descriptor share one lock. Either Stop
    // finds the descriptor in open_fds and shuts it down, or this thread sees stopping and drops
    // the new socket.
    std::lock_guard lock(mu);
    if (stopping) return;
    if (ec) continue;
    int fd = socket.native_handle();
    open_fds.insert(fd);
    connections.emplace_back([this, fd, s = std::move(socket)]() mutable {
      try {
        if (ssl) {
          TLSStream stream(ssl.get(), fd);
          if (stream.Handshake()) Serve(stream);
        } else {
          Serve(s);
        }
      } catch (const std::exception&) {
        // A client that went away or failed the handshake: nothing to answer.
      }
      // Erasing and closing happen under one lock, so Stop cannot shut down a descriptor number
      // that the system has already given to another socket.
      std::lock_guard lock(mu);
      open_fds.erase(fd);
      boost::system::error_code ignored;
      s.close(ignored);
    });
  }
}

// Answers requests on one connection until the client or the reply ends it. Read and write
// failures throw and are caught in the connection's thread.
template <typename Stream>
void FakeOperator::Impl::Serve(Stream& stream) {
  // Lives across the loop because a read may take in bytes of the following request; a fresh
  // buffer each time would lose them.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser);
    const http::request<http::string_body>& req = parser.get();
    FakeRequest request;
    request.path = std::string(req.target());
    // Lower-case keys let tests look headers up in one spelling. A header sent twice keeps its
    // last value.
    for (const auto& field : req) request.headers[LowerASCII(std::string(field.name_string()))] = field.value();
    request.body = req.body();
    auto [reply, gate] = Answer(request);
    if (gate) {
      std::unique_lock lock(mu);
      // The wait compares counts, so a Release that comes between Answer and this line is not
      // lost. The request still counts as in flight meanwhile, and others arriving get the busy
      // error.
      changed.wait(lock, [&] { return stopping || released > *gate; });
    }
    // Runs before the reply is written: a client may send its next request the moment it has the
    // answer, and that must not count as an overlap. It also means a reply with hold set does not
    // keep the register busy.
    Done();
    if (reply.drop) return;
    if (reply.hold) {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return stopping; });
      return;
    }
    // Announces the full length but sends half: a 10-byte body goes out as Content-Length 10
    // followed by 5 bytes, so the client sees a truncated message.
    if (reply.cut) {
      std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\nContent-Type: " + reply.content_type +
                        "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
                        reply.body.substr(0, reply.body.size() / 2);
      asio::write(stream, asio::buffer(raw));
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.set(http::field::content_type, reply.content_type);
    res.keep_alive(req.keep_alive() && !reply.close);
    res.body() = std::move(reply.body);
    // Sets Content-Length from the body, so it has to follow the assignment above.
    res.prepare_payload();
    http::write(stream, res);
    if (!req.keep_alive() || reply.close) return;
  }
}

// The order of the steps matters: a request is recorded even if refused, and one refused for
// overlapping uses up a hold but leaves the scripted replies queued.
std::pair<FakeReply, std::optional<int64_t>> FakeOperator::Impl::Answer(const FakeRequest& request) {
  std::lock_guard lock(mu);
  requests.push_back(request);
  changed.notify_all();
  std::optional<int64_t> gated;
  if (auto it = holds.find(request.path); it != holds.end() && it->second > 0) {
    --it->second;
    // With two Release calls so far the gate is 2 and opens at the third, so calls made before the
    // request arrived do not let it through.
    gated = released;
  }
  // The operator takes one request of a cash register at a time.
  if (++in_flight > 1) {
    ++overlaps;
    return {ErrorReply(9, "Касса занята обработкой другого запроса"), gated};
  }
  if (auto it = scripted.find(request.path); it != scripted.end() && !it->second.empty()) {
    FakeReply reply = std::move(it->second.front());
    it->second.pop_front();
    // Only the first marker is replaced. If the request is not a JSON object or has no string
    // Token, the marker becomes empty text.
    if (size_t at = reply.body.find("$TOKEN"); at != std::string::npos) {
      base::Result<base::json::value> sent = base::ParseJSON(request.body);
      const base::json::value* t = sent && sent->is_object() ? sent->get_object().if_contains("Token") : nullptr;
      reply.body.replace(at, 6, t && t->is_string() ? std::string(t->get_string()) : std::string());
    }
    return {std::move(reply), gated};
  }
  base::Result<base::json::value> parsed = base::ParseJSON(request.body);
  if (!parsed || !parsed->is_object()) return {ErrorReply(400, "Некорректный запрос"), gated};
  return {AnswerLocked(request.path, parsed->get_object()), gated};
}

void FakeOperator::Impl::Done() {
  std::lock_guard lock(mu);
  --in_flight;
}

namespace {

// The operator's local time as it writes it: "DD.MM.YYYY hh:mm:ss".
std::string LocalText(const base::Time& t) {
  base::Civil c = OperatorZone().In(t).ToCivil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", c.day, c.month, c.year, c.hour, c.minute, c.second);
  return buf;
}

// One operation type's section of a report, as the operator writes it (amounts as numbers).
base::json::object Section(int64_t count, money::Amount taken, const std::map<int64_t, money::Amount>& by_type) {
  base::json::array payments;
  for (const auto& [type, sum] : by_type) {
    base::json::object p;
    p["Sum"] = TengeJSON(sum);
    p["Type"] = type;
    payments.push_back(std::move(p));
  }
  base::json::object s;
  s["PaymentsByTypesApiModel"] = std::move(payments);
  s["Discount"] = 0;
  s["Markup"] = 0;
  s["Taken"] = TengeJSON(taken);
  s["Change"] = 0;
  s["Count"] = count;
  s["TotalCount"] = count;
  s["VAT"] = 0;
  return s;
}

// A missing field and one of another type both give empty text, so callers compare without
// separate checks.
std::string Text(const base::json::object& body, const char* key) {
  const base::json::value* v = body.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

// The caller holds mu. Sign-in comes first as it needs no token; the token is checked next, then
// the list of registers, and the register's number for all the remaining paths.
FakeReply FakeOperator::Impl::AnswerLocked(const std::string& path, const base::json::object& body) {
  namespace json = base::json;
  if (path == "/api/Authorize") {
    if (Text(body, "Login") != options.login || Text(body, "Password") != options.password) {
      return ErrorReply(1, "Неверный логин или пароль");
    }
    // A new sign-in replaces the token, so "token-1" stops working once "token-2" is issued.
    token = options.token_prefix + std::to_string(++tokens_issued);
    json::object data;
    data["Token"] = token;
    return DataReply(data);
  }
  // The test for an empty token is needed because a request without a Token field reads as empty
  // text and would otherwise match after ExpireToken.
  if (token.empty() || Text(body, "Token") != token) return ErrorReply(2, "Срок действия сессии истек");
  if (path == "/api/Cashboxes") {
    json::array list;
    if (listed) {
      json::object entry;
      entry["UniqueNumber"] = options.cashbox;
      entry["IsOffline"] = offline;
      entry["Shift"] = shift;
      list.push_back(entry);
    }
    // A second register is always listed, even when this one is not, so a client has to pick its
    // entry by UniqueNumber.
    json::object other;
    other["UniqueNumber"] = options.cashbox + "-other";
    other["IsOffline"] = true;
    other["Shift"] = 77;
    list.push_back(other);
    json::object data;
    data["List"] = std::move(list);
    return DataReply(data);
  }
  if (Text(body, "CashboxUniqueNumber") != options.cashbox) return ErrorReply(6, "Касса не найдена");
  // Taken once, so all the times within one answer agree.
  const std::string now = LocalText(options.clock());
  if (path == "/api-portal/cashbox/state") {
    json::object data;
    data["UniqueNumber"] = options.cashbox;
    data["IdentityNumber"] = 1234;
    data["RegistrationNumber"] = options.registration_number;
    data["OfdProtocolVersion"] = 203;
    data["OrganizationName"] = options.taxpayer_name;
    data["OrganizationXin"] = options.taxpayer_in;
    return DataReply(data);
  }
  // Both reports are built from the same totals; the Z report adds CloseOn and then closes the
  // shift.
  if (path == "/api/xreport" || path == "/api/zreport") {
    // With no shift open the totals are those of nothing since the last Z report.
    json::object data;
    data["ReportNumber"] = check_counter + 1;
    data["ShiftNumber"] = shift != 0 ? shift : last_shift;
    data["DocumentCount"] = sell_count + return_count;
    data["CashboxSN"] = options.cashbox;
    data["CashboxRN"] = options.registration_number;
    data["TaxPayerName"] = options.taxpayer_name;
    data["TaxPayerIN"] = options.taxpayer_in;
    data["StartOn"] = shift_start.empty() ? now : shift_start;
    data["ReportOn"] = now;
    if (path == "/api/zreport") data["CloseOn"] = now;
    data["OfflineMode"] = offline;
    data["Sell"] = Section(sell_count, sell_sum, sell_by_type);
    data["Buy"] = Section(0, money::Amount{}, {});
    data["ReturnSell"] = Section(return_count, return_sum, {});
    data["ReturnBuy"] = Section(0, money::Amount{}, {});
    json::object start;
    start["Sell"] = 0;
    start["Buy"] = 0;
    start["ReturnSell"] = 0;
    start["ReturnBuy"] = 0;
    // Copied before start is moved away below, and then given the shift's totals.
    json::object end = start;
    end["Sell"] = TengeJSON(sell_sum);
    end["ReturnSell"] = TengeJSON(return_sum);
    data["StartNonNullable"] = std::move(start);
    data["EndNonNullable"] = std::move(end);
    // The reset follows the building of data, so the report still carries the totals it closes.
    // Registered checks stay known: an external number from an earlier shift is still refused as a
    // repeat.
    if (path == "/api/zreport") {
      shift = 0;
      sell_count = return_count = 0;
      sell_sum = return_sum = money::Amount{};
      sell_by_type.clear();
      shift_start.clear();
    }
    return DataReply(data);
  }
  if (path == "/api/check") {
    const std::string external = Text(body, "ExternalCheckNumber");
    // A check without an external number is never treated as a repeat and registers anew each
    // time.
    if (auto it = checks.find(external); !external.empty() && it != checks.end()) {
      // A repeat is refused with the check registered first.
      FakeReply repeat = ErrorReply(14, "Чек с таким внешним номером уже зарегистрирован");
      base::Result<base::json::value> body = base::ParseJSON(repeat.body);
      body->get_object()["Data"] = it->second;
      repeat.body = base::MustEncodeJSON(*body);
      return repeat;
    }
    const json::value* op = body.if_contains("OperationType");
    const json::value* payments = body.if_contains("Payments");
    // Type 2 is counted as a sale and 3 as a return. A refusal here comes before any counter
    // changes, so it neither opens a shift nor uses up a number.
    if (!op || !op->is_int64() || (op->get_int64() != 2 && op->get_int64() != 3) || !payments ||
        !payments->is_array()) {
      return ErrorReply(4, "Некорректный чек");
    }
    money::Amount paid{};
    std::map<int64_t, money::Amount> by_type;
    // Sums add up per payment type: 1500 with type 0 and 500.5 with type 1 give 150000 and 50050,
    // paid being 200050. An entry without Sum is skipped, and one without an integer PaymentType
    // goes under 0.
    for (const json::value& p : payments->get_array()) {
      if (const json::value* sum = p.is_object() ? p.get_object().if_contains("Sum") : nullptr) {
        paid += TiynOf(*sum);
        const json::value* type = p.get_object().if_contains("PaymentType");
        by_type[type && type->is_int64() ? type->get_int64() : 0] += TiynOf(*sum);
      }
    }
    // The first check after the start or after a Z report opens the next shift and restarts the
    // order numbers within it.
    if (shift == 0) {
      shift = ++last_shift;
      shift_docs = 0;
      shift_start = now;
    }
    ++shift_docs;
    ++check_counter;
    if (op->get_int64() == 2) {
      ++sell_count;
      sell_sum += paid;
      // Only sales are split by payment type; a report's return section has its total and count
      // but an empty payment list.
      for (const auto& [type, sum] : by_type) sell_by_type[type] += sum;
    } else {
      ++return_count;
      return_sum += paid;
    }
    // Built from the counter that is never reset, so numbers do not repeat across shifts; the
    // first check is WK1000001.
    const std::string number = "WK" + std::to_string(1000000 + check_counter);
    json::object cashbox;
    cashbox["RegistrationNumber"] = options.registration_number;
    cashbox["UniqueNumber"] = options.cashbox;
    json::object organization;
    organization["TaxPayerIN"] = options.taxpayer_in;
    organization["TaxPayerName"] = options.taxpayer_name;
    json::object data;
    data["CheckNumber"] = number;
    data["DateTime"] = now;
    data["OfflineMode"] = offline;
    data["CashboxOfflineMode"] = false;
    data["CheckOrderNumber"] = shift_docs;
    data["ShiftNumber"] = shift;
    data["EmployeeName"] = "lane";
    data["TicketUrl"] = "https://ofd.example/t?i=" + number;
    data["TicketPrintUrl"] = "https://kkm.example/p/" + number;
    data["Cashbox"] = std::move(cashbox);
    data["Organization"] = std::move(organization);
    // Stores the answer as given, so a repeat returns the original number, time and offline flag
    // even if the state has changed since.
    if (!external.empty()) checks[external] = data;
    return DataReply(data);
  }
  return ErrorReply(404, "Метод не найден", 404);
}

// Calls for the same path queue up, and each reply serves one request. A scripted answer bypasses
// the register, so scripting a check registers nothing.
void FakeOperator::Script(const std::string& path, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->scripted[path].push_back(std::move(reply));
}

void FakeOperator::ExpireToken() {
  std::lock_guard lock(impl_->mu);
  impl_->token.clear();
}

// Calls add up: two of them hold the next two requests to the path.
void FakeOperator::HoldNext(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  ++impl_->holds[path];
}

// Lets go all requests held at this moment; one that arrives later under a hold waits for another
// call.
void FakeOperator::Release() {
  std::lock_guard lock(impl_->mu);
  ++impl_->released;
  impl_->changed.notify_all();
}

int FakeOperator::Overlaps() const {
  std::lock_guard lock(impl_->mu);
  return impl_->overlaps;
}

void FakeOperator::SetOffline(bool offline) {
  std::lock_guard lock(impl_->mu);
  impl_->offline = offline;
}

void FakeOperator::SetListed(bool listed) {
  std::lock_guard lock(impl_->mu);
  impl_->listed = listed;
}

// Returns a copy, so the caller can read it while connections go on adding requests.
std::vector<FakeRequest> FakeOperator::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<FakeRequest> FakeOperator::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<FakeRequest> out;
  for (const FakeRequest& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Requests are recorded before they are answered, so this can return while the last one is still
// held; a test can then act in the middle of a request.
void FakeOperator::WaitForRequests(size_t n) const {
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait(lock, [&] { return impl_->requests.size() >= n; });
}

// Repeats, refused checks and scripted answers do not advance the counter.
size_t FakeOperator::Checks() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(impl_->check_counter);
}

}  // namespace webkassa
