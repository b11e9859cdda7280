/*
 * Holds the display text of a staff member and the one instance of each refusal the lane's
 * operations share.
 */
#include "apps/lane/internal/lane/lane.h"

#include "core/base/format.h"

namespace lane {

// The name "Cashier" with the id "7" gives "Cashier (7)".
std::string Staff::String() const { return name.empty() ? id : base::Sprintf("%s (%s)", name, id); }

// The static is built on the first call, which C++ makes thread-safe, and the same object is
// returned ever after. Recognition by identity depends on that single instance, not on the text.
#define LANE_SENTINEL(name, text)                          \
  const base::Error& name() {                              \
    static const base::Error err = base::Error::New(text); \
    return err;                                            \
  }

LANE_SENTINEL(ErrNoConnection, "lane: no connection to the fiscal service, the lane cannot sell")
LANE_SENTINEL(ErrOutsideHours, "lane: this lane is outside its working hours")
LANE_SENTINEL(ErrNoShift, "lane: no fiscal shift is open")
LANE_SENTINEL(ErrNoLedger, "lane: this lane keeps no sales ledger")
LANE_SENTINEL(ErrNothingToRefund, "lane: nothing to refund")
LANE_SENTINEL(ErrRefundDeclined, "терминал отказал в возврате")
LANE_SENTINEL(ErrBusy, "lane: a customer is at the lane; try again in a moment")
LANE_SENTINEL(ErrWeightFromScales, "lane: a weight has to come from the scales; call an attendant")
LANE_SENTINEL(ErrJournalShrinks, "lane: the journal holds a longer log under this transaction id")

#undef LANE_SENTINEL

}  // namespace lane
