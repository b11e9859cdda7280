/*
 * Runs each case of LedgerContract() as its own test, against a FakeLedger built in the test body
 * so no case sees another's records.
 */
#include "core/testsupport/ledger_contract.h"

#include <gtest/gtest.h>

#include "core/testsupport/ledger.h"

namespace testsupport {
namespace {

class FakeLedgerContract : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(FakeLedgerContract, Holds) {
  FakeLedger ledger;
  GetParam().run(ledger);
}

INSTANTIATE_TEST_SUITE_P(Contract, FakeLedgerContract, ::testing::ValuesIn(LedgerContract()), LedgerCaseName);

}  // namespace
}  // namespace testsupport
