// The `version` command.
#pragma once

#include <memory>

#include "cmd/command.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewVersionCommand();

}  // namespace chanvet::cmd
