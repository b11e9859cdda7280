/*
 * Turns a receipt e-mail into a JSON tree through kReceiptEmailJSON; making text of it is the
 * caller's step.
 */
#include "core/hub/receipt_email.h"

#include "core/hub/records_json.h"

namespace hub {

base::json::value ReceiptEmailJSON(const ReceiptEmail& email) { return kReceiptEmailJSON.Tree(email); }

}  // namespace hub
