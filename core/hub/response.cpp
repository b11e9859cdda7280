#include "core/hub/response.h"

namespace hub {

namespace json = base::json;

json::value ResponseJSON(const Response& response) {
  json::object o;
  base::PutOmitEmpty(o, "requestId", json::value(response.request_id));
  o["laneId"] = response.lane_id;
  o["kind"] = response.kind;
  o["staffId"] = response.staff_id;
  base::PutOmitEmpty(o, "staffName", json::value(response.staff_name));
  o["action"] = response.action;
  o["waitedMs"] = response.waited;
  o["at"] = base::TimeJSON(response.at);
  return o;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Response& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Response& s) {
    r.Read("requestId", s.request_id)
        .Read("laneId", s.lane_id)
        .Read("kind", s.kind)
        .Read("staffId", s.staff_id)
        .Read("staffName", s.staff_name)
        .Read("action", s.action)
        .Read("waitedMs", s.waited)
        .Read("at", s.at);
  });
}

}  // namespace hub
