// The command tree of chanvet: the root, `check`, `version`, `help`,
// `completion` and the hidden completion requests of the shell scripts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "cmd/options.hpp"

namespace chanvet::cmd {

inline constexpr std::string_view kVersionLine = "chanvet v1.1.2\n";

// The whole tree; option defaults are written into `args`, and `checkAction`
// runs for `chanvet check`.
std::unique_ptr<Command> NewRootCommand(app::Arguments& args, Action checkAction);

std::unique_ptr<Command> NewVersionCommand();

// `help [command]`.
void AddHelpCommand(Command& root);

// `completion bash|zsh|fish|powershell` and the hidden `__complete` and
// `__completeNoDesc` the scripts call.
void AddCompletionCommands(Command& root);

// The script for one of "bash", "zsh", "fish", "powershell"; empty for any
// other name.
std::string CompletionScript(std::string_view shell, bool descriptions);

}  // namespace chanvet::cmd
