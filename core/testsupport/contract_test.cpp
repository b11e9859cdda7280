/*
 * Runs both in-memory fakes through the shared contract suites; the factories build a new fake on
 * each call, on a clock that nothing here moves, so times stay fixed.
 */
#include "core/testsupport/contract.h"

#include <gtest/gtest.h>

#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace testsupport {
namespace {

TEST(Contract, FakeTerminalKeepsTheTerminalContract) {
  base::SettableClock clock(base::Time::FromUnix(1700000000));
  CheckTerminalContract([&] { return std::make_shared<FakeTerminal>(clock.Func()); });
}

TEST(Contract, FakeFiscalKeepsTheFiscalContract) {
  base::SettableClock clock(base::Time::FromUnix(1700000000));
  CheckFiscalContract([&] { return std::make_shared<FakeFiscal>(clock.Func()); });
}

}  // namespace
}  // namespace testsupport
