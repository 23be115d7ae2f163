// The root of the command tree: `chanvet` with `check`, `version`, `help`,
// `completion` and the hidden completion requests of the shell scripts.
#pragma once

#include <memory>

#include "app/app.hpp"
#include "cmd/command.hpp"

namespace chanvet::cmd {

// The whole tree; option defaults are written into `args`, and `checkAction`
// runs for `chanvet check`.
std::unique_ptr<Command> NewRootCommand(app::Arguments& args, ActionFn checkAction);

}  // namespace chanvet::cmd
