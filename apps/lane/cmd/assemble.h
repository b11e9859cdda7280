// The pieces of the lane's assembly that stand on their own: the fiscal register chosen from
// the settings, the update manifest's address and the attendant console's address. The process
// steps that use them are Process::BuildService and Process::ConnectShop (assemble.cpp).
// Safe from any thread: plain functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/cmd/options.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/fiscal/fiscal.h"
#include "core/fiscal/webkassa/document.h"

namespace cmd {

// The update manifest on the public download site, when the settings name no other.
inline constexpr char kDefaultUpdateURL[] = "https://downloads.orvel.kz/orvel/manifest.json";

// The fiscal register the lane registers its receipts with.
struct FiscalChoice {
  std::shared_ptr<fiscal::Fiscal> fiscal;
  bool real = false;  // a configured operator, not the simulator
};

// The register for the kkm settings (the kind trimmed and in lower case):
// - empty or "simulator": the simulator;
// - "webkassa" with a cash register number: the Webkassa operator (INFO "cash register
//   configured" with kind, cashbox, addr and taxType), real; an address the client refuses
//   (plain http off loopback) logs ERROR "this lane's Webkassa address is refused; receipts are
//   simulated" with err and gives the simulator;
// - "webkassa" with a blank number: ERROR "this lane names Webkassa but no cash register
//   number; receipts are simulated" with lane, the simulator;
// - any other kind: ERROR "this lane names a cash register nobody knows about; receipts are
//   simulated" with kind and known, the simulator.
// With ofd_offline the simulator reports the operator offline (WARN "demo: OFD is simulated as
// unavailable; the lane will block sales"); it does nothing to a real operator.
FiscalChoice BuildFiscal(const config::KKM& kkm, std::string_view lane_id, bool ofd_offline, base::Clock clock,
                         base::Logger& log);

// The Webkassa operator's tax settings for the kkm settings: its tax type, and the VAT of lines
// without a rate of their own in hundredths of a percent (12 gives 1200).
webkassa::TaxSettings TaxOf(const config::KKM& kkm);

// The update manifest's address, empty for none: the -updates option when given ("off": none;
// anything else exactly as written), else the stored updateUrl trimmed (empty: the built-in
// address; "off": none).
std::string UpdateURL(const Options& options, const config::Lane& lane);

// The attendant console's address for staff on the shop's network: with a listen address open
// to the network, the first of the machine's addresses that is not local followed by
// "/attendant"; otherwise empty.
std::string ConsoleURL(std::string_view listen, const std::vector<std::string>& addresses);

}  // namespace cmd
