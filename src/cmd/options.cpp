/*
 * A small command-line engine: parsers for values, a tree of commands with their options, help
 * texts, a runner and shell completion. Run lets FindCommand follow the words down the tree, takes
 * those path words out and gives the rest to ParseOptions. That stores values straight through the
 * pointers registered with the Add methods, so the variables behind them must live as long as the
 * command is used. Lookups try the command itself first, then the persistent options of its
 * ancestors. CompletionCandidates uses the same walk and lookups on an unfinished line, without
 * storing anything.
 */
#include "cmd/options.hpp"

#include <algorithm>
#include <limits>

namespace chanvet::cmd {
namespace {

// Folds ASCII letters alone and does not depend on the locale; other bytes come back unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out.push_back('"');
  return out;
}

// 99 lies above every base ParseUint uses, so a character that is no digit fails the same test as
// a digit too large for the base.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// substr cuts its count to what is there, so an s shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The full name comes first and the typed beginning second. An empty typed word matches every
// name, which the caller has to rule out.
bool prefixFold(std::string_view name, std::string_view typed) {
  if (typed.size() > name.size()) return false;
  for (std::size_t i = 0; i < typed.size(); ++i)
    if (lower(name[i]) != lower(typed[i])) return false;
  return true;
}

}  // namespace

// --- value syntax

std::optional<bool> ParseBool(std::string_view s) {
  // Case counts: "True" is accepted, "tRUE" is not. The error text in setValue repeats these words
  // and has to change with them.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Takes the base from the prefix: "0x1f" gives 31, "017" gives 15, "1_000" gives 1000. Signs,
// blanks, digits outside the base, misplaced underscores and values beyond 64 bits give nullopt.
// "08" is refused as well, since the leading zero makes it octal.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  unsigned base = 10;
  std::string_view digits = s;
  // A lone "0" is too short for this branch and is read as a decimal zero.
  if (s.size() >= 2 && s[0] == '0') {
    char p = lower(s[1]);
    if (p == 'x') base = 16, digits = s.substr(2);
    else if (p == 'o') base = 8, digits = s.substr(2);
    else if (p == 'b') base = 2, digits = s.substr(2);
    else base = 8, digits = s.substr(1);  // leading 0: octal, "0_7" included
  }
  // Catches the empty text and a bare prefix such as "0x".
  if (digits.empty()) return std::nullopt;
  // Underscores only between two digits; a leading-0 octal's 0 counts as one.
  bool prevDigit = (base == 8 && digits.data() == s.data() + 1);
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c == '_') {
      // "0_7" passes because its leading 0 counts as a digit, while "0x_1", "1__0" and "1_" are
      // refused.
      if (!prevDigit || i + 1 == digits.size()) return std::nullopt;
      prevDigit = false;
      continue;
    }
    int d = digitValue(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    // Tested before the multiplication, because unsigned overflow wraps silently. In base 10 a
    // value of 1844674407370955161 may still take a 5, which gives exactly kMax, but not a 6:
    // (kMax - 6) / 10 is one less than the value.
    if (value > (kMax - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
    prevDigit = true;
  }
  return value;
}

// Empty text gives no fields at all, while "," gives two empty ones. Blanks are kept. The record
// a,"b,c" gives the fields a and b,c.
std::optional<std::vector<std::string>> ParseCsvRecord(std::string_view s) {
  std::vector<std::string> fields;
  if (s.empty()) return fields;
  std::size_t i = 0;
  while (true) {
    std::string field;
    // A quote opens a quoted field only as its first character. After a leading blank the field
    // counts as unquoted, and the quote is then refused.
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (true) {
        if (i >= s.size()) return std::nullopt;  // no closing quote
        if (s[i] == '"') {
          // Two quotes in a row stand for one quote in the value; a single one closes the field.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(s[i++]);
      }
      if (i < s.size() && s[i] != ',') return std::nullopt;  // text after the closing quote
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') return std::nullopt;  // quote inside an unquoted field
        field.push_back(s[i++]);
      }
    }
    fields.push_back(std::move(field));
    // Both branches stop at the end of the text or on a comma, so if the end is not reached here,
    // i stands on a comma.
    if (i >= s.size()) break;
    ++i;  // the comma; a trailing one leaves an empty last field
  }
  return fields;
}

