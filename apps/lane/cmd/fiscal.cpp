// The fiscal register from the settings, the update manifest's address and the attendant
// console's address.
#include <utility>

#include "apps/lane/cmd/assemble.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/text.h"
#include "core/fiscal/webkassa/client.h"
#include "core/fiscal/webkassa/webkassa.h"
#include "core/netinfo/netinfo.h"

namespace cmd {

using base::Attr;

namespace {

// The simulator stands in for a real register and is marked real = false, so the caller can tell
// the two apart. The offline behaviour is set before the pointer is moved into the result, because
// register_ is empty after the move.
FiscalChoice Simulated(bool ofd_offline, const base::Clock& clock, base::Logger& log) {
  std::shared_ptr<simulator::Fiscal> register_ = simulator::NewFiscal(clock);
  if (ofd_offline) {
    register_->SetBehavior(simulator::FiscalBehavior::kOffline);
    log.Warn("demo: OFD is simulated as unavailable; the lane will block sales");
  }
  return {.fiscal = std::move(register_), .real = false};
}

}  // namespace

webkassa::TaxSettings TaxOf(const config::KKM& kkm) {
  // VATRate is given the percentage times 100: a vat_percent of 12 becomes 1200. The cast comes
  // first, so the multiplication is done in 32 bits.
  return {.tax_type = kkm.tax_type, .default_vat = money::VATRate(static_cast<int32_t>(kkm.vat_percent) * 100)};
}

// No path here returns an error: a setting that cannot be used is logged and the lane gets the
// simulator. Only the last return gives real = true. ofd_offline acts on the simulator alone and
// has no effect once a Webkassa register is built.
FiscalChoice BuildFiscal(const config::KKM& kkm, std::string_view lane_id, bool ofd_offline, base::Clock clock,
                         base::Logger& log) {
  // Blanks and letter case are ignored, so " WebKassa " matches. The log lines below show the
  // value as it was written in the settings.
  const std::string kind = base::ToLower(base::TrimSpace(kkm.kind));
  // An empty kind is a normal choice of the simulator, so it logs no error, unlike an unknown
  // name.
  if (kind.empty() || kind == "simulator") return Simulated(ofd_offline, clock, log);
  if (kind != "webkassa") {
    log.Err("this lane names a cash register nobody knows about; receipts are simulated",
            {Attr("kind", kkm.kind), Attr("known", "webkassa")});
    return Simulated(ofd_offline, clock, log);
  }
  // A number made only of blanks counts as missing. This is checked before the client is built
  // from the credentials.
  if (base::TrimSpace(kkm.cashbox).empty()) {
    log.Err("this lane names Webkassa but no cash register number; receipts are simulated", {Attr("lane", lane_id)});
    return Simulated(ofd_offline, clock, log);
  }
  auto client = webkassa::Client::New({.addr = kkm.addr,
                                       .login = kkm.login.Plain(),
                                       .password = kkm.password.Plain(),
                                       .api_key = kkm.api_key.Plain(),
                                       .cashbox = kkm.cashbox});
  if (!client) {
    // Credentials would travel in the clear: the lane sells on the simulator instead.
    log.Err("this lane's Webkassa address is refused; receipts are simulated", {Attr("err", client.error())});
    return Simulated(ofd_offline, clock, log);
  }
  // Used for the log line only: a blank setting is shown as kPublicAddr, while the client above
  // was given kkm.addr as it stands.
  const std::string addr = base::TrimSpace(kkm.addr).empty() ? std::string(webkassa::kPublicAddr) : kkm.addr;
  log.Info("cash register configured",
           {Attr("kind", "webkassa"), Attr("cashbox", kkm.cashbox), Attr("addr", addr), Attr("taxType", kkm.tax_type)});
  auto operator_ = webkassa::Fiscal::New(*client, TaxOf(kkm), clock);
  if (!operator_) {  // only for a missing client or clock, which cannot happen here
    log.Err("the Webkassa operator could not be built; receipts are simulated", {Attr("err", operator_.error())});
    return Simulated(ofd_offline, clock, log);
  }
  return {.fiscal = std::shared_ptr<fiscal::Fiscal>(std::move(*operator_)), .real = true};
}

// The option wins over the lane's setting, and the lane's setting over kDefaultUpdateURL. An empty
// result means no address: "off" at either level gives it and stops the search, so "off" in the
// option also overrides an address stored for the lane.
std::string UpdateURL(const Options& options, const config::Lane& lane) {
  if (!options.update_url.empty()) return options.update_url == "off" ? std::string() : options.update_url;
  const std::string_view stored = base::TrimSpace(lane.update_url);
  if (stored.empty()) return kDefaultUpdateURL;
  if (stored == "off") return {};
  return std::string(stored);
}

// Gives the first address not marked local, with "/attendant" added. The result is empty when the
// listener is not open, when no addresses are known, or when all of them are local.
std::string ConsoleURL(std::string_view listen, const std::vector<std::string>& addresses) {
  const netinfo::Info info = netinfo::Describe(listen, addresses);
  if (!info.open || !info.addresses) return {};
  for (const netinfo::Address& address : *info.addresses) {
    if (!address.local) return address.url + "/attendant";
  }
  return {};
}

}  // namespace cmd
