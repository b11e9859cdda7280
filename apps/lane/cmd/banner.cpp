// Settling last night's work, the wait for a busy listen address, the browser's address and the
// console banner.
#include <chrono>
#include <thread>
#include <utility>

#include "apps/lane/cmd/serve.h"
#include "core/base/format.h"
#include "core/netinfo/netinfo.h"
#include "core/release/release.h"

namespace cmd {

using base::Attr;

// Reports what recovery found and returns nothing, so a problem here does not stop the start. If
// the transaction logs cannot be read, the unfinished refunds are still looked at.
void SettleLastNight(const base::Context& ctx, lane::Service& service, base::Logger& log) {
  base::Result<std::vector<lane::RecoveryOutcome>> outcomes = service.Recover(ctx);
  if (!outcomes) {
    log.Err("could not read the transaction logs", {Attr("err", outcomes.error())});
  } else {
    for (const lane::RecoveryOutcome& outcome : *outcomes) {
      // Tested first, so an outcome that is both resolved and in need of a person is logged once,
      // as an error. A resolved outcome of kind kNone changed nothing and is passed over in
      // silence.
      if (outcome.needs_human) {
        log.Err("an interrupted transaction needs a person",
                {Attr("transaction", outcome.transaction_id), Attr("detail", outcome.detail),
                 Attr("err", outcome.err ? outcome.err->Message() : std::string())});
      } else if (outcome.resolved && outcome.kind != basket::RecoveryKind::kNone) {
        log.Info("recovered an interrupted transaction",
                 {Attr("transaction", outcome.transaction_id), Attr("kind", basket::String(outcome.kind)),
                  Attr("detail", outcome.detail)});
      }
    }
  }
  base::Result<std::vector<sales::Refund>> refunds = service.UnfinishedRefunds();
  if (!refunds) return;
  // Refunds are only reported, not repeated, because a second attempt could pay the customer
  // twice.
  for (const sales::Refund& refund : *refunds) {
    log.Err("a refund never finished and needs a person",
            {Attr("receipt", refund.fiscal_id), Attr("amount", refund.amount.String()), Attr("by", refund.by),
             Attr("started", refund.started_at.FormatRFC3339())});
  }
}

// Calls attempt until it succeeds or the limit has passed. The deadline is checked after a
// failure, so there is at least one attempt even with a limit of zero, and the total can exceed
// the limit by about one step plus the time of the last attempt.
base::Status WaitForAddress(std::string_view addr, base::Logger& log, const std::function<base::Status()>& attempt,
                            AddressWait wait) {
  // The steady clock keeps the wait the same length when the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + wait.limit;
  int64_t failures = 0;
  for (;;) {
    base::Status tried = attempt();
    if (tried) break;
    if (std::chrono::steady_clock::now() > deadline) {
      return base::Fail(
          base::Errorf("could not listen on %s after %s: %w", addr, base::FormatDuration(wait.limit), tried.error()));
    }
    // Logs on the first failure only; later rounds just count, so a long wait does not fill the
    // log.
    if (failures++ == 0) {
      log.Info("the address is busy; waiting for the previous lane to let go", {Attr("addr", addr)});
    }
    std::this_thread::sleep_for(wait.step);
  }
  if (failures > 0) {
    // Each failure counted here was followed by one sleep, so three failures with a step of 500 ms
    // give 1.5 s. Time spent inside attempt is not included.
    log.Info("the address was busy and is now free", {Attr("addr", addr), Attr("waited", failures * wait.step)});
  }
  return base::Ok();
}

std::string BrowsableURL(std::string_view listen) {
  std::string host, port;
  if (!netinfo::SplitHostPort(listen, host, port)) return "http://" + std::string(listen);
  if (host.empty() || host == "::" || host == "[::]" || host == "0.0.0.0") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) return "http://[" + host + "]:" + port;
  return "http://" + host + ":" + port;
}

std::string LocalTime(const base::Time& t, const base::Zone& zone) {
  const base::Time local = zone.In(t);
  const base::Civil c = local.ToCivil();
  // The abbreviation is taken for this same instant, so it fits the offset in force then in a zone
  // that changes its clocks.
  return base::Sprintf("%02d:%02d %s", c.hour, c.minute, zone.Abbreviation(local));
}

std::string Banner(const BannerFacts& facts, const config::Config& cfg) {
  std::vector<std::string> lines = {
      "",
      "  " + cfg.store.name + " — касса самообслуживания",
      "",
      "  Экран покупателя   " + facts.url,
      "  Консоль сотрудника " + facts.url + "/attendant",
      "  Экран менеджера    " + facts.url + "/manager",
      "",
  };
  const netinfo::Info info = netinfo::Describe(facts.listen, facts.addresses);
  if (info.open) {
    // The address list is optional; when it is absent the loop runs over an empty one and the
    // banner simply has no tablet line.
    for (const netinfo::Address& address : info.addresses.value_or(std::vector<netinfo::Address>{})) {
      if (!address.local) lines.push_back("  С планшета в магазине " + address.url + "/attendant");
    }
  } else {
    lines.push_back("  Только эта машина. Для планшета: адрес 0.0.0.0:" + info.port);
  }
  // Uses the offset that facts.now already carries; unlike LocalTime, nothing is converted here,
  // so the caller must pass the time in the till's zone.
  const base::Civil c = facts.now.ToCivil();
  lines.push_back("");
  lines.push_back(base::Sprintf("  Товаров: %d   Фото: %d   Время кассы: %02d:%02d, %02d.%02d.%04d", facts.articles,
                                facts.photos, c.hour, c.minute, c.day, c.month, c.year));
  lines.push_back(std::string("  Состояние: ") +
                  (facts.online ? "готова к работе" : "НЕТ СВЯЗИ — продажа остановлена"));
  lines.push_back("");
  lines.push_back("  Версия " + release::ThisBuild().String());
  lines.push_back("");
  lines.push_back("  Ctrl+C — остановить");
  lines.push_back("");
  std::string out;
  // Newlines go between the lines and one more follows the last. As the last line is empty, the
  // banner ends with a blank line.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out + "\n";
}

}  // namespace cmd
