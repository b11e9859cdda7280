/*
 * Answers HTTP requests from a table of handlers and can put a sales ledger behind that table. The
 * constructor starts a server that calls Serve for its requests; Route, Latency and BlackHole
 * change the state Serve reads, all under mu_. Serve copies what it needs under the lock and only
 * then waits or runs the handler. The handlers of ServeLedger decode the request, call the ledger
 * and turn its errors into 409 answers.
 */
#include "core/hub/hubtest/fake_shop.h"

#include <string_view>
#include <utility>

#include "core/base/json.h"

namespace hubtest {

// The callback holds this and may run as soon as the server is up, so the server starts in the
// body, when the lock, the routes and the flags already exist.
FakeShop::FakeShop() {
  server_ = httptest::Server::Start(
      [this](const httptest::Request& request, const base::Context& stop) { return Serve(request, stop); });
}

// The server is stopped while the members its callback uses are still alive.
FakeShop::~FakeShop() { server_->Stop(); }

// Wraps the fixed reply in a handler that returns a copy of it for each request, so Serve has one
// kind of route to deal with.
void FakeShop::Route(const std::string& route, httptest::Reply reply) {
  Route(route, Handler([reply = std::move(reply)](const httptest::Request&) { return reply; }));
}

void FakeShop::Route(const std::string& route, Handler handler) {
  std::lock_guard lock(mu_);
  // Assignment replaces an earlier entry, so a test can change the answer of a route midway.
  routes_[route] = std::move(handler);
}

void FakeShop::Latency(base::Duration latency) {
  std::lock_guard lock(mu_);
  latency_ = latency;
}

void FakeShop::BlackHole(bool on) {
  std::lock_guard lock(mu_);
  black_hole_ = on;
}

std::vector<httptest::Request> FakeShop::Requests(const std::string& route) const {
  std::vector<httptest::Request> out;
  for (httptest::Request& r : server_->Requests()) {
    // The comparison is exact and "*" has no meaning here: ask for "GET /api/v1/sales/S1", not for
    // the pattern that served it.
    if (r.method + " " + r.path == route) out.push_back(std::move(r));
  }
  return out;
}

httptest::Reply FakeShop::Serve(const httptest::Request& request, const base::Context& stop) {
  Handler handler;
  base::Duration latency{0};
  bool black_hole = false;
  {
    // Held only while copying, so a slow handler or a delayed answer does not block other
    // requests, and a handler may itself call Route without a deadlock.
    std::lock_guard lock(mu_);
    const std::string route = request.method + " " + request.path;
    auto it = routes_.find(route);
    if (it != routes_.end()) {
      handler = it->second;
    } else {
      size_t longest = 0;
      for (const auto& [key, h] : routes_) {
        if (key.ends_with('*') && key.size() - 1 > longest && route.starts_with(key.substr(0, key.size() - 1))) {
          longest = key.size() - 1;
          handler = h;
        }
      }
    }
    latency = latency_;
    black_hole = black_hole_;
  }
  // Checked before the latency and the handler, so a black hole also swallows routes that are not
  // scripted, and no handler runs.
  if (black_hole) {
    (void)stop.Wait();
    httptest::Reply gone;
    gone.drop = true;
    return gone;
  }
  if (latency > base::Duration::zero()) (void)stop.WaitFor(latency);
  // An empty handler means that no route matched; calling it would throw.
  if (!handler) return httptest::JSON(R"({"error":"not found"})", 404);
  return handler(request);
}

namespace {

httptest::Reply Refused(const base::Error& err) {
  base::json::object doc;
  // The message goes through the encoder, so quotes in it cannot break the document.
  doc["error"] = err.Message();
  return httptest::JSON(base::MustEncodeJSON(base::json::value(std::move(doc))), 409);
}

// The last path segment, percent-decoded.
std::string LastSegment(const std::string& path) {
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is taken.
  std::string_view raw = std::string_view(path).substr(path.rfind('/') + 1);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Needs two characters after the percent sign; a cut-off escape at the end is copied as it
    // stands. "F%2D1" gives "F-1": the step of 2 and the loop's own increment pass over "%2D".
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// The value of key in a form-encoded query.
std::string QueryValue(const std::string& query, std::string_view key) {
  std::string_view rest(query);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // The equals sign belongs to the comparison, so "limit" does not match "limits=5". The first
    // match wins.
    if (part.starts_with(std::string(key) + "=")) {
      std::string value(part.substr(key.size() + 1));
      // Plus signs become blanks before the percent-decoding; the other way round, an encoded plus
      // ("%2B") would be lost as a blank too.
      for (char& c : value) {
        if (c == '+') c = ' ';
      }
      return LastSegment("/" + value);
    }
  }
  return {};
}

template <typename T>
bool Decode(const std::string& body, T& out) {
  return base::DecodeJSON(body, base::DecodeMode::kLenient, out).has_value();
}

}  // namespace

void ServeLedger(FakeShop& shop, std::shared_ptr<sales::Ledger> ledger) {
  // The handlers hold the ledger by shared pointer, so it lives at least as long as the routes
  // that use it.
  shop.Route("POST /api/v1/sales", [ledger](const httptest::Request& r) {
    sales::Sale sale;
    if (!Decode(r.body, sale)) return httptest::JSON(R"({"error":"bad sale"})", 400);
    base::Status s = ledger->RecordSale(sale);
    return s ? httptest::JSON(R"({"ok":true})", 201) : Refused(s.error());
  });
  shop.Route("GET /api/v1/sales", [ledger](const httptest::Request& r) {
    // The leading zero makes a missing limit read as 0 instead of throwing, and leaves a given one
    // unchanged: "020" is 20 in base ten.
    auto list = ledger->RecentSales(std::stoi("0" + QueryValue(r.query, "limit")));
    if (!list) return Refused(list.error());
    base::json::array sales;
    for (const sales::Sale& sale : *list) sales.push_back(sales::SaleJSON(sale));
    base::json::object doc;
    doc["sales"] = std::move(sales);
    return httptest::JSON(base::MustEncodeJSON(base::json::value(std::move(doc))));
  });
  shop.Route("GET /api/v1/sales/*", [ledger](const httptest::Request& r) {
    auto sale = ledger->Sale(LastSegment(r.path));
    if (!sale) return Refused(sale.error());
    // Two different outcomes: a failed look-up was refused above, while a look-up that worked and
    // found nothing is a 404.
    if (!sale->has_value()) return httptest::JSON(R"({"error":"no such receipt"})", 404);
    return httptest::JSON(base::MustEncodeJSON(sales::SaleJSON(**sale)));
  });
  shop.Route("POST /api/v1/refunds", [ledger](const httptest::Request& r) {
    sales::Refund refund;
    if (!Decode(r.body, refund)) return httptest::JSON(R"({"error":"bad refund"})", 400);
    base::Status s = ledger->BeginRefund(refund);
    return s ? httptest::JSON(R"({"ok":true})", 201) : Refused(s.error());
  });
  shop.Route("PUT /api/v1/refunds/*", [ledger](const httptest::Request& r) {
    sales::Refund refund;
    // The request id stands both in the path and in the body; the two must agree before the ledger
    // is touched.
    if (!Decode(r.body, refund) || refund.request_id != LastSegment(r.path)) {
      return httptest::JSON(R"({"error":"bad refund"})", 400);
    }
    base::Status s = ledger->FinishRefund(refund);
    return s ? httptest::JSON(R"({"ok":true})") : Refused(s.error());
  });
  shop.Route("GET /api/v1/totals", [ledger](const httptest::Request& r) {
    auto totals = ledger->ShiftTotals(QueryValue(r.query, "shift"));
    if (!totals) return Refused(totals.error());
    return httptest::JSON(base::MustEncodeJSON(sales::TotalsJSON(*totals)));
  });
}

}  // namespace hubtest
