// chanvet's own command-line parser: a tree of commands, long and short
// options (one of them inherited by every command below the one declaring
// it), list options read as CSV records, generated help and usage, the
// suggestion for a mistyped command, and the candidates behind shell
// completion. docs/cli.md describes the rules as users see them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace chanvet::cmd {

// --- value syntax

// "1", "t", "T", "TRUE", "true", "True" and the false forms; nothing else.
std::optional<bool> ParseBool(std::string_view s);
// An unsigned 64-bit literal: decimal, 0x/0o/0b prefixes (either case) or a
// leading 0 for octal, single underscores between digits.
std::optional<std::uint64_t> ParseUint(std::string_view s);
// One RFC 4180 record. An empty text is a record of no fields. Returns
// nothing for a quote inside an unquoted field or a badly closed quoted field.
std::optional<std::vector<std::string>> ParseCsvRecord(std::string_view s);

// Case-insensitive (ASCII) Levenshtein distance.
std::size_t EditDistance(std::string_view a, std::string_view b);

// --- options

enum class ValueHint { None, File };

struct Option {
  std::string Name;
  char Short = 0;
  std::string Usage;
  std::string DefaultText;  // shown in help when not empty
  // bool*, std::string*, std::uint64_t* or the list kept here
  std::variant<bool*, std::string*, std::uint64_t*, std::vector<std::string>*> Target;
  std::vector<std::string> List;
  ValueHint Hint = ValueHint::None;
  bool Persistent = false;
  bool Changed = false;

  bool IsBool() const { return std::holds_alternative<bool*>(Target); }
  bool IsList() const { return std::holds_alternative<std::vector<std::string>*>(Target); }
  // The word help shows for the value: "", "string", "uint", "strings".
  const char* TypeWord() const;
  // "-v, --verbose" or "--every".
  std::string Display() const;
};

class Command;
// An action gets its command and the positional words left after parsing;
// it returns the exit status.
using Action = std::function<int(Command&, const std::vector<std::string>&)>;

class Command {
 public:
  Command(std::string name, std::string shortDesc, std::string longDesc = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Name;
  std::string Short;
  std::string Long;
  Action Run;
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
  void AddStringList(std::string name, char shorthand, std::string usage,
                     ValueHint hint = ValueHint::None);

  // The values of a list option given on this command; empty when not given
  // or unknown.
  const std::vector<std::string>& StringList(std::string_view name) const;

  // Looks an option up among this command's own, its ancestors' persistent
  // options and the built-in help.
  Option* FindOption(std::string_view name);
  Option* FindShort(char c);
  // Own options (help included), then the inherited ones.
  std::vector<Option*> LocalOptions();
  std::vector<Option*> InheritedOptions();

  std::string Path() const;  // "chanvet check"
  bool HelpRequested() const { return help_; }

  std::string UsageText();  // "Usage:" ... (shown after errors too)
  std::string HelpText();   // description, blank line, usage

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

// --- running

// The command the words name and the indexes of the words that named it.
struct Found {
  Command* Cmd;
  std::vector<std::size_t> PathIndexes;
  // The first word that is neither an option, an option's value nor a
  // command name (npos when there is none).
  std::size_t Stray = static_cast<std::size_t>(-1);
};
Found FindCommand(Command& root, const std::vector<std::string>& args);

// Parses the options of `cmd` out of `args` (the command words removed).
// Returns the positional words, or the error text.
struct ParseOutcome {
  std::vector<std::string> Positional;
  std::optional<std::string> Error;
};
ParseOutcome ParseOptions(Command& cmd, const std::vector<std::string>& args);

// Runs the tree on the words after the program name. Help and the action's
// output go to `out`, parser errors and the usage shown with them to `err`.
// Returns the exit status.
int Run(Command& root, const std::vector<std::string>& args, FILE* out, FILE* err);

// The text of the error for an unknown command word under `cmd`, suggestions
// and the line pointing at --help included.
std::string UnknownCommandText(Command& cmd, std::string_view word);

// Candidates for the word being typed (the last of `words`; the words typed
// before it come first): one "word\tdescription" line each (no description
// when `descriptions` is false), then a directive line, ":files" when the
// shell should complete file names, ":none" otherwise.
std::string CompletionCandidates(Command& root, const std::vector<std::string>& words,
                                 bool descriptions);

}  // namespace chanvet::cmd
