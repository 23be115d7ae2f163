// Help and usage texts of a command, the error for a mistyped command with
// its suggestions, and the `help [command]` command.
#pragma once

#include <string>
#include <string_view>

#include "cmd/command.hpp"

namespace chanvet::cmd {

// "Usage:" ... (shown after errors too).
std::string UsageText(Command& cmd);
// Description, blank line, usage.
std::string HelpText(Command& cmd);

// The text of the error for an unknown command word under `cmd`, suggestions
// and the line pointing at --help included.
std::string UnknownCommandText(Command& cmd, std::string_view word);

// `help [command]`.
void AddHelpCommand(Command& root);

}  // namespace chanvet::cmd
