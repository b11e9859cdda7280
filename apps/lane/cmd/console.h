// The console the lane was started from: standard output, standard error and one byte of
// standard input. On Windows the program has no console of its own, and what it prints reaches
// one only when its caller gives it one; here the three streams are the process's descriptors.
// Used from the program's main task only.
#pragma once

#include <memory>
#include <string_view>

#include "core/base/log.h"

namespace cmd {

class Console {
 public:
  virtual ~Console() = default;
  // Writes text to standard output or standard error; a failed write is not reported (a
  // closed console must not end the run).
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  // Waits for one byte of standard input and drops it; end of input or a read error ends the
  // wait as well. Reads nothing beyond that byte.
  virtual void ReadByte() = 0;
  // The log's sink on standard error, for lines from any task (the logger serialises them).
  // This one hands each line to Err; the system console's writes each with one write(2).
  virtual std::shared_ptr<base::LogSink> ErrLog();
};

// The process's own console (descriptors 0, 1 and 2).
Console& SystemConsole();

// Made ready before the command line is read, once per process. On Windows this sets the
// console's output and input code pages to UTF-8; here the terminal speaks UTF-8 already, a
// write to a closed pipe or socket fails with EPIPE rather than ending the process (SIGPIPE is
// ignored for the whole process), and a standard stream the process was started without is
// opened on /dev/null, so that no file the lane opens later takes its number (the log file
// would otherwise receive every line twice, and the console's texts too).
void SetUpConsole();

}  // namespace cmd
