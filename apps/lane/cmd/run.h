// The whole life of the lane program: the command line, the options that only print, the
// process record, the start-up steps in their fixed order, serving, and the fatal path for a
// run that failed. Used from the program's main task only.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "apps/lane/cmd/console.h"
#include "apps/lane/cmd/fatal.h"
#include "apps/lane/cmd/options.h"
#include "apps/lane/cmd/process.h"
#include "core/base/error.h"

namespace cmd {

// One start-up step: opens or builds something and keeps it in the process record, registering
// its close action there. A member function of Process fits (&Process::OpenDatabase).
using Step = std::function<base::Status(Process&)>;

// The detail of an error that ends the program at once (base::Error::WithDetail): Run returns
// it without running the close actions, and Main exits with status, without the fatal path.
struct ExitAtOnce {
  int status = 2;
};

// The staff listing: prints the staff sign-in codes for the -dir option.
using StaffListing = std::function<base::Status(const Options&, Console&, Dialogs&)>;

// What the program is made of.
struct Program {
  // Run in this order; at the first error the later ones are not run.
  std::vector<Step> steps{};
  // Serves until the lane is told to stop, after the steps; empty in a build that does not serve.
  Step serve{};
  // Empty in a build without the listing.
  StaffListing staff{};
};

// The lane's own program: its start-up steps, serving and the staff listing.
Program LaneProgram();

// One run on options already parsed:
// - version: the build record's text form and a line break on standard output; nothing opened.
// - staff (when version is not given): the staff listing's result; without one, "the staff
//   listing is not part of this build yet".
// - otherwise the process record is made and the steps run; at the first error the record's
//   close actions run (none for an error carrying ExitAtOnce) and that error is returned. Then
//   serve, after which the close actions run and its result is returned; without serve, "this
//   build of the lane does not serve yet".
base::Status Run(const Program& program, const Options& options, Console& console, Dialogs& dialogs);

// The program's entry, given its whole command line (the program's name first): the exit
// status. A bad command line prints the error and Usage to standard error and gives 2; help
// prints Usage there and gives 0; a Run failed with ExitAtOnce gives its status at once; any
// other failed Run takes the fatal path and gives 1; else 0.
int Main(const Program& program, std::span<const std::string> argv, Console& console, Dialogs& dialogs);

}  // namespace cmd
