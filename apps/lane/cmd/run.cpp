/*
 * Carries one run from the command line to an exit status. Main parses the arguments, hands them
 * to Run and turns a returned error into a status; Run either prints and leaves, or takes one
 * Process through the steps and serving. Close actions finish inside Run, so the fatal path in
 * Main starts after them.
 */
#include "apps/lane/cmd/run.h"

#include <filesystem>

#include "apps/lane/cmd/signals.h"
#include "core/release/release.h"

namespace cmd {

base::Status Run(const Program& program, const Options& options, Console& console, Dialogs& dialogs) {
  if (options.show_version) {
    console.Out(release::ThisBuild().String() + "\n");
    return base::Ok();
  }
  if (options.show_staff) {
    if (!program.staff) return base::Fail(base::Error::New("the staff listing is not part of this build yet"));
    return program.staff(options, console, dialogs);
  }
  Process process(options, console);
  for (const Step& step : program.steps) {
    if (base::Status status = step(process); !status) {
      if (base::As<ExitAtOnce>(status.error()) != nullptr) {
        // Drops the close actions before process goes out of scope, since its destructor would
        // otherwise run them.
        process.Abandon();
      } else {
        process.Close();
      }
      // Nothing serves: a stop signal (during the Enter prompt, say) ends the program at once.
      UnblockStopSignals();
      return status;
    }
  }
  base::Status served = program.serve ? program.serve(process)
                                      : base::Fail(base::Error::New("this build of the lane does not serve yet"));
  // Closing comes before the unblocking, so that a stop signal does not cut the close actions
  // short.
  process.Close();
  UnblockStopSignals();
  return served;
}

int Main(const Program& program, std::span<const std::string> argv, Console& console, Dialogs& dialogs) {
  const std::string name = argv.empty() ? "lane" : std::filesystem::path(argv[0]).filename().string();
  // An empty argv is passed as it is, because subspan(1) of an empty span is undefined.
  base::Result<Options> options = ParseOptions(argv.empty() ? argv : argv.subspan(1));
  if (!options) {
    if (base::Is(options.error(), ErrHelp())) {
      console.Err(Usage(name));
      return 0;
    }
    console.Err(options.error().Message() + "\n" + Usage(name));
    return 2;
  }
  if (base::Status status = Run(program, *options, console, dialogs); !status) {
    if (const ExitAtOnce* exit = base::As<ExitAtOnce>(status.error())) return exit->status;
    return Fatal(status.error(), console, dialogs);
  }
  return 0;
}

}  // namespace cmd
