/*
 * Checks the file-backed terminal and register against the shared contracts, and then for what the
 * file adds: state that outlives the object. The fixture opens both by name inside one temporary
 * folder, so opening a name a second time plays the part of a restarted process. The tests act on
 * one object, open another on the same file and compare what it answers. The clock is not moved by
 * the tests, so times do not vary.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "apps/lane/internal/crashtest/crashtest.h"
#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/testsupport/contract.h"

namespace crashtest {
namespace {

namespace fs = std::filesystem;

class DoublesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  base::Clock Clock() const { return clock_.Func(); }
  // A failed open is recorded as a test failure and gives nullptr; the message is only built in
  // that case.
  std::shared_ptr<Terminal> OpenTerminal(const std::string& name, BeforeWrite before = {}) {
    auto t = Terminal::Open(Path(name), Clock(), std::move(before));
    EXPECT_TRUE(t) << t.error().Message();
    return t ? *t : nullptr;
  }
  std::shared_ptr<Fiscal> OpenFiscal(const std::string& name, BeforeWrite before = {}) {
    auto f = Fiscal::Open(Path(name), Clock(), std::move(before));
    EXPECT_TRUE(f) << f.error().Message();
    return f ? *f : nullptr;
  }
  // One line paid in full by card: unit price, line total and payment are the same amount, so the
  // request adds up.
  static fiscal::SaleRequest Sale(const std::string& id, int64_t tiyn) {
    return fiscal::SaleRequest{
        .client_request_id = id,
        .lane_id = "lane-1",
        .occurred_at = base::Time::FromCivil(2026, 12, 18, 10, 0, 0, 0, 5 * 3600),
        .lines = {fiscal::SaleLine{.sku = "A",
                                   .name = "Хлеб",
                                   .unit = "796",
                                   .qty = money::Qty(1000),
                                   .unit_price = money::Amount(tiyn),
                                   .total = money::Amount(tiyn),
                                   .vat_rate = money::VATRate(0)}},
        .payments = {fiscal::Payment{.kind = fiscal::PaymentKind::kCard, .amount = money::Amount(tiyn)}}};
  }

  base::TempDir folder_{"crashtest"};
  // Initialised from folder_, which must therefore stay declared before it.
  fs::path dir_{folder_.Path()};
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 18, 10, 0, 0, 0, 5 * 3600)};
  base::Context ctx_ = base::Context::Background();
  int files_ = 0;
};

TEST_F(DoublesTest, KeepTheContracts) {
  // The factory takes a new file name at each call, so no object starts with the charges or
  // receipts of an earlier one.
  testsupport::CheckTerminalContract([&] { return OpenTerminal("t" + std::to_string(++files_)); });
  testsupport::CheckFiscalContract([&] { return OpenFiscal("f" + std::to_string(++files_)); });
}

TEST_F(DoublesTest, AnApprovalOutlivesTheObjectAndARepeatedKeyIsNotChargedAgain) {
  std::vector<std::string> writes;
  std::string process_id;
  {
    // Both terminals add to the same list, which so shows the writes of the two lives together.
    // The block ends this object before the next one opens the file.
    auto terminal = OpenTerminal("terminal", [&](std::string_view w) { writes.emplace_back(w); });
    payment::AuthResult paid = terminal->Purchase(ctx_, payment::PurchaseRequest{.idempotency_key = "t-1-pay-1",
                                                                                 .amount = money::Amount(90000),
                                                                                 .lane_id = "lane-1",
                                                                                 .receipt_hint = "t-1"});
    ASSERT_TRUE(paid.ok()) << paid.status.error().Message();
    process_id = paid.auth.process_id;
  }
  auto terminal = OpenTerminal("terminal", [&](std::string_view w) { writes.emplace_back(w); });
  payment::AuthResult status = terminal->Status(ctx_, process_id);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.auth.outcome, payment::Outcome::kApproved);
  EXPECT_EQ(status.auth.amount, money::Amount(90000));

  // The same key after the reload finds the charge read from the file, so the process id stays the
  // same.
  payment::AuthResult again = terminal->Purchase(
      ctx_,
      payment::PurchaseRequest{
          .idempotency_key = "t-1-pay-1", .amount = money::Amount(90000), .lane_id = "lane-1", .receipt_hint = "t-1"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.auth.process_id, process_id);
  payment::RefundRequest refund{
      .idempotency_key = "f-1-1-refund-1", .transaction_id = status.auth.rrn, .amount = money::Amount(30000)};
  ASSERT_TRUE(terminal->Refund(ctx_, refund).ok());
  ASSERT_TRUE(terminal->Refund(ctx_, refund).ok());

  std::vector<Charge> charges = terminal->Charges();
  ASSERT_EQ(charges.size(), 2u);
  // The request names no method and is kept as a card payment. Charge number 1 is padded to 12
  // digits in the rrn and to 5 in the auth code.
  EXPECT_EQ(charges[0], (Charge{.process_id = process_id,
                                .key = "t-1-pay-1",
                                .hint = "t-1",
                                .amount = money::Amount(90000),
                                .method = payment::Method::kCard,
                                .rrn = "000000000001",
                                .auth_code = "A00001"}));
  EXPECT_TRUE(charges[1].refund);
  // Four requests but two entries: the repeated purchase and the repeated refund are answered
  // before the hook is reached.
  EXPECT_EQ(writes, (std::vector<std::string>{"terminal purchase t-1-pay-1", "terminal refund f-1-1-refund-1"}));
}

TEST_F(DoublesTest, TheRegisterKeepsShiftsReceiptsAndZReportsAcrossObjects) {
  {
    auto reg = OpenFiscal("register");
    ASSERT_TRUE(reg->OpenShift(ctx_, fiscal::OpenShiftRequest{.client_request_id = "s", .lane_id = "lane-1"}));
    auto receipt = reg->Sale(ctx_, Sale("t-1", 50000));
    ASSERT_TRUE(receipt) << receipt.error().Message();
    EXPECT_EQ(receipt->fiscal_id, "f-1-1");
  }
  auto reg = OpenFiscal("register");
  auto status = reg->Status(ctx_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->shift_open);
  EXPECT_EQ(status->shift_number, 1);
  auto again = reg->Sale(ctx_, Sale("t-1", 50000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fiscal_id, "f-1-1");
  auto refund = reg->Refund(ctx_, fiscal::RefundRequest{.client_request_id = "f-1-1-refund-1",
                                                        .payments = {fiscal::Payment{.amount = money::Amount(20000)}}});
  ASSERT_TRUE(refund);
  // The document counter was read back as 1, so the refund takes 2 while the shift is still 1.
  EXPECT_EQ(refund->fiscal_id, "r-1-2");
  auto z = reg->ZReport(ctx_);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->sales_count, 1);
  EXPECT_EQ(z->sales_total, money::Amount(50000));
  EXPECT_EQ(z->refunds_total, money::Amount(20000));
  // The id has to be a new one, since t-1 would still be answered with its kept receipt.
  EXPECT_FALSE(reg->Sale(ctx_, Sale("t-2", 100)));  // no shift once closed

  auto reopened = OpenFiscal("register");
  // Whole receipts are compared, so the issue time must also survive being written as text and
  // parsed again.
  EXPECT_EQ(reopened->Receipts(), reg->Receipts());
  EXPECT_EQ(reopened->ZReports(), std::vector<int64_t>{1});
  EXPECT_FALSE(reopened->Status(ctx_)->shift_open);
}

TEST_F(DoublesTest, ADamagedFileIsRefused) {
  ASSERT_TRUE(base::file::WriteAtomic(Path("bad"), "charge\tonly-two\n", 0600));
  auto terminal = Terminal::Open(Path("bad"), Clock());
  ASSERT_FALSE(terminal);
  EXPECT_EQ(terminal.error().Message(), "crashtest: " + Path("bad") + " line 1 is damaged");
  EXPECT_FALSE(Fiscal::Open(Path("bad"), Clock()));
}

}  // namespace
}  // namespace crashtest
