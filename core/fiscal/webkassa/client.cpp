/*
 * Sends JSON requests to the operator one at a time and turns each answer into success, a refusal
 * or one of the two shared fiscal errors. Call takes the turn, Exchange supplies the token and
 * repeats a request once after a new sign-in, and Post does a single exchange and sorts its
 * failures. The turn is held across the sign-in and the repeat, while the token has its own lock,
 * held just long enough to copy or store it. Construction refuses plain http to a host that is not
 * loopback, since the credentials travel in the requests.
 */
#include "core/fiscal/webkassa/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/fiscal/fiscal.h"
#include "core/fiscal/webkassa/document.h"

namespace webkassa {

namespace {

constexpr std::string_view kMask = "***";

// Paths are appended with their own leading "/", so trailing slashes are dropped to avoid a double
// one. An address made up of blanks and slashes ends up empty and falls back to the public
// address.
std::string TrimmedBase(std::string_view addr) {
  std::string_view trimmed = base::TrimSpace(addr);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return trimmed.empty() ? std::string(kPublicAddr) : std::string(trimmed);
}

bool LoopbackHost(std::string host) {
  if (base::EqualFold(host, "localhost")) return true;
  // libcurl gives an IPv6 host in its brackets, which inet_pton does not accept: "[::1]" becomes
  // "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// True when url is plain http to a host that is not loopback. The address is read by libcurl's
// own parser, so the host judged is the host the transfer would connect to.
bool PlainHTTPAway(const std::string& url) {
  CURLU* parsed = curl_url();
  // Without a parser the host cannot be judged, so the address is treated as one to refuse.
  if (!parsed) return true;
  bool away = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && base::EqualFold(scheme, "http")) {
      // A host that cannot be read counts as away too. The order matters: LoopbackHost may look at
      // host only after the call has filled it.
      away = curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || !LoopbackHost(host);
    }
    // Both pointers start as null and curl_free ignores null, so this holds whichever of the two
    // reads failed or was skipped.
    curl_free(scheme);
    curl_free(host);
  } else {
    // Not an address libcurl reads: judge its scheme by hand, so that a plain http address is
    // never let through by being malformed.
    std::string_view text = url;
    // The colon is part of the comparison, so "https:" does not match: its fifth character is "s".
    away = text.size() >= 5 && base::EqualFold(text.substr(0, 5), "http:");
  }
  curl_url_cleanup(parsed);
  return away;
}

void ReplaceAll(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  // The search resumes behind the inserted mask. Starting again at the same place would never end
  // for a secret that itself occurs in the mask, such as "*".
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
}

}  // namespace

base::Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  std::string base_url = TrimmedBase(options.addr);
  if (PlainHTTPAway(base_url)) {
    return base::Fail(base::Errorf("webkassa: %q: plain http is allowed only for a loopback address", base_url));
  }
  // Copied out before options is moved into the constructor below. A client supplied by the caller
  // is used as it is, and ca_file then has no effect.
  std::shared_ptr<httpclient::Client> http = options.http;
  if (!http) {
    httpclient::Options o;
    o.timeout = std::chrono::seconds(30);
    o.max_answer = kMaxAnswer;
    o.tls.ca_file = options.ca_file;
    http = httpclient::Client::New(std::move(o));
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(base_url), std::move(http)));
}

// The API key is trimmed, unlike the login and the password; a key of blanks becomes empty, and
// Post then sends no key header.
Client::Client(ClientOptions options, std::string base_url, std::shared_ptr<httpclient::Client> http)
    : base_url_(std::move(base_url)),
      login_(std::move(options.login)),
      password_(std::move(options.password)),
      api_key_(base::TrimSpace(options.api_key)),
      cashbox_(std::move(options.cashbox)),
      http_(std::move(http)) {}

