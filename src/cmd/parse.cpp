#include "cmd/parse.hpp"

#include <iterator>
#include <string_view>

#include "cmd/emit.hpp"
#include "cmd/help.hpp"
#include "cmd/values.hpp"

namespace chanvet::cmd {
namespace {

// An option not known here is taken to have a value.
bool takesValue(const Option* o) { return !o || !o->IsBool(); }

bool isRawChild(const Command* c) { return c && c->RawArgs; }

}  // namespace

// Descends from the root one matching word at a time, so with no command words the result is the
// root itself. Options are looked up on the command reached so far, because their kind decides
// whether the next word is a value or a possible command name.
Found FindCommand(Command& root, const std::vector<std::string>& args) {
  Found f{&root, {}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Words after "--" are positional, so none of them can name a command.
    if (a == "--") break;
    if (a.starts_with("--")) {
      if (a.find('=') == std::string::npos && takesValue(f.Cmd->FindOption(a.substr(2)))) ++i;
      continue;
    }
    // A lone "-" fails the size test and is treated as an ordinary word.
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
    // Stopping here keeps a raw command's own words from being matched against children or
    // recorded as stray.
    if (isRawChild(child)) break;
  }
  return f;
}

namespace {

MaybeError setValue(Option& o, const std::string& shown, std::string_view value) {
  auto invalid = [&](std::string_view why) {
    return Error("invalid argument " + Quoted(value) + " for " + Quoted(shown) +
                 " option: " + std::string(why));
  };
  o.Changed = true;
  switch (o.Target.index()) {
    case 0: {
      auto b = ParseBool(value);
      if (!b)
        return invalid("not a boolean (1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False)");
      *std::get<bool*>(o.Target) = *b;
      return std::nullopt;
    }
    case 1:
      if (o.NonEmpty && value.empty()) return invalid("empty, a path is needed");
      *std::get<std::string*>(o.Target) = std::string(value);
      return std::nullopt;
    case 2: {
      auto u = ParseUint(value);
      if (!u) return invalid("not an unsigned 64-bit integer");
      if (*u > o.Max) return invalid("at most " + std::to_string(o.Max));
      *std::get<std::uint64_t*>(o.Target) = *u;
      return std::nullopt;
    }
    case 4: {
      auto pct = ParsePercent(value);
      if (!pct) return invalid("not a percentage from 0 to 100");
      *std::get<double*>(o.Target) = *pct;
      return std::nullopt;
    }
    default: {
      if (o.Whole) {
        if (o.NonEmpty && value.empty()) return invalid("empty, a pattern is needed");
        std::get<std::vector<std::string>*>(o.Target)->emplace_back(value);
        return std::nullopt;
      }
      auto fields = ParseCsvRecord(value);
      if (!fields) return invalid("not a comma-separated list (misplaced double quote)");
      auto& list = *std::get<std::vector<std::string>*>(o.Target);
      list.insert(list.end(), std::make_move_iterator(fields->begin()),
                  std::make_move_iterator(fields->end()));
      return std::nullopt;
    }
  }
}

}  // namespace

// Targets are written as the words are read, so options ahead of a faulty one keep their new
// values when an error is returned.
Result<std::vector<std::string>> ParseOptions(Command& cmd, const std::vector<std::string>& args) {
  Result<std::vector<std::string>> r;
  std::vector<std::string>& positional = r.Value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (a.starts_with("--")) {
      std::string_view body = std::string_view(a).substr(2);
      // The first "=" splits name from value: "--x=a=b" gives the value "a=b", and "--x=" gives an
      // empty one.
      std::size_t eq = body.find('=');
      std::string name(body.substr(0, eq));
      if (name.empty() || name[0] == '-' || name[0] == '=') {
        r.Err = Error("bad option syntax: " + a);
        return r;
      }
      Option* o = cmd.FindOption(name);
      if (!o) {
        r.Err = Error("unknown option: --" + name);
        return r;
      }
      std::string shown = "--" + name;
      MaybeError err;
      if (eq != std::string_view::npos) {
        err = setValue(*o, shown, body.substr(eq + 1));
      } else if (o->IsBool()) {
        err = setValue(*o, shown, "true");
      } else if (i + 1 < args.size()) {
        // The next word is consumed whatever it looks like, even when it starts with a dash.
        err = setValue(*o, shown, args[++i]);
      } else {
        r.Err = Error("option needs a value: " + shown);
        return r;
      }
      if (err) {
        r.Err = std::move(err);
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
          r.Err =
              Error("unknown shorthand option: '" + std::string(CharacterAt(a, k)) + "' in " + a);
          return r;
        }
        std::string shown = std::string("-") + c;
        MaybeError err;
        bool last = true;
        if (k + 1 < a.size() && a[k + 1] == '=') {
          err = setValue(*o, shown, std::string_view(a).substr(k + 2));
        } else if (o->IsBool()) {
          err = setValue(*o, shown, "true");
          // A boolean without "=" leaves the rest of the group to be read as further letters; the
          // other branches use up the word.
          last = false;
        } else if (k + 1 < a.size()) {
          err = setValue(*o, shown, std::string_view(a).substr(k + 1));
        } else if (i + 1 < args.size()) {
          err = setValue(*o, shown, args[++i]);
        } else {
          r.Err = Error("option needs a value: '" + std::string(1, c) + "' in " + a);
          return r;
        }
        if (err) {
          r.Err = std::move(err);
          return r;
        }
        if (last) break;
      }
      continue;
    }
    positional.push_back(a);
  }
  return r;
}

int Run(Command& root, const std::vector<std::string>& args, FILE* out, FILE* err) {
  root.SetStreams(out, err);
  Found f = FindCommand(root, args);
  Command& cmd = *f.Cmd;
  std::vector<std::string> rest;
  // PathIndexes is in ascending order, so one cursor is enough: for "-v check x" it holds 1, and
  // rest becomes "-v x".
  for (std::size_t i = 0, p = 0; i < args.size(); ++i) {
    if (p < f.PathIndexes.size() && f.PathIndexes[p] == i) {
      ++p;
      continue;
    }
    rest.push_back(args[i]);
  }
  // Returning before ParseOptions means that even "--help" reaches a raw command's action as a
  // plain word.
  if (cmd.RawArgs) return cmd.Action ? cmd.Action(cmd, rest) : 0;

  // A command that only groups others: a stray word is a mistyped command,
  // whatever else the line holds.
  if (!cmd.Action && !cmd.Children().empty() && f.Stray < args.size()) {
    Emit(err, UnknownCommandText(cmd, args[f.Stray]));
    return 1;
  }

  auto [positional, parseErr] = ParseOptions(cmd, rest);
  if (parseErr) {
    Emit(err, "Error: " + parseErr->Message + "\n" + UsageText(cmd));
    return 1;
  }
  // Help is tested before the action, so asking for it never runs the command.
  if (cmd.HelpRequested() || (!cmd.Action && positional.empty())) {
    return Emit(out, HelpText(cmd)) ? 0 : 1;
  }
  // Still reachable with no stray word recorded, as in "-- foo" on a grouping command.
  if (!cmd.Action) {
    Emit(err, UnknownCommandText(cmd, positional.front()));
    return 1;
  }
  return cmd.Action(cmd, positional);
}

}  // namespace chanvet::cmd
