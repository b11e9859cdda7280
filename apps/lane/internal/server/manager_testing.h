// A manager console store for the server's tests: documents and answers a test sets, every call
// recorded with what it was given.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/server/manager_gate.h"

namespace server::managertest {

// Each recording method sets only the fields it has values for and leaves the rest at their
// defaults. SavePhoto for "bread" with three bytes by staff "a-1" gives operation "SavePhoto", sku
// "bread", bytes 3, staff "a-1", with dry false and n 0.
struct Call {
  std::string operation;  // "SaveRules", "Import", ...
  std::string sku{};
  size_t bytes = 0;  // the body's, workbook's, feed's or image's length
  bool dry = false;
  std::string staff{};
  int n = 0;

  // Compares every field, so an expected Call must leave at its default whatever the operation
  // does not record.
  bool operator==(const Call&) const = default;
};

class FakeAdmin final : public Admin {
 public:
  // What the next calls answer; an error set stays until changed.
  void SetCentral(bool central) {
    Locked([&] { central_ = central; });
  }
  // Reaches the imports, the photo changes and the edits; the document getters answer as before.
  // std::nullopt brings success back. A refused call is still recorded, since recording comes
  // before the error is looked at.
  void SetError(std::optional<base::Error> err) {
    Locked([&] { error_ = std::move(err); });
  }
  void SetToken(std::string token) {
    Locked([&] { token_ = std::move(token); });
  }
  // Runs inside ImportSheet, with the context it was given (a test that holds the import).
  void OnSheet(std::function<void(const base::Context&)> during) {
    Locked([&] { during_sheet_ = std::move(during); });
  }

  // Returns a copy made under the lock, so a test can walk it while the server is still adding
  // calls.
  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The operations called, CentrallyManaged left out.
  std::vector<std::string> Operations() const {
    std::vector<std::string> out;
    for (const Call& call : Calls()) {
      if (call.operation != "CentrallyManaged") out.push_back(call.operation);
    }
    return out;
  }

  // The answer carries n back, so a test can see in the reply which number arrived: Audit(5) gives
  // "[5]".
  ManagerDocument Audit(int n) override {
    Record({.operation = "Audit", .n = n});
    return {"[" + std::to_string(n) + "]"};
  }
  bool CentrallyManaged() override {
    Record({.operation = "CentrallyManaged"});
    // Record has released mu_ by now. The mutex is not recursive, so calling Record with this lock
    // held would deadlock.
    std::lock_guard lock(mu_);
    return central_;
  }
  ManagerDocument Dashboard() override { return Doc("Dashboard"); }
  base::Status DeletePhoto(std::string_view sku, const lane::Staff& staff) override {
    Record({.operation = "DeletePhoto", .sku = std::string(sku), .staff = staff.id});
    return Answer();
  }
  base::Result<ManagerDocument> Import(std::string_view feed) override {
    Record({.operation = "Import", .bytes = feed.size()});
    if (auto err = Error()) return base::Fail(*err);
    return ManagerDocument{R"({"mode":"partial","items":0})"};
  }
  base::Result<ManagerDocument> ImportSheet(const base::Context& ctx, std::string_view workbook, bool dry,
                                            const lane::Staff& staff) override {
    Record({.operation = "ImportSheet", .bytes = workbook.size(), .dry = dry, .staff = staff.id});
    // The callback is copied under the lock and run after it is released. It may therefore block,
    // or call the setters and Calls(), without deadlocking, and a later OnSheet does not touch the
    // one already running.
    std::function<void(const base::Context&)> during;
    {
      std::lock_guard lock(mu_);
      during = during_sheet_;
    }
    if (during) during(ctx);
    // Read after the callback, so an error set while the import is held decides this import's
    // answer.
    if (auto err = Error()) return base::Fail(*err);
    return ManagerDocument{dry ? R"({"dry":true})" : R"({"dry":false})"};
  }
  ManagerDocument Mappings() override { return Doc("Mappings"); }
  ManagerDocument Overview() override { return Doc("Overview"); }
  // The one operation that leaves no Call behind. "bread" gives "/photos/bread.jpg?v=1".
  std::string PhotoURL(std::string_view sku) override { return "/photos/" + std::string(sku) + ".jpg?v=1"; }
  ManagerDocument Products() override { return Doc("Products"); }
  ManagerDocument Rules() override { return Doc("Rules"); }
  base::Status SavePhoto(std::string_view sku, std::string_view bytes, const lane::Staff& staff) override {
    Record({.operation = "SavePhoto", .sku = std::string(sku), .bytes = bytes.size(), .staff = staff.id});
    return Answer();
  }
  base::Status SaveProducts(std::string_view body, const lane::Staff& staff) override {
    return Edit("SaveProducts", body, staff);
  }
  base::Status SaveRules(std::string_view body, const lane::Staff& staff) override {
    return Edit("SaveRules", body, staff);
  }
  SettingsSaved SaveSettings(std::string_view body, const lane::Staff& staff) override {
    // Edit takes the lock itself, so it has to finish before the lock below is taken. The token is
    // returned beside the status even when the status is an error.
    base::Status status = Edit("SaveSettings", body, staff);
    std::lock_guard lock(mu_);
    return {.import_token = token_, .status = std::move(status)};
  }
  base::Status SetMapping(std::string_view body, const lane::Staff& staff) override {
    return Edit("SetMapping", body, staff);
  }
  ManagerDocument Settings() override { return Doc("Settings"); }

 private:
  // Runs f with mu_ held, so f must not call anything here that locks again.
  template <typename F>
  void Locked(F f) {
    std::lock_guard lock(mu_);
    f();
  }
  void Record(Call call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::optional<base::Error> Error() const {
    std::lock_guard lock(mu_);
    return error_;
  }
  base::Status Answer() const {
    if (auto err = Error()) return base::Fail(*err);
    return base::Ok();
  }
  // The name is copied into the Call, not moved, because the answer below still needs it. It goes
  // into the JSON unescaped, so it must hold no quotes or backslashes. Doc("Rules") gives
  // {"document":"Rules"}.
  ManagerDocument Doc(std::string name) {
    Record({.operation = name});
    return {R"({"document":")" + name + R"("})"};
  }
  // Shared path of the body edits: the body is neither parsed nor kept, only its length is
  // recorded.
  base::Status Edit(std::string name, std::string_view body, const lane::Staff& staff) {
    Record({.operation = std::move(name), .bytes = body.size(), .staff = staff.id});
    return Answer();
  }

  // Guards all the fields below; mutable so that the const readers can lock it too.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  bool central_ = false;
  std::optional<base::Error> error_;
  std::string token_;
  std::function<void(const base::Context&)> during_sheet_;
};

}  // namespace server::managertest
