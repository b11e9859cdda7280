#include "apps/lane/cmd/fatal.h"

namespace cmd {

namespace {

// A Linux lane has no desktop message boxes: the standard-error lines carry the same text.
class NoDialogs final : public Dialogs {
 public:
  void Show(std::string_view, std::string_view, uint32_t) override {}
};

}  // namespace

Dialogs& SystemDialogs() {
  static NoDialogs dialogs;
  return dialogs;
}

}  // namespace cmd