// Levenshtein distance with a single row: after round i, row[j] is the distance between the first
// i characters of a and the first j of b. Case is ignored, and two swapped letters cost 2.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the cell above and to the left, which the single row has already overwritten by the
    // time it is needed. For the same reason up is saved before row[j] changes.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      // The three ways to get here: drop a character of a, insert one of b, or keep or replace
      // one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

// --- options

const char* Option::TypeWord() const {
  // The numbers follow the order of the alternatives in Target, and setValue relies on the same
  // order, so reordering them would break both. The empty word of a boolean makes the tables show
  // no value for it.
  switch (Target.index()) {
    case 0: return "";
    case 1: return "string";
    case 2: return "uint";
    default: return "strings";
  }
}

std::string Option::Display() const {
  std::string out;
  if (Short) {
    out = "-";
    out.push_back(Short);
    out += ", ";
  }
  out += "--" + Name;
  return out;
}

Command::Command(std::string name, std::string shortDesc, std::string longDesc)
    : Name(std::move(name)), Short(std::move(shortDesc)), Long(std::move(longDesc)) {
  // Each command owns its help option, bound to its own help_ member. The text is built from the
  // member Name, because the parameter name has been moved from by now.
  AddBool("help", 'h', "help for " + Name, &help_, false);
}

// Takes over the child and sets its way back up, which Root, Path and the option lookups follow.
// The returned reference stays valid when siblings are added, since the vector holds pointers.
Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Compares exactly, case included, and finds hidden commands too: those can be run although they
// are not listed.
Command* Command::Child(std::string_view name) const {
  for (const auto& c : children_)
    if (c->Name == name) return c.get();
  return nullptr;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// The stream is read from the root, so one setting there serves the whole tree; null falls back to
// stdout.
FILE* Command::Out() {
  Command& r = Root();
  return r.out_ ? r.out_ : stdout;
}

FILE* Command::Err() {
  Command& r = Root();
  return r.err_ ? r.err_ : stderr;
}

// Each option has its own allocation, so pointers to it, and the address of its List taken by
// AddStringList, survive the growth of options_.
Option& Command::addOption(std::string name, char shorthand, std::string usage) {
  auto o = std::make_unique<Option>();
  o->Name = std::move(name);
  o->Short = shorthand;
  o->Usage = std::move(usage);
  options_.push_back(std::move(o));
  return *options_.back();
}

// The default is written to the target at once, so the variable holds a value even when the option
// is not given. A default of false is not shown in help.
void Command::AddBool(std::string name, char shorthand, std::string usage, bool* target, bool def,
                      bool persistent) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  o.Target = target;
  o.Persistent = persistent;
  if (def) o.DefaultText = "true";
  *target = def;
}

void Command::AddString(std::string name, char shorthand, std::string usage, std::string* target,
                        std::string def, ValueHint hint) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  o.Target = target;
  o.Hint = hint;
  // Has to come before the next statement, which moves def into the target.
  if (!def.empty()) o.DefaultText = quoted(def);
  *target = std::move(def);
}

void Command::AddUint(std::string name, char shorthand, std::string usage, std::uint64_t* target,
                      std::uint64_t def) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  o.Target = target;
  // A zero leaves DefaultText empty, so help shows no default for it.
  if (def != 0) o.DefaultText = std::to_string(def);
  *target = def;
}

// Needs no variable from the caller: Target points at the list inside the option, and StringList
// reads it from there.
void Command::AddStringList(std::string name, char shorthand, std::string usage, ValueHint hint) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  o.Target = &o.List;
  o.Hint = hint;
}

