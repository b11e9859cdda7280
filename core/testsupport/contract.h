// Contract suites: tables of checks that every implementation of payment::Terminal and of
// fiscal::Fiscal must pass, whatever stands behind it (an in-memory fake, the simulator, or a
// production client talking to a loopback server). Each check runs on a fresh instance from the
// factory and reports through GoogleTest's non-fatal assertions, naming the check that failed.
// Call them from inside a test.
#pragma once

#include <functional>
#include <memory>

#include "core/fiscal/fiscal.h"
#include "core/payment/payment.h"

namespace testsupport {

// Makes a terminal that approves purchases and refunds.
using TerminalFactory = std::function<std::shared_ptr<payment::Terminal>()>;
// Makes a register that is online, with no shift open.
using FiscalFactory = std::function<std::shared_ptr<fiscal::Fiscal>()>;

// Refused requests with Validate's error and an empty answer; an approved purchase with a
// process id and the requested amount that Status then tells again; an approved refund;
// capabilities that do not change between calls.
void CheckTerminalContract(const TerminalFactory& make);

// A sale refused with Validate's error; one receipt per client request id, counted once in the
// X report; one shift while it is open, whose id is the decimal shift number the status gives
// (or "pending"); a refund receipt; a Z report that closes the shift.
void CheckFiscalContract(const FiscalFactory& make);

}  // namespace testsupport
