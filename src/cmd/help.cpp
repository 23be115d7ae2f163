/*
 * Turns a command of the tree into the plain text a user reads: usage, full help, and the error
 * for a mistyped word. HelpText puts the description in front of UsageText, which lists the
 * visible subcommands by name and then the options in tables. The help command walks from the
 * root, one child per word, and prints the HelpText of the command it ends on. Texts are built
 * whole as strings; writing is left to the help command's action.
 */
#include "cmd/help.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "cmd/emit.hpp"
#include "cmd/values.hpp"
#include "utils/text.hpp"

namespace chanvet::cmd {
namespace {

// Works in two passes, since the text column can start only once the widest left part is known. An
// option without a letter gets six blanks, as wide as "  -x, ", so the long names line up. With
// left parts of 12 and 20 characters, the first is padded with 11 blanks and the second with 3.
std::string optionTable(const std::vector<Option*>& opts) {
  std::vector<std::string> left;
  std::size_t width = 0;
  for (Option* o : opts) {
    std::string l =
        o->Short ? std::string("  -") + o->Short + ", --" + o->Name : "      --" + o->Name;
    if (*o->TypeWord()) l += std::string(" ") + o->TypeWord();
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out;
  for (std::size_t i = 0; i < opts.size(); ++i) {
    out += left[i];
    out.append(width - left[i].size() + 3, ' ');
    out += opts[i]->Usage;
    if (!opts[i]->DefaultText.empty()) out += " (default " + opts[i]->DefaultText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace

std::string UsageText(Command& cmd) {
  std::vector<const Command*> visible;
  for (const auto& c : cmd.Children())
    if (!c->Hidden) visible.push_back(c.get());
  std::sort(visible.begin(), visible.end(),
            [](const Command* a, const Command* b) { return a->Name < b->Name; });

  const std::string path = cmd.Path();
  std::string out = "Usage:\n";
  // The condition also covers a command with neither action nor visible children, so "Usage:" is
  // not left without a line under it.
  if (cmd.Action || visible.empty()) out += "  " + path + " [options]\n";
  if (!visible.empty()) out += "  " + path + " [command]\n";
  if (!visible.empty()) {
    std::size_t width = 0;
    for (const Command* c : visible) width = std::max(width, c->Name.size());
    out += "\nAvailable Commands:\n";
    for (const Command* c : visible) {
      out += "  " + c->Name;
      out.append(width - c->Name.size() + 2, ' ');
      out += c->Summary + "\n";
    }
  }
  // Options of a group get a table of their own, aligned on their own.
  std::vector<Option*> plain;
  for (Option* o : cmd.LocalOptions())
    if (o->Group.empty()) plain.push_back(o);
  out += "\nOptions:\n" + optionTable(plain);
  for (const std::string& group : cmd.OptionGroups()) {
    std::vector<Option*> grouped;
    for (Option* o : cmd.LocalOptions())
      if (o->Group == group) grouped.push_back(o);
    out += "\n" + group + ":\n" + optionTable(grouped);
  }
  auto inherited = cmd.InheritedOptions();
  if (!inherited.empty()) out += "\nGlobal Options:\n" + optionTable(inherited);
  if (!visible.empty())
    out += "\nUse \"" + path + " [command] --help\" for more information about a command.\n";
  return out;
}

std::string HelpText(Command& cmd) {
  const std::string& desc = cmd.Description.empty() ? cmd.Summary : cmd.Description;
  std::string out = desc + "\n\n" + UsageText(cmd);
  if (!cmd.Epilog.empty()) out += "\n" + cmd.Epilog;
  return out;
}

std::string UnknownCommandText(Command& cmd, std::string_view word) {
  std::string out = "Error: unknown command " + Quoted(word) + " for " + Quoted(cmd.Path()) + "\n";
  std::vector<std::string> near;
  for (const auto& c : cmd.Children()) {
    if (c->Hidden) continue;
    // "chekc" is two replacements away from "check", so it is still suggested. The prefix test
    // adds short beginnings such as "comp" for "completion"; an empty word begins every name and
    // is kept out of it.
    if (EditDistance(word, c->Name) <= 2 || (!word.empty() && utils::IStartsWith(c->Name, word)))
      near.push_back(c->Name);
  }
  std::sort(near.begin(), near.end());
  if (!near.empty()) {
    out += "\nDid you mean this?\n";
    for (const auto& n : near) out += "\t" + n + "\n";
  }
  out += "\nRun '" + cmd.Path() + " --help' for usage.\n";
  return out;
}

void AddHelpCommand(Command& root) {
  auto help =
      std::make_unique<Command>("help", "Help about any command",
                                "Help provides help for any command in the application.\n"
                                "Type " +
                                    root.Name + " help [path to command] for full details.");
  help->Action = [](Command& self, const std::vector<std::string>& words) {
    Command* target = &self.Root();
    for (const auto& w : words) {
      // Words after a command without children are ignored, so the help of that command is shown
      // instead of an error.
      if (target->Children().empty()) break;
      Command* c = target->Child(w);
      // A hidden command is refused like an unknown one, with the usage of the last command
      // reached.
      if (!c || c->Hidden) {
        Emit(self.Err(), "Error: unknown help topic \"" + w + "\"\n" + UsageText(*target));
        return 1;
      }
      target = c;
    }
    return Emit(self.Out(), HelpText(*target)) ? 0 : 1;
  };
  root.Add(std::move(help));
}

}  // namespace chanvet::cmd
