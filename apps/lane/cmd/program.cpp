#include "apps/lane/cmd/run.h"

namespace cmd {

Program LaneProgram() {
  Program program;
  // The start-up steps join this list in their order, each relying on what the ones before it
  // put into the process record.
  program.steps = {};
  return program;
}

}  // namespace cmd
