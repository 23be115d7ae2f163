// Reading the command line: which command the words name, the options of
// that command, and the run of the whole tree.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/command.hpp"
#include "utils/error.hpp"

namespace chanvet::cmd {

// The command the words name and the indexes of the words that named it.
struct Found {
  Command* Cmd;
  std::vector<std::size_t> PathIndexes;
  // The first word that is neither an option, an option's value nor a
  // command name (npos when there is none).
  std::size_t Stray = static_cast<std::size_t>(-1);
};
Found FindCommand(Command& root, const std::vector<std::string>& args);

// Parses the options of `cmd` out of `args` (the command words removed) and
// gives the positional words. Parsing stops at the first error; the words
// then are the ones read before it.
Result<std::vector<std::string>> ParseOptions(Command& cmd, const std::vector<std::string>& args);

// Runs the tree on the words after the program name. Help and the action's
// output go to `out`, parser errors and the usage shown with them to `err`.
// Returns the exit status.
int Run(Command& root, const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace chanvet::cmd
