// The operating system's side of installing and restarting the lane program: where its file
// is, what it was started with, starting a detached copy and ending this process. One file per
// platform (program_posix.cpp here).
// Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"

namespace update {

// The running program's file as the system reports it, links resolved (/proc/self/exe).
base::Result<std::string> RunningProgram();

// The running program's command line: the name it was started with, then its arguments.
std::vector<std::string> CommandLine();

// Starts the program at path with args (without the program's name) in the folder dir and this
// process's environment, in a session of its own (no terminal, no process group shared with
// this one), its standard streams on /dev/null, its signal mask and dispositions as new, and
// no other descriptor of this process open in it. Does not wait for it.
base::Status StartDetached(const std::string& path, const std::vector<std::string>& args, const std::string& dir);

// Ends this process with status 0 after delay, from a thread of its own, running nothing else
// of it (no destructors, no exit handlers).
void ExitAfter(base::Duration delay);

}  // namespace update
