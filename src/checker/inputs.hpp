// Warnings about the playlists a run was asked to check. They are logged like
// every other line; with --strict they also go to standard error, which
// --quiet does not silence. A named playlist that cannot be used counts
// against the run, for its exit status.
#pragma once

#include <string_view>

#include "checker/run_context.hpp"

namespace chanvet::checker {

enum class InputWarning : unsigned char {
  Unusable,  // a playlist named with --file, --url or --code cannot be used
  Context,   // why there may be nothing or less to check (no registry, ...)
};

// Logs `text` (and echoes it with run.EchoWarnings). True when it counts
// against the run: an Unusable warning with run.Named.
bool WarnInput(const RunContext& run, std::string_view text, InputWarning kind);

}  // namespace chanvet::checker
