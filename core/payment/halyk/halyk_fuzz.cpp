// Feeds arbitrary answers to the decoders of the terminal's answers, records, amounts and process
// ids, and checks what must hold whatever the input: a success is a result the task accepts, and
// a process id that reads back writes the same text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/payment/halyk/halyk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int status = 200;
  std::string_view task = "purchase";
  if (!input.empty() && input.front() == '!') {
    task = "cancel";
    input.remove_prefix(1);
  }
  if (!input.empty() && input.front() == '#') {
    status = 500;
    input.remove_prefix(1);
  }
  auto answer = halyk::DecodeAnswer(task, status, input);
  if (answer) {
    if (status != 200) std::abort();
    if (auto tx = halyk::DecodeTx(*answer)) {
      if (tx->result != "0" && !(task == "cancel" && tx->result == "1010")) std::abort();
      auto lines = halyk::SlipLines(*tx);
      for (const auto& line : lines) {
        if (line.empty() || line.find('\n') != std::string::npos) std::abort();
      }
      (void)halyk::ReadTerminalAmount(tx->amount);
    }
    (void)halyk::DecodeQR(*answer);
  }
  (void)halyk::ReadTerminalAmount(input);
  if (auto id = halyk::ProcessID::Parse(input)) {
    auto again = halyk::ProcessID::Parse(id->String());
    if (!again || again->amount != id->amount || again->start_unix != id->start_unix || again->bill != id->bill) {
      std::abort();
    }
  }
  return 0;
}
