/*
 * Gives a console its default log sink, which passes each line to the console's own Err, so
 * whatever implements Err receives the log too.
 */
#include "apps/lane/cmd/console.h"

#include <string>

namespace cmd {

namespace {

class ConsoleErrSink final : public base::LogSink {
 public:
  explicit ConsoleErrSink(Console& console) : console_(console) {}
  void Write(std::string_view line) override { console_.Err(line); }

 private:
  // Not owned: the console must outlive the sink.
  Console& console_;
};

}  // namespace

std::shared_ptr<base::LogSink> Console::ErrLog() { return std::make_shared<ConsoleErrSink>(*this); }

}  // namespace cmd
