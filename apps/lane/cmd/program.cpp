#include "apps/lane/cmd/import.h"
#include "apps/lane/cmd/run.h"

namespace cmd {

Program LaneProgram() {
  Program program;
  // The start-up steps in their order, each relying on what the ones before it put into the
  // process record.
  program.steps = {&Process::OpenWorkingDirectory, &Process::OpenDatabase, &Process::LoadCatalogue,
                   &Process::BuildService, &Process::ConnectShop};
  program.serve = [](Process& process) {
    const base::Context ctx = base::Context::Background();
    process.SettleLastNight(ctx);
    return process.Serve(ctx);
  };
  program.staff = PrintStaff;
  return program;
}

}  // namespace cmd