std::string Client::Mask(std::string text, std::string_view token) const {
  // Declared outside the locked block because the views below refer to it after the lock is gone.
  // The stored token is masked besides the one passed in: during a sign-in the latter is empty
  // while the old token may still be stored.
  std::string current;
  {
    std::lock_guard lock(mu_);
    current = token_;
  }
  // Longest first, so that a secret holding another is masked whole.
  std::array<std::string_view, 5> secrets = {login_, password_, api_key_, token, current};
  // With secrets "abc" and "abcdef", masking the short one first would leave "***def" in the text.
  std::sort(secrets.begin(), secrets.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : secrets) ReplaceAll(text, secret);
  return text;
}

base::Status Client::Post(const base::Context& ctx, std::string_view path, const json::object& body,
                          const Decoder& decode, Effect effect, std::string_view token) {
  httpclient::Request request;
  request.method = "POST";
  request.url = base_url_ + std::string(path);
  request.headers.emplace_back("Content-Type", "application/json");
  if (!api_key_.empty()) {
    request.headers.emplace_back("X-Api-Key", api_key_);
    request.headers.emplace_back("Apikey", api_key_);
  }
  // The token is passed separately and body stays unchanged, so Exchange can send the same object
  // again with a fresh token.
  request.body = EncodeBody(body, token);

  base::Result<httpclient::Response> answer = http_->Do(ctx, request);
  if (!answer) {
    const base::Error& err = answer.error();
    // An answer over the cap is not read whole, so it cannot be understood.
    if (base::Is(err, httpclient::ErrTooLarge())) {
      return base::Fail(base::Errorf("%w: непонятный ответ службы", fiscal::ErrOutcomeUnknown()));
    }
    // Once part of an answer has arrived, the outcome is unknown whatever the effect. If none has,
    // the effect decides: a registering request sent in full is unknown as well, and anything else
    // counts as unreachable.
    if (httpclient::Answered(err)) {
      return base::Fail(base::Errorf("%w: ответ оборвался: %w", fiscal::ErrOutcomeUnknown(), err));
    }
    if (effect == Effect::kRegisters && httpclient::SentInFull(err)) {
      return base::Fail(base::Errorf("%w: %w", fiscal::ErrOutcomeUnknown(), err));
    }
    return base::Fail(base::Errorf("%w: %w", fiscal::ErrKKMUnreachable(), err));
  }
  // A client supplied by the caller may have a different cap, so the size is checked here as well.
  if (answer->truncated || answer->body.size() > kMaxAnswer) {
    return base::Fail(base::Errorf("%w: непонятный ответ службы", fiscal::ErrOutcomeUnknown()));
  }

  base::Result<Envelope> envelope = ParseEnvelope(answer->body);
  if (!envelope) {
    if (answer->status == 200) {
      return base::Fail(base::Errorf("%w: непонятный ответ службы", fiscal::ErrOutcomeUnknown()));
    }
    return base::Fail(base::Errorf("%w: HTTP %d", fiscal::ErrKKMUnreachable(), answer->status));
  }
  if (!envelope->errors.empty()) {
    const AnswerError& first = envelope->errors.front();
    // Only the first error decides the result. Its text comes from the operator and may repeat a
    // credential, so it is masked before it enters any message.
    std::string text = Mask(first.text, token);
    // The operator's "unknown error" says nothing of whether the request took effect.
    if (first.code == -1) return base::Fail(base::Errorf("%w: %s", fiscal::ErrOutcomeUnknown(), text));
    // A check registered before under the same external number: its Data is that check.
    bool duplicate =
        first.code == kDuplicateCheck && decode && !envelope->data.is_null() && !base::IsEmptyJSON(envelope->data);
    if (!duplicate) {
      // Built before text is moved into the Failure on the next line.
      std::string message = base::Sprintf("webkassa: %s (код %d)", text, first.code);
      return base::Fail(base::Error::WithDetail(std::move(message), Failure{first.code, std::move(text)}));
    }
  }
  if (!decode || base::IsEmptyJSON(envelope->data)) return base::Ok();
  base::Status decoded = decode(envelope->data);
  // The error is replaced only if masking changed its text; otherwise the original goes back, with
  // its type and cause intact.
  if (decoded) return decoded;
  // A reader's message may quote a number of the answer; one that spells a secret is masked.
  if (std::string masked = Mask(decoded.error().Message(), token); masked != decoded.error().Message()) {
    return base::Fail(base::Error::New(std::move(masked)));
  }
  return decoded;
}

