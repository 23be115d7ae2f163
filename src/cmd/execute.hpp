// The program's entry: the real command tree run on the real command line.
#pragma once

namespace chanvet::cmd {

// Parses the command line and runs the chosen command. Returns the exit
// status: 1 on a command-line error or when memory runs out where the run
// cannot go on (after "Error: out of memory ..." on stderr), 0 otherwise.
// When a write to standard output failed, the process says so on standard
// error and ends with status 1 instead, whichever way it exits.
int Execute(int argc, char** argv);

}  // namespace chanvet::cmd
