/*
 * Keeps a lane's payment terminal credentials: obtains the pair by registration, renews it with
 * the refresh token and hands the current one to callers. Register and Refresh both end in Adopt,
 * which stores the new pair, makes it current and then updates the client. KeepFresh repeats
 * Refresh whenever the pair is due, until its context ends or the sleep tells it to stop. The
 * mutex guards only the current pair and is not held during terminal calls or the store callback,
 * so Token can be asked from another thread meanwhile.
 */
#include "core/base/format.h"
#include "core/payment/kaspi/decode.h"
#include "core/payment/kaspi/kaspi.h"

namespace kaspi {

namespace {

// With the default period, a refresh that keeps failing gets about eight tries before the token
// expires: 120 minutes at one try per 15.
constexpr auto kRefreshMargin = std::chrono::hours(2);
constexpr auto kDefaultPeriod = std::chrono::minutes(15);

bool WaitOnContext(const base::Context& ctx, base::Duration d) { return !ctx.WaitFor(d); }

CredentialsResult Failed(base::Error err, Credentials credentials = {}) {
  return CredentialsResult{std::move(credentials), base::Fail(std::move(err))};
}

}  // namespace

bool Credentials::NeedsRefresh(base::Time now) const {
  return !access_token.empty() && !expires_at.IsZero() && now.After(expires_at.Add(-kRefreshMargin));
}

std::shared_ptr<Tokens> Tokens::New(std::shared_ptr<Client> client, TokensOptions options) {
  return std::shared_ptr<Tokens>(new Tokens(std::move(client), std::move(options)));
}

Tokens::Tokens(std::shared_ptr<Client> client, TokensOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  options_.now = base::RequireClock(std::move(options_.now), "kaspi: the token keeper");
  if (options_.period <= base::Duration::zero()) options_.period = kDefaultPeriod;
  if (!options_.sleep) options_.sleep = WaitOnContext;
  if (!options_.zone) {
    base::Result<base::Zone> zone = base::Zone::Load(base::kDefaultZone);
    // The fixed UTC+5 fallback means options_.zone is set whatever happens to the load; Adopt
    // dereferences it without a check.
    options_.zone = zone ? *zone : base::Zone::Fixed(std::string(base::kDefaultZone), 5 * 3600);
  }
}

base::Time Tokens::Now() const { return options_.now(); }

void Tokens::Use(Credentials credentials) {
  std::lock_guard lock(mu_);
  current_ = std::move(credentials);
}

std::string Tokens::Token() const {
  std::lock_guard lock(mu_);
  return current_.access_token;
}

Credentials Tokens::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

CredentialsResult Tokens::Register(const base::Context& ctx) {
  if (options_.name.empty()) return Failed(base::Error::New("kaspi: registration needs a name for this lane"));
  Registration reg;
  auto st = client_->Call(ctx, "register", {{"name", options_.name}},
                          [&](const base::json::value& data) { return DecodeRegistration(data, reg); });
  if (!st) return Failed(st.error());
  if (reg.access_token.empty()) {
    return Failed(base::Error::New("kaspi: the terminal approved the registration but gave no token"));
  }
  // Over https the certificate this registration was made with is the terminal's from now on.
  std::string fingerprint = client_->HTTPS() ? client_->Fingerprint() : "";
  // Fingerprint() wins when it has a value; over plain http the string stays empty and Adopt pins
  // nothing.
  if (client_->HTTPS() && fingerprint.empty()) fingerprint = client_->SeenFingerprint();
  return Adopt(reg, fingerprint);
}

CredentialsResult Tokens::Refresh(const base::Context& ctx) {
  std::string refresh = Current().refresh_token;
  if (refresh.empty()) return Failed(base::Error::New("kaspi: no refresh token; register this lane first"));
  Registration reg;
  auto st = client_->Call(ctx, "revoke", {{"name", options_.name}, {"refreshToken", refresh}},
                          [&](const base::json::value& data) { return DecodeRegistration(data, reg); });
  if (!st) return Failed(st.error());
  if (reg.access_token.empty())
    return Failed(base::Error::New("kaspi: the terminal rotated the token but gave none back"));
  // Unlike registration, a refresh does not take over SeenFingerprint(); it carries on only what
  // the client already holds.
  return Adopt(reg, client_->HTTPS() ? client_->Fingerprint() : "");
}

CredentialsResult Tokens::Adopt(const Registration& reg, const std::string& fingerprint) {
  Credentials next{reg.access_token, reg.refresh_token, ParseExpiry(reg.expiration_date, Now(), *options_.zone),
                   fingerprint};
  // Persisted before it is used: a pair the lane cannot keep would be lost at the next start
  // while the terminal has already let go of the old one.
  if (options_.store) {
    // On failure the current pair and the client stay as they were, yet the caller still receives
    // the new pair in the result.
    if (auto st = options_.store(next); !st) {
      return Failed(base::Errorf("kaspi: the token could not be saved: %w", st.error()), next);
    }
  }
  Use(next);
  client_->LearnTerminalID(reg.terminal_id);
  if (!fingerprint.empty()) client_->Pin(fingerprint);
  return CredentialsResult{next, base::Ok()};
}

void Tokens::KeepFresh(const base::Context& ctx, const LogFunc& log) {
  // Sleeps first, so even a pair that is already due waits one period.
  while (options_.sleep(ctx, options_.period) && ctx.Err()) {
    // A failed refresh leaves the pair due, so the next tick tries again.
    if (!Current().NeedsRefresh(Now())) continue;
    CredentialsResult got = Refresh(ctx);
    if (!log) continue;
    if (!got.ok()) {
      log("could not refresh the payment terminal's token", {{"err", got.status.error()}});
    } else {
      log("refreshed the payment terminal's token", {});
    }
  }
}

}  // namespace kaspi