base::Result<std::string> Client::Reauthorize(const base::Context& ctx) {
  json::object body;
  body["Login"] = login_;
  body["Password"] = password_;
  std::string token;
  // Uses Post rather than Call: the caller already holds the turn, and waiting for it again would
  // never end.
  base::Status signed_in = Post(
      ctx, "/api/Authorize", body,
      [&token](const json::value& data) -> base::Status {
        if (!data.is_object()) return base::Fail(base::JSONTypeError(data, "", "object"));
        base::ObjectReader reader(data, base::DecodeMode::kLenient);
        reader.Read("Token", token);
        return reader.Finish();
      },
      Effect::kReads, "");
  if (!signed_in) return base::Fail(signed_in.error());
  // Post succeeds without calling the reader when Data is empty, so a sign-in without a token is
  // caught here and not stored. After a failed sign-in the previous token stays in place.
  if (token.empty()) return base::Fail(base::Error::New("webkassa: вход прошёл, но токен не пришёл"));
  std::lock_guard lock(mu_);
  token_ = token;
  return token;
}

base::Status Client::Acquire(const base::Context& ctx) {
  // Wakes this waiter when ctx ends, so that it gives up at once. The flag is guarded by
  // turn_mu_; ctx is never asked while turn_mu_ is held, since asking may run the callback.
  bool ended = false;
  base::Context::StopFunc stop = ctx.AfterDone([this, &ended] {
    std::lock_guard lock(turn_mu_);
    ended = true;
    // Waiters share one condition variable, so waking just one might pick a thread whose own
    // context has not ended.
    turn_cv_.notify_all();
  });
  bool got = false;
  {
    std::unique_lock lock(turn_mu_);
    turn_cv_.wait(lock, [&] { return !busy_ || ended; });
    // If the turn is free, it is taken even when the context has ended as well.
    if (!busy_) busy_ = got = true;
  }
  // Called with turn_mu_ released, because the callback locks it, and before returning, because
  // the callback writes to a local of this function.
  stop();
  if (got) return base::Ok();
  base::Status why = ctx.Err();
  return base::Fail(base::Errorf("%w: %w", fiscal::ErrKKMUnreachable(), why ? base::ErrCanceled() : why.error()));
}

void Client::Release() {
  {
    std::lock_guard lock(turn_mu_);
    busy_ = false;
  }
  // All waiters wake; the first to lock turn_mu_ sets busy_ and the others wait on, so turns do
  // not follow the order of arrival.
  turn_cv_.notify_all();
}

base::Status Client::Call(const base::Context& ctx, std::string_view path, const json::object& body,
                          const Decoder& decode, Effect effect) {
  if (base::Status turn = Acquire(ctx); !turn) return turn;
  // Exchange has several returns, and keeping it separate leads them all to the one Release. One
  // turn can span four requests: sign-in, request, sign-in, repeat.
  base::Status result = Exchange(ctx, path, body, decode, effect);
  Release();
  return result;
}

base::Status Client::Exchange(const base::Context& ctx, std::string_view path, const json::object& body,
                              const Decoder& decode, Effect effect) {
  std::string token;
  {
    std::lock_guard lock(mu_);
    token = token_;
  }
  if (token.empty()) {
    base::Result<std::string> fresh = Reauthorize(ctx);
    if (!fresh) return base::Fail(fresh.error());
    token = std::move(*fresh);
  }
  base::Status result = Post(ctx, path, body, decode, effect, token);
  if (result) return result;
  const Failure* failure = base::As<Failure>(result.error());
  // Transport failures and unknown outcomes carry no Failure, so they are never sent again here.
  // Only the two token codes lead to a repeat, and its result is final, so a token refused twice
  // cannot cause a loop.
  if (!failure || (failure->code != kTokenExpired && failure->code != kNotAuthorized)) return result;

  base::Result<std::string> fresh = Reauthorize(ctx);
  if (!fresh) return base::Fail(fresh.error());
  return Post(ctx, path, body, decode, effect, *fresh);
}

}  // namespace webkassa