// Searches this command's own options and not those of its ancestors. A name that is unknown or no
// list gives a shared empty list, so the returned reference is always valid.
const std::vector<std::string>& Command::StringList(std::string_view name) const {
  static const std::vector<std::string> kEmpty;
  for (const auto& o : options_)
    if (o->Name == name && o->IsList()) return o->List;
  return kEmpty;
}

// The nearest option wins: first this command's own, persistent or not, then the persistent ones
// of the parent and upwards. A command can thus replace an inherited option by using its name.
Option* Command::FindOption(std::string_view name) {
  for (auto& o : options_)
    if (o->Name == name) return o.get();
  for (Command* c = parent_; c; c = c->parent_)
    for (auto& o : c->options_)
      if (o->Persistent && o->Name == name) return o.get();
  return nullptr;
}

Option* Command::FindShort(char ch) {
  // Zero marks an option without a letter, so a search for it would match the first such option.
  if (!ch) return nullptr;
  for (auto& o : options_)
    if (o->Short == ch) return o.get();
  for (Command* c = parent_; c; c = c->parent_)
    for (auto& o : c->options_)
      if (o->Persistent && o->Short == ch) return o.get();
  return nullptr;
}

std::vector<Option*> Command::LocalOptions() {
  std::vector<Option*> out;
  for (auto& o : options_) out.push_back(o.get());
  std::sort(out.begin(), out.end(), [](Option* a, Option* b) { return a->Name < b->Name; });
  return out;
}

// Keeps an ancestor's option only when FindOption, asked from here, leads to that same object.
// Options hidden by a nearer one of the same name drop out, so no name is listed twice.
std::vector<Option*> Command::InheritedOptions() {
  std::vector<Option*> out;
  for (Command* c = parent_; c; c = c->parent_)
    for (auto& o : c->options_)
      if (o->Persistent && FindOption(o->Name) == o.get()) out.push_back(o.get());
  std::sort(out.begin(), out.end(), [](Option* a, Option* b) { return a->Name < b->Name; });
  return out;
}

std::string Command::Path() const {
  if (!parent_) return Name;
  return parent_->Path() + " " + Name;
}

