#include "core/hub/response.h"

namespace hub {

base::json::value ResponseJSON(const Response& r) {
  base::json::object o;
  base::PutOmitEmpty(o, "requestId", base::json::string(r.request_id));
  o["laneId"] = r.lane_id;
  o["kind"] = r.kind;
  o["staffId"] = r.staff_id;
  base::PutOmitEmpty(o, "staffName", base::json::string(r.staff_name));
  o["action"] = r.action;
  o["waitedMs"] = r.waited;
  o["at"] = base::TimeJSON(r.at);
  return o;
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      Response& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Response& rec) {
    r.Read("requestId", rec.request_id)
        .Read("laneId", rec.lane_id)
        .Read("kind", rec.kind)
        .Read("staffId", rec.staff_id)
        .Read("staffName", rec.staff_name)
        .Read("action", rec.action)
        .Read("waitedMs", rec.waited)
        .Read("at", rec.at);
  });
}

}  // namespace hub
