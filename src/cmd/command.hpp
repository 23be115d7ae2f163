// The command tree: commands with their options (one of them inherited by
// every command below the one declaring it) and the lookup of an option by
// its name or its letter. docs/cli.md describes the rules as users see them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace chanvet::cmd {

enum class ValueHint { None, File };

struct Option {
  std::string Name;
  char Short = 0;
  std::string Usage;
  std::string DefaultText;  // shown in help when not empty
  // bool*, std::string*, std::uint64_t*, the list kept here, or a percentage
  std::variant<bool*, std::string*, std::uint64_t*, std::vector<std::string>*, double*> Target;
  std::vector<std::string> List;
  ValueHint Hint = ValueHint::None;
  // The heading help lists it under; empty: "Options".
  std::string Group;
  bool Persistent = false;
  bool Changed = false;
  // A uint: the largest value it takes; a larger one is a usage error.
  std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
  // A string: an empty value is a usage error (a path that must name one);
  // a list of whole values: an empty one is (a pattern that would match
  // everything).
  bool NonEmpty = false;
  // A list: each value is one entry as it stands, not a comma-separated
  // record (a pattern, whose commas are its own).
  bool Whole = false;
  // The word help shows for the value instead of the kind's; null: the kind's.
  const char* Word = nullptr;

  bool IsBool() const { return std::holds_alternative<bool*>(Target); }
  bool IsList() const { return std::holds_alternative<std::vector<std::string>*>(Target); }
  // The word help shows for the value: "", "string", "uint", "strings",
  // "percent".
  const char* TypeWord() const;
  // "-v, --verbose" or "--every".
  std::string Display() const;
};

class Command;
// An action gets its command and the positional words left after parsing;
// it returns the exit status.
using ActionFn = std::function<int(Command&, const std::vector<std::string>&)>;

class Command {
 public:
  Command(std::string name, std::string summary, std::string description = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Name;
  std::string Summary;      // one line, in the command lists
  std::string Description;  // the head of its help; Summary when empty
  std::string Epilog;       // the end of its help, after the options; may be empty
  ActionFn Action;          // none for a command that only groups others
  bool Hidden = false;
  // The words after the command go to the action untouched (no options).
  bool RawArgs = false;

  Command& Add(std::unique_ptr<Command> child);
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  Command* Child(std::string_view name) const;
  Command& Root();

  // Declarations write the default into the target at once.
  void AddBool(std::string name, char shorthand, std::string usage, bool* target, bool def,
               bool persistent = false);
  void AddString(std::string name, char shorthand, std::string usage, std::string* target,
                 std::string def, ValueHint hint = ValueHint::None);
  void AddUint(std::string name, char shorthand, std::string usage, std::uint64_t* target,
               std::uint64_t def);
  // A number from 0 to 100 (a "%" after it allowed); the default is 0.
  void AddPercent(std::string name, char shorthand, std::string usage, double* target);
  // Hands back the list the values given on this command go to, in order;
  // it lives as long as the command.
  const std::vector<std::string>& AddStringList(std::string name, char shorthand, std::string usage,
                                                ValueHint hint = ValueHint::None);

  // The list of this command's list option `name` (empty when not given).
  // A name that is no list option of this command is a mistake of the
  // caller: it ends the process.
  const std::vector<std::string>& StringList(std::string_view name) const;

  // Looks an option up among this command's own, its ancestors' persistent
  // options and the built-in help.
  Option* FindOption(std::string_view name);
  Option* FindShort(char c);
  // Own options (help included), then the inherited ones.
  std::vector<Option*> LocalOptions();
  // The groups of the own options, in the order they were first declared.
  std::vector<std::string> OptionGroups() const;
  // The option last declared, to set its group.
  Option& LastOption() { return *options_.back(); }
  std::vector<Option*> InheritedOptions();

  std::string Path() const;  // "chanvet check"
  bool HelpRequested() const { return help_; }

  FILE* Out();
  FILE* Err();
  void SetStreams(FILE* out, FILE* err) {
    out_ = out;
    err_ = err;
  }

 private:
  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  bool help_ = false;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;

  Option& addOption(std::string name, char shorthand, std::string usage);
};

}  // namespace chanvet::cmd
