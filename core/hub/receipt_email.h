// The receipt e-mail record: the receipt on the customer screen as the shop server mails it.
// Every amount, quantity and rate is the text the customer screen shows, so the mail repeats
// the screen's figures and its receiver computes nothing. The lane fills it; the shop client
// posts it. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace hub {

// One receipt line.
struct ReceiptRow {
  std::string name{};
  std::string qty{};
  std::string unit_price{};
  std::string total{};
  std::string vat_rate{};
  std::string vat_amount{};

  bool operator==(const ReceiptRow&) const = default;
};

// One payment of the receipt.
struct ReceiptPaid {
  std::string name{};  // the method: "card", "qr"
  std::string sum{};

  bool operator==(const ReceiptPaid&) const = default;
};

struct ReceiptDocument {
  std::string fiscal_id{};
  std::string total{};      // the amount due, two decimals
  std::string issued_at{};  // DD.MM.YYYY HH:MM in the shop's time zone
  std::string taxpayer_name{};
  std::string taxpayer_in{};
  std::string registration_number{};
  std::string cashbox_number{};
  int64_t shift_number = 0;
  int64_t doc_number = 0;
  std::string rounding{};
  std::string vat_total{};
  std::string vat_note{};    // "Без НДС" when there is no VAT total
  std::string verify_url{};  // the fiscal data operator's verification link
  bool offline = false;
  std::vector<ReceiptRow> lines{};
  std::vector<ReceiptPaid> payments{};

  bool operator==(const ReceiptDocument&) const = default;
};

struct ReceiptEmail {
  std::string to{};        // filled by the lane server
  std::string store{};     // the shop's name as the customer screen shows it
  std::string language{};  // the basket's language code
  ReceiptDocument receipt{};

  bool operator==(const ReceiptEmail&) const = default;
};

// The JSON form: {"to", "store", "language", "receipt"}; store and language left out when
// empty. The receipt's keys in this order: fiscalId, total, issuedAt, taxpayerName, taxpayerIn,
// registrationNumber, cashboxNumber, shiftNumber, docNumber, rounding, vatTotal, vatNote,
// verifyUrl, offline, lines, payments; fiscalId and total always, the others left out when
// empty, zero or false. A row is {name, qty, unitPrice, total, vatRate, vatAmount} with
// unitPrice, vatRate and vatAmount left out when empty; a payment {name, sum}.
base::json::value ReceiptEmailJSON(const ReceiptEmail& email);

}  // namespace hub
