#include "cmd/root.hpp"

#include <utility>

#include "cmd/check.hpp"
#include "cmd/completion.hpp"
#include "cmd/help.hpp"
#include "cmd/lint.hpp"
#include "cmd/version.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewRootCommand(app::Arguments& args, ActionFn checkAction) {
  args = app::Arguments{};
  auto root = std::make_unique<Command>(
      "chanvet",
      "Simple utility to check iptv playlists. Part of the chanvet IPTV playlist toolkit.",
      "Simple utility to check iptv playlists. Part of the chanvet IPTV playlist toolkit.\n"
      "This is free software: you may use, copy, modify and distribute it under the MIT "
      "License.");
  root->Add(NewCheckCommand(args, std::move(checkAction)));
  root->AddBool("verbose", 'v', "enable additional output", &args.Verbose, false,
                /*persistent=*/true);
  root->Add(NewLintCommand());
  root->Add(NewVersionCommand());
  AddHelpCommand(*root);
  AddCompletionCommands(*root);
  return root;
}

}  // namespace chanvet::cmd
