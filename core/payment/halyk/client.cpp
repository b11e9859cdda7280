// The transport: base address, task requests, the judgement of answers, TLS material.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/payment/halyk/halyk.h"

namespace halyk {

namespace json = base::json;

namespace {

// 1,048,576 bytes. HTTPOptions gives it to the client built here, and Do applies it again because
// a client passed in through ClientOptions::http may have another limit.
constexpr size_t kMaxAnswer = 1 << 20;
constexpr auto kShortLimit = std::chrono::seconds(20);

// substr clamps the count, so a text shorter than the prefix compares unequal instead of throwing.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A copy of value whose objects have their keys in ascending order, at every depth.
json::value Sorted(const json::value& value) {
  if (value.is_array()) {
    json::array out;
    for (const auto& item : value.get_array()) out.push_back(Sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Pointers into value are sorted, which avoids copying the members twice; value must stay alive
  // until the loop below ends. The result relies on json::object keeping its keys in order of
  // insertion.
  std::vector<const json::key_value_pair*> pairs;
  for (const auto& pair : value.get_object()) pairs.push_back(&pair);
  std::sort(pairs.begin(), pairs.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  json::object out;
  for (const auto* pair : pairs) out.emplace(pair->key(), Sorted(pair->value()));
  return out;
}

// The value under key, matched exactly first, else without regard to ASCII letter case.
const json::value* FindKey(const json::object& object, std::string_view key) {
  // With both "Data" and "data" present, the exact spelling wins; without an exact match, the
  // first one in the object's order does.
  if (auto it = object.find(key); it != object.end()) return &it->value();
  std::string want = base::ToLower(key);
  for (const auto& pair : object) {
    if (base::ToLower(pair.key()) == want) return &pair.value();
  }
  return nullptr;
}

std::string OpenSSLReason() {
  // Takes the oldest entry of this thread's error queue and drops the rest, so a later failure
  // does not report a stale reason.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL failure";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "unknown OpenSSL failure";
}

// Never prompts for a passphrase on the console: an encrypted key simply fails to load.
int NoPassphrase(char*, int, int, void*) { return 0; }

base::Status CheckKeyPair(const std::string& cert_file, const std::string& key_file) {
  // A throwaway context: it proves that the files load and match, and the configuration made by
  // Load then carries the paths.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return base::Fail(base::Error::New(OpenSSLReason()));
  SSL_CTX_set_default_passwd_cb(ctx.get(), NoPassphrase);
  // Both files are read first, so that a missing or unreadable one is reported as a file error and
  // not as an OpenSSL reason.
  if (auto read = base::file::ReadWhole(cert_file); !read) return base::Fail(read.error());
  if (auto read = base::file::ReadWhole(key_file); !read) return base::Fail(read.error());
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    return base::Fail(base::Errorf("%s: %s", cert_file, OpenSSLReason()));
  }
  // The certificate is already in the context, so OpenSSL compares a key of the same type with it
  // here and fails with "key values mismatch".
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return base::Fail(base::Errorf("%s: %s", key_file, OpenSSLReason()));
  }
  // Catches a key of another type than the certificate, which the load above does not compare.
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    ERR_clear_error();
    return base::Fail(base::Errorf("the key in %s does not belong to the certificate in %s", key_file, cert_file));
  }
  return base::Ok();
}

int CountCertificates(const std::string& pem) {
  // The BIO reads pem in place without copying it. If it cannot be made, the loop does not run and
  // the count is 0.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  int count = 0;
  while (bio) {
    // Null means the end of the input or a damaged block; certificates before it still count.
    // Reaching the end leaves an error in OpenSSL's queue, hence the clearing after the loop.
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) break;
    X509_free(cert);
    ++count;
  }
  ERR_clear_error();
  return count;
}

}  // namespace

base::Result<LoadedTLS> TLSFiles::Load() const {
  LoadedTLS loaded;
  // With all three paths empty, incomplete stays empty too: that is a plain HTTP setup, with
  // nothing to report.
  if (cert_file.empty() || key_file.empty()) {
    if (!cert_file.empty()) {
      loaded.incomplete = base::Sprintf("halyk: the client certificate %s is set but its key file is not", cert_file);
    } else if (!key_file.empty()) {
      loaded.incomplete = base::Sprintf("halyk: the key file %s is set but its client certificate is not", key_file);
    } else if (!ca_file.empty()) {
      loaded.incomplete =
          base::Sprintf("halyk: the CA file %s is set but the client certificate and its key file are not", ca_file);
    }
    return loaded;
  }
  if (auto pair = CheckKeyPair(cert_file, key_file); !pair) {
    return base::Fail(base::Errorf("halyk: reading this lane's client certificate: %w", pair.error()));
  }
  if (!ca_file.empty()) {
    auto pem = base::file::ReadWhole(ca_file);
    if (!pem) return base::Fail(base::Errorf("halyk: reading the terminal's authority: %w", pem.error()));
    if (CountCertificates(*pem) == 0) return base::Fail(base::Errorf("halyk: %s carries no certificate", ca_file));
  }
  loaded.config = httpclient::TLSOptions{ca_file, cert_file, key_file};
  return loaded;
}

