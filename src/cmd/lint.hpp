// `chanvet lint`: the rules of src/lint over playlist files, standard input
// and URLs, one line (or JSON object) per finding.
#pragma once

#include <memory>

#include "cmd/command.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewLintCommand();

}  // namespace chanvet::cmd
