/*
 * Writes and reads a response through the same form, kResponseJSON, so a key changed there changes
 * in both directions at once.
 */
#include "core/hub/response.h"

#include "core/hub/records_json.h"

namespace hub {

namespace json = base::json;

json::value ResponseJSON(const Response& response) { return kResponseJSON.Tree(response); }

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Response& out) {
  return kResponseJSON.Read(value, path, mode, out);
}

}  // namespace hub