httpclient::Options HTTPOptions(const std::optional<httpclient::TLSOptions>& tls) {
  httpclient::Options options;
  // A purchase is one long request, so time limits come from the caller's context, as in Echo.
  options.timeout = base::Duration::zero();
  options.connect_timeout = std::chrono::seconds(15);
  options.max_answer = kMaxAnswer;
  options.truncate_answer = true;
  options.tcp_keepalive = true;
  options.max_idle = 2;
  if (tls) options.tls = *tls;
  return options;
}

std::shared_ptr<Client> Client::New(ClientOptions options) {
  if (!options.http) options.http = httpclient::Client::New(HTTPOptions(options.tls));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

std::string Client::BaseURL() const {
  std::string_view rest = base::TrimSpace(options_.addr);
  if (StartsWith(rest, "http://")) rest.remove_prefix(7);
  if (StartsWith(rest, "https://")) rest.remove_prefix(8);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return "";
  std::string host(rest);
  // A port cannot be told apart in a bare IPv6 address: "fe80::1:9443" becomes
  // "[fe80::1:9443]:8080".
  if (host.front() != '[' && std::count(host.begin(), host.end(), ':') > 1) {
    host = "[" + host + "]:8080";  // a bare IPv6 address: its colons are not a port
  } else if (host.front() == '[') {
    if (host.back() == ']') host += ":8080";
  } else if (host.find(':') == std::string::npos) {
    host += ":8080";
  }
  return (options_.tls ? "https://" : "http://") + host;
}

std::string EncodeRequest(std::string_view task, const json::object& data) {
  json::object body;
  body.emplace("data", Sorted(data));
  body.emplace("task", task);
  return base::MustEncodeJSON(body);
}

base::Result<json::object> DecodeAnswer(std::string_view task, int http_status, std::string_view raw) {
  std::string_view body = base::TrimSpace(raw);
  // The status is judged before the body, so an HTTP 500 carrying a well-formed success is still a
  // ProtocolError. An empty body fails the "{" test.
  if (http_status != 200 || !StartsWith(body, "{")) {
    ProtocolError detail{std::string(task), http_status, std::string(body)};
    return base::Fail(base::Error::WithDetail(
        base::Sprintf("halyk: %s: the terminal did not understand the request (HTTP %d): %.200s", task, http_status,
                      body),
        detail));
  }
  auto parsed = base::ParseJSON(body);
  if (!parsed || !parsed->is_object()) {
    base::Error cause = parsed ? base::JSONTypeError(*parsed, "", "object") : parsed.error();
    return base::Fail(base::Errorf("halyk: %s: unreadable answer %.200s: %w", task, body, cause));
  }
  // Points into parsed, which must therefore outlive it.
  const json::value* data = FindKey(parsed->get_object(), "data");
  if (!data || base::IsEmptyJSON(*data)) return base::Fail(base::Errorf("halyk: %s: the answer carried no data", task));
  // result starts empty, so an answer without one cannot pass the success check below.
  Error reply{std::string(task), "", "", "", ""};
  base::Status read = base::Ok();
  if (!data->is_object()) {
    read = base::Fail(base::JSONTypeError(*data, "data", "object"));
  } else {
    base::ObjectReader reader(*data, base::DecodeMode::kLenient, "data");
    reader.Read("result", reply.result)
        .Read("msg", reply.msg)
        .Read("billNumber", reply.bill)
        .Read("status", reply.status);
    read = reader.Finish();
  }
  if (!read) {
    return base::Fail(
        base::Errorf("halyk: %s: unreadable data %.200s: %w", task, base::MustEncodeJSON(*data), read.error()));
  }
  // For cancel, 1010 counts as success: there was nothing left to stop.
  if (reply.result == "0" || (task == "cancel" && reply.result == "1010")) return data->get_object();
  std::string message = reply.msg.empty()
                            ? base::Sprintf("halyk: %s answered result %s", task, reply.result)
                            : base::Sprintf("halyk: %s answered result %s: %s", task, reply.result, reply.msg);
  // The detail carries the bill and its status, which a caller needs to follow up a QR payment
  // after a refusal.
  return base::Fail(base::Error::WithDetail(std::move(message), std::move(reply)));
}

base::Result<json::object> Client::Do(const base::Context& ctx, std::string_view task, json::object data) {
  std::string base_url = BaseURL();
  if (base_url.empty()) return base::Fail(base::Error::New("halyk: no terminal address configured"));
  // A terminalId already in data wins over the configured one.
  if (!options_.terminal_id.empty() && !data.contains("terminalId")) data.emplace("terminalId", options_.terminal_id);
  httpclient::Request request;
  request.method = "POST";
  request.url = base_url + "/";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = EncodeRequest(task, data);
  auto response = options_.http->Do(ctx, request);
  if (!response) return base::Fail(base::Errorf("halyk: %s: %w", task, response.error()));
  std::string_view body = response->body;
  if (body.size() > kMaxAnswer) body = body.substr(0, kMaxAnswer);
  return DecodeAnswer(task, response->status, body);
}

base::Status Client::Echo(const base::Context& ctx) {
  // Ends with ctx or after 20 s, whichever is first.
  auto [limited, cancel] = base::Context::WithTimeout(ctx, kShortLimit);
  auto answer = Do(limited, "echo");
  cancel();
  if (!answer) return base::Fail(answer.error());
  return base::Ok();
}

}  // namespace halyk
