// The pieces of opening for business and serving that stand on their own: settling what the
// last run left unfinished, waiting for a busy listen address, the browser's address for a
// listen address, and the console banner. The process's own steps are Process::SettleLastNight,
// Process::OpenForBusiness and Process::Serve (serve.cpp).
// Safe from any thread: plain functions (SettleLastNight calls the service, which is).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/config/config.h"

namespace cmd {

// Settles every transaction the journals show unfinished and reports unfinished refunds, all in
// the log: ERROR "could not read the transaction logs" (err) when the journals cannot be read;
// per outcome ERROR "an interrupted transaction needs a person" (transaction, detail, err) or,
// for one resolved with a kind other than "none", INFO "recovered an interrupted transaction"
// (transaction, kind, detail); then per refund still pending ERROR "a refund never finished and
// needs a person" (receipt, amount in tenge, by, started in RFC 3339 without fractions). A
// ledger that cannot list its refunds says nothing more.
void SettleLastNight(const base::Context& ctx, lane::Service& service, base::Logger& log);

// How WaitForAddress waits.
struct AddressWait {
  base::Duration limit = base::seconds(20);       // from the first try
  base::Duration step = base::milliseconds(250);  // between tries
};

// Calls attempt (which binds the address) until it succeeds, pausing wait.step after each
// failure (the real clock). After the first failure only: INFO "the address is busy; waiting
// for the previous lane to let go" (addr). Once it succeeds after failures: INFO "the address
// was busy and is now free" (addr, waited = failures × step). A failure after wait.limit has
// passed gives "could not listen on %s after %s: %w" (the address, the limit, attempt's error).
base::Status WaitForAddress(std::string_view addr, base::Logger& log, const std::function<base::Status()>& attempt,
                            AddressWait wait = {});

// The address a browser on this machine opens for a listen address: "http://host:port", a
// wildcard or empty host as 127.0.0.1, an IPv6 host in square brackets; an address that does
// not split into host and port as "http://" and the address unchanged.
std::string BrowsableURL(std::string_view listen);

// What the banner shows.
struct BannerFacts {
  std::string url;                       // the lane's address (BrowsableURL)
  size_t articles = 0;                   // in the local catalogue
  size_t photos = 0;                     // in the photo store
  bool online = false;                   // the lane may sell
  base::Time now{};                      // the lane's time, in the shop's zone
  std::string listen{};                  // the listen address
  std::vector<std::string> addresses{};  // the machine's own (netinfo::Local)
};

// The console banner: its lines joined by line breaks, and a final one.
std::string Banner(const BannerFacts& facts, const config::Config& cfg);

// "HH:MM" and the zone's abbreviation ("09:05 +05"), for the "lane ready" line.
std::string LocalTime(const base::Time& t, const base::Zone& zone);

}  // namespace cmd
