// The lane program's entry.
#include <string>
#include <vector>

#include "apps/lane/cmd/run.h"

int main(int argc, char** argv) {
  cmd::SetUpConsole();
  const std::vector<std::string> args(argv, argv + argc);
  return cmd::Main(cmd::LaneProgram(), args, cmd::SystemConsole(), cmd::SystemDialogs());
}
