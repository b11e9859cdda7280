// The behaviour every sales::Ledger keeps, as cases a test binary runs against its own ledger:
//
//   class MyLedger : public ::testing::TestWithParam<testsupport::LedgerCase> {};
//   TEST_P(MyLedger, KeepsTheContract) { auto l = MakeEmptyLedger(); GetParam().run(*l); }
//   INSTANTIATE_TEST_SUITE_P(Contract, MyLedger, ::testing::ValuesIn(testsupport::LedgerContract()),
//                            testsupport::LedgerCaseName);
//
// Each case expects a fresh, empty ledger and reports through gtest assertions. Times are UTC,
// as a ledger that stores them gives them back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/sales/sales.h"

namespace testsupport {

struct LedgerCase {
  std::string name;
  std::function<void(sales::Ledger&)> run;
};

std::vector<LedgerCase> LedgerContract();
std::string LedgerCaseName(const ::testing::TestParamInfo<LedgerCase>& info);
void PrintTo(const LedgerCase& c, std::ostream* os);

}  // namespace testsupport