namespace {

std::string optionTable(const std::vector<Option*>& opts) {
  std::vector<std::string> left;
  std::size_t width = 0;
  for (Option* o : opts) {
    std::string l = o->Short ? std::string("  -") + o->Short + ", --" + o->Name
                             : "      --" + o->Name;
    if (*o->TypeWord()) l += std::string(" ") + o->TypeWord();
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out;
  for (std::size_t i = 0; i < opts.size(); ++i) {
    out += left[i];
    // width is at least the length of each left part, so the unsigned subtraction cannot wrap and
    // at least three blanks remain.
    out.append(width - left[i].size() + 3, ' ');
    out += opts[i]->Usage;
    if (!opts[i]->DefaultText.empty()) out += " (default " + opts[i]->DefaultText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace

std::string Command::UsageText() {
  std::vector<const Command*> visible;
  for (const auto& c : children_)
    if (!c->Hidden) visible.push_back(c.get());
  std::sort(visible.begin(), visible.end(),
            [](const Command* a, const Command* b) { return a->Name < b->Name; });

  std::string out = "Usage:\n";
  if (Run || visible.empty()) out += "  " + Path() + " [options]\n";
  if (!visible.empty()) out += "  " + Path() + " [command]\n";
  if (!visible.empty()) {
    std::size_t width = 0;
    for (const Command* c : visible) width = std::max(width, c->Name.size());
    out += "\nAvailable Commands:\n";
    for (const Command* c : visible) {
      out += "  " + c->Name;
      out.append(width - c->Name.size() + 2, ' ');
      out += c->Short + "\n";
    }
  }
  out += "\nOptions:\n" + optionTable(LocalOptions());
  auto inherited = InheritedOptions();
  if (!inherited.empty()) out += "\nGlobal Options:\n" + optionTable(inherited);
  if (!visible.empty())
    out += "\nUse \"" + Path() + " [command] --help\" for more information about a command.\n";
  return out;
}

std::string Command::HelpText() {
  std::string desc = Long.empty() ? Short : Long;
  return desc + "\n\n" + UsageText();
}

// --- running

namespace {

// An option not known here is taken to have a value.
bool takesValue(const Option* o) { return !o || !o->IsBool(); }

bool isRawChild(const Command* c) { return c && c->RawArgs; }

}  // namespace

// Goes down one level for each word that names a child and steps over options with their values:
// in "--ini check check" the first check is the value of --ini. The index of each command word is
// kept, so that callers can take out exactly those words. The first plain word that names no child
// ends the walk and is recorded in Stray.
Found FindCommand(Command& root, const std::vector<std::string>& args) {
  Found f{&root, {}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (startsWith(a, "--")) {
      // A value after "=" is part of the same word; otherwise the next word is skipped as the
      // value. The lookup starts from the command reached so far.
      if (a.find('=') == std::string::npos && takesValue(f.Cmd->FindOption(a.substr(2))))
        ++i;
      continue;
    }
    // A lone "-" is not an option and goes on to be tried as a command name.
    if (a.size() > 1 && a[0] == '-') {
      if (a.size() == 2 && takesValue(f.Cmd->FindShort(a[1]))) ++i;
      continue;
    }
    Command* child = f.Cmd->Child(a);
    if (!child) {
      f.Stray = i;
      break;
    }
    f.Cmd = child;
    f.PathIndexes.push_back(i);
    // Words after a raw command belong to it, even if they match the names of its children.
    if (isRawChild(child)) break;
  }
  return f;
}

namespace {

// Converts the value by the type of the target and returns an error text, or nullopt on success.
// shown is the form the user typed, such as "-r", so the message names the option in the same way.
// A refused value leaves the target as it was.
std::optional<std::string> setValue(Option& o, const std::string& shown, std::string_view value) {
  auto invalid = [&](std::string_view why) {
    return "invalid argument " + quoted(value) + " for " + quoted(shown) + " option: " +
           std::string(why);
  };
  // Set before the conversion, so it is true after a refused value as well.
  o.Changed = true;
  switch (o.Target.index()) {
    case 0: {
      auto b = ParseBool(value);
      if (!b) return invalid("not a boolean (1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False)");
      *std::get<bool*>(o.Target) = *b;
      return std::nullopt;
    }
    case 1:
      *std::get<std::string*>(o.Target) = std::string(value);
      return std::nullopt;
    case 2: {
      auto u = ParseUint(value);
      if (!u) return invalid("not an unsigned 64-bit integer");
      *std::get<std::uint64_t*>(o.Target) = *u;
      return std::nullopt;
    }
    default: {
      auto fields = ParseCsvRecord(value);
      if (!fields) return invalid("not a comma-separated list (misplaced double quote)");
      auto& list = *std::get<std::vector<std::string>*>(o.Target);
      // Appends instead of replacing, so a repeated option adds up: "-f a,b -f c" gives a, b and
      // c. An empty value adds nothing.
      list.insert(list.end(), std::make_move_iterator(fields->begin()),
                  std::make_move_iterator(fields->end()));
      return std::nullopt;
    }
  }
}

}  // namespace

// Expects the words without the command path. Values are stored as they are met and the first
// error ends the work, so options in front of the bad one have already changed their targets. The
// caller must look at Error before it uses the values.
ParseOutcome ParseOptions(Command& cmd, const std::vector<std::string>& args) {
  ParseOutcome r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      r.Positional.insert(r.Positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          args.end());
      break;
    }
    if (startsWith(a, "--")) {
      std::string_view body = std::string_view(a).substr(2);
      std::size_t eq = body.find('=');
      // Without "=" eq is npos and the whole body is the name. Only the first "=" separates, so
      // "--tags=a=b" carries the value "a=b".
      std::string name(body.substr(0, eq));
      // "--=x" leaves an empty name and "---x" one that starts with a dash; both are refused
      // before the lookup.
      if (name.empty() || name[0] == '-' || name[0] == '=') {
        r.Error = "bad option syntax: " + a;
        return r;
      }
      Option* o = cmd.FindOption(name);
      if (!o) {
        r.Error = "unknown option: --" + name;
        return r;
      }
      std::string shown = "--" + name;
      std::optional<std::string> err;
      if (eq != std::string_view::npos) {
        err = setValue(*o, shown, body.substr(eq + 1));
      } else if (o->IsBool()) {
        // A boolean does not take the next word: "--json false" sets true and leaves "false" as a
        // positional word.
        err = setValue(*o, shown, "true");
      } else if (i + 1 < args.size()) {
        // The next word is taken as the value even if it starts with a dash. The increment keeps
        // the loop from reading it a second time.
        err = setValue(*o, shown, args[++i]);
      } else {
        r.Error = "option needs a value: " + shown;
        return r;
      }
      if (err) {
        r.Error = std::move(err);
        return r;
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      // Grouped letters: booleans in a row, then at most one option with a
      // value ("-jr3", "-r=3", "-r 3").
      for (std::size_t k = 1; k < a.size(); ++k) {
        char c = a[k];
        Option* o = cmd.FindShort(c);
        if (!o) {
          r.Error = std::string("unknown shorthand option: '") + c + "' in " + a;
          return r;
        }
        std::string shown = std::string("-") + c;
        std::optional<std::string> err;
        // Stays true when a value has used up the word. A boolean without "=" clears it, so the
        // loop goes on to the next letter: in "-jr3" j is set, then r takes "3".
        bool last = true;
        // Has to come before the test for a boolean, or "-q=0" would set q and then look up "=" as
        // an option letter.
        if (k + 1 < a.size() && a[k + 1] == '=') {
          err = setValue(*o, shown, std::string_view(a).substr(k + 2));
        } else if (o->IsBool()) {
          err = setValue(*o, shown, "true");
          last = false;
        } else if (k + 1 < a.size()) {
          // The rest of the word is the value, even where it could be read as further letters.
          err = setValue(*o, shown, std::string_view(a).substr(k + 1));
        } else if (i + 1 < args.size()) {
          err = setValue(*o, shown, args[++i]);
        } else {
          r.Error = "option needs a value: '" + std::string(1, c) + "' in " + a;
          return r;
        }
        if (err) {
          r.Error = std::move(err);
          return r;
        }
        if (last) break;
      }
      continue;
    }
    r.Positional.push_back(a);
  }
  return r;
}

std::string UnknownCommandText(Command& cmd, std::string_view word) {
  std::string out = "Error: unknown command " + quoted(word) + " for " + quoted(cmd.Path()) + "\n";
  std::vector<std::string> near;
  for (const auto& c : cmd.Children()) {
    if (c->Hidden) continue;
    // Case is ignored here but not in Child, so "CHECK" is unknown and still gets "check"
    // suggested, at distance 0.
    if (EditDistance(word, c->Name) <= 2 || (!word.empty() && prefixFold(c->Name, word)))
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

// The order matters: streams first, then the command, its raw form, a stray word, the options,
// help, and last the action. Errors found here return 1 and help returns 0; otherwise the status
// is the action's own.
int Run(Command& root, const std::vector<std::string>& args, FILE* out, FILE* err) {
  root.SetStreams(out, err);
  Found f = FindCommand(root, args);
  Command& cmd = *f.Cmd;
  std::vector<std::string> rest;
  // PathIndexes is in ascending order, so one cursor is enough. Command words may stand between
  // options: "-q check -f a" leaves "-q", "-f" and "a".
  for (std::size_t i = 0, p = 0; i < args.size(); ++i) {
    if (p < f.PathIndexes.size() && f.PathIndexes[p] == i) {
      ++p;
      continue;
    }
    rest.push_back(args[i]);
  }
  // A raw command gets its words unparsed, --help and "--" included, and has to deal with them
  // itself.
  if (cmd.RawArgs) return cmd.Run ? cmd.Run(cmd, rest) : 0;

  // A command that only groups others: a stray word is a mistyped command,
  // whatever else the line holds.
  if (!cmd.Run && !cmd.Children().empty() && f.Stray < args.size()) {
    std::string text = UnknownCommandText(cmd, args[f.Stray]);
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    return 1;
  }

  ParseOutcome parsed = ParseOptions(cmd, rest);
  if (parsed.Error) {
    std::string text = "Error: " + *parsed.Error + "\n" + cmd.UsageText();
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    return 1;
  }
  // Comes after the error test, so a bad option wins over --help on the same line. A command
  // without an action shows its help when no words are left.
  if (cmd.HelpRequested() || (!cmd.Run && parsed.Positional.empty())) {
    std::string text = cmd.HelpText();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return 0;
  }
  if (!cmd.Run) {
    // Reached for words that FindCommand did not mark as stray, such as those after "--".
    std::string text = UnknownCommandText(cmd, parsed.Positional.front());
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    return 1;
  }
  return cmd.Run(cmd, parsed.Positional);
}

// --- completion

namespace {

// Writes one line per candidate with a tab before the description, so neither text may hold a line
// break.
void addCandidate(std::string& out, std::string_view word, std::string_view desc, bool withDesc) {
  out.append(word);
  if (withDesc && !desc.empty()) {
    out.push_back('\t');
    out.append(desc);
  }
  out.push_back('\n');
}

// The option a value word belongs to, when `word` is a lone option that
// waits for its value ("--ini", "-i").
Option* waitingForValue(Command& cmd, std::string_view word) {
  Option* o = nullptr;
  if (startsWith(word, "--") && word.find('=') == std::string_view::npos)
    o = cmd.FindOption(word.substr(2));
  else if (word.size() == 2 && word[0] == '-' && word[1] != '-')
    o = cmd.FindShort(word[1]);
  // Booleans are left out because they do not wait for a value word.
  return (o && !o->IsBool()) ? o : nullptr;
}

void listCommands(std::string& out, Command& cmd, std::string_view prefix, bool withDesc) {
  std::vector<const Command*> cs;
  for (const auto& c : cmd.Children())
    if (!c->Hidden && startsWith(c->Name, prefix)) cs.push_back(c.get());
  std::sort(cs.begin(), cs.end(),
            [](const Command* a, const Command* b) { return a->Name < b->Name; });
  for (const Command* c : cs) addCandidate(out, c->Name, c->Short, withDesc);
}

}  // namespace

// The last word is the one being completed and may be empty; those before it only give the
// context. The result is zero or more candidate lines and then one line that starts with a colon,
// ":files" or ":none", which tells the shell whether to offer file names.
std::string CompletionCandidates(Command& root, const std::vector<std::string>& words,
                                 bool withDesc) {
  std::string out;
  std::string toComplete = words.empty() ? std::string() : words.back();
  // The test keeps end() - 1 from being formed on an empty vector, which would be undefined.
  std::vector<std::string> typed(words.begin(), words.empty() ? words.end() : words.end() - 1);

  Found f = FindCommand(root, typed);
  Command& cmd = *f.Cmd;

  // Which words are options (and their values), which are positional.
  std::vector<std::string> positional;
  std::vector<const Option*> given;
  bool afterDashes = false;
  for (std::size_t i = 0, p = 0; i < typed.size(); ++i) {
    if (p < f.PathIndexes.size() && f.PathIndexes[p] == i) {
      ++p;
      continue;
    }
    const std::string& a = typed[i];
    if (afterDashes || a == "-" || a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      afterDashes = true;
      continue;
    }
    if (startsWith(a, "--")) {
      // The length is the position of "=" less the two dashes: in "--ini=x" it stands at 5, so
      // three characters are taken.
      std::string name = a.substr(2, a.find('=') == std::string::npos ? std::string::npos
                                                                     : a.find('=') - 2);
      if (Option* o = cmd.FindOption(name)) given.push_back(o);
    } else {
      for (std::size_t k = 1; k < a.size(); ++k) {
        Option* o = cmd.FindShort(a[k]);
        // Stops at an unknown letter, and below after one that takes a value, since what follows
        // is then that value.
        if (!o) break;
        given.push_back(o);
        if (!o->IsBool()) break;
      }
    }
    // Steps over the value word so that it does not count as positional, which would suppress the
    // subcommand names.
    if (waitingForValue(cmd, a) && i + 1 < typed.size()) ++i;
  }

  // A value for the option just typed: "--ini <TAB>" or "--ini=<TAB>".
  Option* valueOf = nullptr;
  if (!typed.empty() && !afterDashes) valueOf = waitingForValue(cmd, typed.back());
  bool inlineValue = false;
  if (!valueOf && startsWith(toComplete, "-") && !afterDashes) {
    std::size_t eq = toComplete.find('=');
    if (eq != std::string::npos) {
      // Set even when no option is found, so an unknown name with "=" ends in ":none" and not in
      // the list of options.
      inlineValue = true;
      if (startsWith(toComplete, "--"))
        valueOf = cmd.FindOption(toComplete.substr(2, eq - 2));
      else if (eq == 2)
        valueOf = cmd.FindShort(toComplete[1]);
    }
  }
  if (valueOf || inlineValue) {
    if (valueOf && valueOf->IsBool()) {
      // waitingForValue returns no booleans, so a boolean here came from the "=" form and the
      // search succeeds. "--json=f" leaves "f", which offers "false"; the candidate is the value
      // alone, without the option name.
      std::string prefix = toComplete.substr(toComplete.find('=') + 1);
      for (const char* v : {"false", "true"})
        if (startsWith(v, prefix)) addCandidate(out, v, "", false);
      out += ":none\n";
      return out;
    }
    out += (valueOf && valueOf->Hint == ValueHint::File) ? ":files\n" : ":none\n";
    return out;
  }

  if (startsWith(toComplete, "-") && !afterDashes) {
    std::vector<Option*> opts = cmd.LocalOptions();
    for (Option* o : cmd.InheritedOptions()) opts.push_back(o);
    std::sort(opts.begin(), opts.end(), [](Option* a, Option* b) { return a->Name < b->Name; });
    // Once two dashes are typed no short form can match. A single dash offers both forms.
    bool shorts = !startsWith(toComplete, "--");
    for (Option* o : opts) {
      // An option already on the line is not offered again, except a list, which may be repeated.
      // Comparing pointers works because the lookups and the option lists hand out the same
      // objects.
      if (!o->IsList() && std::find(given.begin(), given.end(), o) != given.end()) continue;
      std::string longForm = "--" + o->Name;
      if (startsWith(longForm, toComplete)) addCandidate(out, longForm, o->Usage, withDesc);
      if (shorts && o->Short) {
        std::string shortForm = std::string("-") + o->Short;
        if (startsWith(shortForm, toComplete)) addCandidate(out, shortForm, o->Usage, withDesc);
      }
    }
    out += ":none\n";
    return out;
  }

  if (cmd.Name == "help" && cmd.Parent() == &root) {
    // "help [command]": the commands below the ones already named.
    Command* target = &root;
    for (const auto& w : positional) {
      target = target->Child(w);
      // No commands can be offered below an unknown word; the null target then skips the listing.
      if (!target) break;
    }
    if (target) listCommands(out, *target, toComplete, withDesc);
  } else if (positional.empty()) {
    // Subcommand names are offered only before the first positional word, because FindCommand does
    // not go down past such a word.
    listCommands(out, cmd, toComplete, withDesc);
  }
  out += ":none\n";
  return out;
}

}  // namespace chanvet::cmd
