/*
 * Serves a scriptable payment terminal over loopback HTTP. Handle receives each request, strips
 * the /v2/ prefix to get the operation and picks the reply in a fixed order: queued, standing,
 * approving, then 404. The scripts, the hook and the started processes share mu_, while the
 * request log belongs to the server and is read from there. Envelope and StatusRecord build the
 * reply bodies, and ToLoopback points a client's connections at a local port.
 */
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace kaspitest {

std::unique_ptr<FakeKaspi> FakeKaspi::Start() {
  std::unique_ptr<FakeKaspi> fake(new FakeKaspi());
  // The handler keeps a plain pointer, which stays valid when the unique_ptr moves to the caller
  // because the object itself does not move. server_ is the last member declared, so it is
  // destroyed first, while the state Handle uses still exists.
  FakeKaspi* raw = fake.get();
  fake->server_ =
      httptest::Server::Start([raw](const httptest::Request& r, const base::Context&) { return raw->Handle(r); });
  return fake;
}

std::unique_ptr<FakeKaspi> FakeKaspi::StartTLS(const std::string& cert_file, const std::string& key_file) {
  std::unique_ptr<FakeKaspi> fake(new FakeKaspi());
  FakeKaspi* raw = fake.get();
  fake->server_ = httptest::Server::StartTLS(
      [raw](const httptest::Request& r, const base::Context&) { return raw->Handle(r); }, cert_file, key_file);
  return fake;
}

std::string FakeKaspi::Addr() const { return "127.0.0.1:" + std::to_string(server_->Port()); }

void FakeKaspi::Answer(const std::string& op, httptest::Reply reply) {
  std::lock_guard lock(mu_);
  standing_[op] = std::move(reply);
}

void FakeKaspi::Queue(const std::string& op, httptest::Reply reply) {
  std::lock_guard lock(mu_);
  queued_[op].push_back(std::move(reply));
}

void FakeKaspi::Approve() {
  std::lock_guard lock(mu_);
  approve_ = true;
}

namespace {

// The value of key in a form-encoded query (plain characters only), "" when absent.
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  // With "amount=1500&owncheque=false" and key "amount", end is 11, the pair is "amount=1500" and
  // the result is "1500". An empty query makes one pass over an empty pair, then at becomes 1 and
  // the loop ends.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    // The "=" is part of the prefix, so a longer key that starts with the same letters does not
    // match.
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

httptest::Reply FakeKaspi::ApproveLocked(const std::string& op, const httptest::Request& request) {
  if (op == "deviceinfo") {
    return Envelope(0, base::json::object{{"posNum", "1"}, {"serialNum", "SP30-0001"}, {"terminalId", kTerminalID}});
  }
  if (op == "payment" || op == "refund") {
    // Processes are not removed, so size() + 1 gives a fresh number: the first is "p1" with
    // "RRN1". The caller must hold mu_, or two starts could take the same number.
    std::string id = std::to_string(processes_.size() + 1);
    processes_["p" + id] = Process{QueryValue(request.query, "amount"), "RRN" + id, op == "refund"};
    return Envelope(0, StatusRecord("p" + id, "wait"));
  }
  auto it = processes_.find(QueryValue(request.query, "processId"));
  if (it == processes_.end()) return Envelope(101, nullptr, "no such process");
  // The terminal writes a refund's amount with a minus and the tenge sign.
  std::string amount = it->second.refund ? "- " + it->second.amount + " \u20B8" : it->second.amount;
  return Envelope(0, StatusRecord(it->first, "success", "", {{"amount", amount}, {"rrn", it->second.rrn}}));
}

void FakeKaspi::OnRequest(std::function<void(const httptest::Request&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<httptest::Request> FakeKaspi::Requests() const { return server_->Requests(); }

std::vector<httptest::Request> FakeKaspi::Requests(const std::string& op) const {
  std::vector<httptest::Request> out;
  for (auto& r : server_->Requests()) {
    if (r.path == "/v2/" + op) out.push_back(r);
  }
  return out;
}

httptest::Reply FakeKaspi::Handle(const httptest::Request& request) {
  // The hook is copied under the lock and called after its release, so it may call Answer or Queue
  // without deadlocking on mu_. The reply is already chosen by then, so such a change shows from
  // the next request on.
  std::function<void(const httptest::Request&)> hook;
  httptest::Reply reply;
  bool found = false;
  std::string op = request.path.starts_with("/v2/") ? request.path.substr(4) : "";
  {
    std::lock_guard lock(mu_);
    hook = hook_;
    // A drained queue stays in the map, so it must be checked for emptiness before front().
    if (auto q = queued_.find(op); q != queued_.end() && !q->second.empty()) {
      reply = std::move(q->second.front());
      q->second.pop_front();
      found = true;
    } else if (auto s = standing_.find(op); s != standing_.end()) {
      reply = s->second;
      found = true;
    } else if (approve_ && (op == "payment" || op == "refund" || op == "status" || op == "deviceinfo")) {
      reply = ApproveLocked(op, request);
      found = true;
    }
  }
  if (hook) hook(request);
  if (!found) return httptest::JSON("{\"error\":\"no answer scripted\"}", 404);
  return reply;
}

httptest::Reply Envelope(int64_t code, const base::json::value& data, const std::string& error_text, int http_status) {
  base::json::object env;
  env["statusCode"] = code;
  if (!data.is_null()) env["data"] = data;
  if (!error_text.empty()) env["errorText"] = error_text;
  return httptest::JSON(base::EncodeJSON(env).value(), http_status);
}

base::json::object StatusRecord(const std::string& process_id, const std::string& status, const std::string& sub_status,
                                base::json::object extra) {
  base::json::object r;
  r["processId"] = process_id;
  r["status"] = status;
  if (!sub_status.empty()) r["subStatus"] = sub_status;
  // Extra fields go in last, so one named like a standard field replaces it.
  for (auto& [k, v] : extra) r[k] = v;
  return r;
}

httpclient::Dialer ToLoopback(uint16_t port, std::shared_ptr<std::vector<httpclient::Endpoint>> dialled) {
  // Copies of the dialer share this one mutex through the pointer. It covers the pushes alone, so
  // read the list once dialling is over.
  auto mu = std::make_shared<std::mutex>();
  return [port, dialled, mu](const httpclient::Endpoint& target) -> base::Result<httpclient::Endpoint> {
    if (dialled) {
      std::lock_guard lock(*mu);
      dialled->push_back(target);
    }
    return httpclient::Endpoint{"127.0.0.1", port};
  };
}

}  // namespace kaspitest
