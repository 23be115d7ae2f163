#include "cmd/command.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cmd/values.hpp"

namespace chanvet::cmd {

const char* Option::TypeWord() const {
  if (Word != nullptr) return Word;
  switch (Target.index()) {
    case 0: return "";
    case 1: return "string";
    case 2: return "uint";
    case 3: return "strings";
    default: return "percent";
  }
}

std::string Option::Display() const {
  std::string out;
  if (Short) {
    out.push_back('-');
    out.push_back(Short);
    out.append(", ");
  }
  out.append("--").append(Name);
  return out;
}

Command::Command(std::string name, std::string summary, std::string description)
    : Name(std::move(name)), Summary(std::move(summary)), Description(std::move(description)) {
  // Reads the member Name, since the parameter was moved from. Help is declared per command and
  // not persistent, so every command has its own flag and help text.
  AddBool("help", 'h', "help for " + Name, &help_, false);
}

Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  // Children are held by pointer, so the reference returned here and the children's parent_ stay
  // valid when the vector grows.
  children_.push_back(std::move(child));
  return *children_.back();
}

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

FILE* Command::Out() {
  // Streams are looked up at the root, so SetStreams on a command below it does not change what
  // that command writes to.
  Command& r = Root();
  return r.out_ ? r.out_ : stdout;
}

FILE* Command::Err() {
  Command& r = Root();
  return r.err_ ? r.err_ : stderr;
}

Option& Command::addOption(std::string name, char shorthand, std::string usage) {
  auto o = std::make_unique<Option>();
  o->Name = std::move(name);
  o->Short = shorthand;
  o->Usage = std::move(usage);
  // Options live on the heap so that references to them, and the pointer a list option keeps to
  // its own List, survive growth of options_. Duplicate names are not checked: lookups return the
  // one declared first.
  options_.push_back(std::move(o));
  return *options_.back();
}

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
  // The text must be made before def is moved into the target. An empty default leaves it empty,
  // so help shows none.
  if (!def.empty()) o.DefaultText = Quoted(def);
  *target = std::move(def);
}

void Command::AddUint(std::string name, char shorthand, std::string usage, std::uint64_t* target,
                      std::uint64_t def) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  o.Target = target;
  if (def != 0) o.DefaultText = std::to_string(def);
  *target = def;
}

void Command::AddPercent(std::string name, char shorthand, std::string usage, double* target) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  o.Target = target;
  *target = 0;
}

std::vector<std::string> Command::OptionGroups() const {
  std::vector<std::string> out;
  // The search in `out` drops repeats while keeping the order of first declaration; options with
  // no group are skipped.
  for (const auto& o : options_)
    if (!o->Group.empty() && std::find(out.begin(), out.end(), o->Group) == out.end())
      out.push_back(o->Group);
  return out;
}

const std::vector<std::string>& Command::AddStringList(std::string name, char shorthand,
                                                       std::string usage, ValueHint hint) {
  Option& o = addOption(std::move(name), shorthand, std::move(usage));
  // The target is the option's own list, so the reference handed back sees the values once parsing
  // has appended them.
  o.Target = &o.List;
  o.Hint = hint;
  return o.List;
}

const std::vector<std::string>& Command::StringList(std::string_view name) const {
  // Ancestors are not searched, even for persistent options. An option of that name but another
  // type counts as missing too.
  for (const auto& o : options_)
    if (o->Name == name && o->IsList()) return o->List;
  std::fprintf(stderr, "chanvet: bug: \"%s\" has no list option \"%.*s\"\n", Path().c_str(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

Option* Command::FindOption(std::string_view name) {
  for (auto& o : options_)
    if (o->Name == name) return o.get();
  // Own options come first, then the nearest ancestor's, so a command can redeclare an inherited
  // name and its own version wins.
  for (Command* c = parent_; c; c = c->parent_)
    for (auto& o : c->options_)
      if (o->Persistent && o->Name == name) return o.get();
  return nullptr;
}

Option* Command::FindShort(char ch) {
  // Options without a letter store 0 in Short, so looking up 0 would otherwise match the first of
  // them.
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

std::vector<Option*> Command::InheritedOptions() {
  std::vector<Option*> out;
  // The comparison with FindOption leaves out options hidden by a nearer one of the same name: if
  // a command and its parent both declare "ini", the parent's is not listed for that command.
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

}  // namespace chanvet::cmd
