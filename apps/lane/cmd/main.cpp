// The lane program's entry.
#include <string>
#include <vector>

#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/signals.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the signal watcher ever takes them.
  cmd::BlockStopSignals();
  cmd::SetUpConsole();
  const std::vector<std::string> args(argv, argv + argc);
  return cmd::Main(cmd::LaneProgram(), args, cmd::SystemConsole(), cmd::SystemDialogs());
}
