// The receipt e-mail: the receipt on the customer screen, addressed and handed to the shop
// server's sender.
#include <string>

#include "apps/lane/internal/server/server.h"
#include "core/base/context.h"
#include "core/base/json.h"
#include "core/base/text.h"

namespace server {

namespace {

// The customer's sentence for a failed send.
std::string_view HumanMailError(const base::Error& err) {
  if (base::Is(err, base::ErrDeadlineExceeded())) return "почта не ответила вовремя — попробуйте ещё раз";
  return "не удалось отправить письмо — попробуйте ещё раз или спросите сотрудника";
}

// The error's text with the address taken out, so that no log line holds it.
std::string WithoutAddress(std::string text, std::string_view address) {
  for (size_t at = text.find(address); !address.empty() && at != std::string::npos; at = text.find(address, at)) {
    text.replace(at, address.size(), "<address>");
    at += 9;
  }
  return text;
}

}  // namespace

Response Server::EmailReceipt(Request& request) {
  std::string to;
  base::Status decoded = base::Fail(base::Error::New("cut"));
  if (!request.body_cut) {
    decoded = base::DecodeJSONWith(request.body, [&](const base::json::value& value) -> base::Status {
      if (value.is_null()) return base::Ok();
      if (!value.is_object()) return base::Fail(base::Error::New("not an object"));
      base::ObjectReader reader(value, base::DecodeMode::kLenient);
      reader.Read("to", to);
      return reader.Finish();
    });
  }
  if (!decoded) return Error(400, "ожидался адрес почты");
  std::string address(base::TrimSpace(to));
  if (address.empty()) return Error(422, "введите адрес почты");
  if (!email_send_) return Error(501, "эта касса не подключена к серверу магазина");
  std::optional<hub::ReceiptEmail> email = svc_.ReceiptForEmail();
  if (!email) return Error(409, "чека на экране больше нет");
  email->to = address;
  if (base::Status sent = email_send_(request.ctx, *email); !sent) {
    log_->Warn("a receipt was not sent to a customer", {{"err", WithoutAddress(sent.error().Message(), address)}});
    return Error(502, HumanMailError(sent.error()));
  }
  log_->Info("a receipt was sent to a customer", {{"receipt", email->receipt.fiscal_id}});
  return OK();
}

}  // namespace server
