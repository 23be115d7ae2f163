#include <cstdio>
#include <string>
#include <vector>

#include "cmd/check.hpp"
#include "cmd/commands.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewRootCommand(app::Arguments& args, Action checkAction) {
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
  root->Add(NewVersionCommand());
  AddHelpCommand(*root);
  AddCompletionCommands(*root);
  return root;
}

void AddHelpCommand(Command& root) {
  auto help = std::make_unique<Command>(
      "help", "Help about any command",
      "Help provides help for any command in the application.\n"
      "Type " + root.Name + " help [path to command] for full details.");
  help->Run = [](Command& self, const std::vector<std::string>& words) {
    Command* target = &self.Root();
    for (const auto& w : words) {
      if (target->Children().empty()) break;
      Command* c = target->Child(w);
      if (!c || c->Hidden) {
        std::string text = "Error: unknown help topic \"" + w + "\"\n" + target->UsageText();
        std::fwrite(text.data(), 1, text.size(), self.Err());
        std::fflush(self.Err());
        return 1;
      }
      target = c;
    }
    std::string text = target->HelpText();
    std::fwrite(text.data(), 1, text.size(), self.Out());
    std::fflush(self.Out());
    return 0;
  };
  root.Add(std::move(help));
}

}  // namespace chanvet::cmd
