// Attendant response timing: one record per answered call and per decided age check.
#include "core/hub/response.h"

#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

void Service::RecordResponseLocked(std::string_view kind, base::Time since, std::string_view action, int64_t line_id,
                                   const Staff& staff) {
  if (!responses_ || since.IsZero()) return;
  const base::Time now = Now();
  int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(since)).count();
  if (waited < 0) waited = 0;
  std::string request_id;
  if (current_) {
    request_id = line_id > 0 ? base::Sprintf("%s:%s:%d", current_->transaction_id, kind, line_id)
                             : base::Sprintf("%s:%s", current_->transaction_id, kind);
  }
  hub::Response response{.request_id = std::move(request_id),
                         .lane_id = lane_id_,
                         .kind = std::string(kind),
                         .staff_id = staff.id,
                         .staff_name = staff.name,
                         .action = std::string(action),
                         .waited = waited,
                         .at = now};
  // A lost record costs the statistics one entry; the staff operation it times goes on.
  (void)responses_->RecordResponse(response);
}

}  // namespace lane
