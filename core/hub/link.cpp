/*
 * Reads the server's reply and a queued report by passing value, path and mode unchanged to the
 * constant form that also defines the record's written keys.
 */
#include "core/hub/link.h"

namespace hub {

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ShopReply& out) {
  return kShopReplyJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      AutomaticReport& out) {
  return kAutomaticReportJSON.Read(value, path, mode, out);
}

}  // namespace hub
