/*
 * Completes chanvet command lines by letting the program itself work out the candidates. A
 * generated shell script runs a hidden request command with the words typed so far;
 * CompletionCandidates interprets them against the live command tree and prints candidate lines
 * followed by one directive line, which the script takes off the end and obeys. The output format
 * is thus a contract between that function and all four scripts, and a change to it has to be made
 * on both sides. AddCompletionCommands puts the script generators and the hidden requests into the
 * tree.
 */
#include "cmd/completion.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cmd/emit.hpp"
#include "cmd/parse.hpp"

namespace chanvet::cmd {
namespace {

// In each script @REQUEST@ becomes __complete or __completeNoDesc.
constexpr const char* kBash = R"BASH(# bash completion for chanvet
#
# The candidates come from the program itself: chanvet @REQUEST@ WORDS...

__chanvet_complete() {
    local -a words=() lines=() cands=() descs=()
    local i w glue=0
    # bash splits "--ini=path" at "="; put such words back together.
    for ((i = 1; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        if ((glue)); then
            words[-1]+=$w
            glue=0
        elif [[ $w == "=" && ${#words[@]} -gt 0 && ${words[-1]} == -* && ${words[-1]} != *=* ]]; then
            words[-1]+="="
            glue=1
        else
            words+=("$w")
        fi
    done
    ((COMP_CWORD >= ${#COMP_WORDS[@]})) && words+=("")
    ((${#words[@]} == 0)) && words+=("")

    local cur=${words[-1]} value=${words[-1]}
    [[ $cur == -*=* ]] && value=${cur#*=}

    local out
    out=$("${COMP_WORDS[0]}" @REQUEST@ "${words[@]}" 2>/dev/null) || return 0
    mapfile -t lines <<<"$out"
    local directive=${lines[-1]}
    unset 'lines[-1]'
    COMPREPLY=()

    if [[ $directive == :files ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$value")
        return 0
    fi
    [[ $directive == :* ]] || return 0

    local line width=0 described=0
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        cands+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            descs+=("${line#*$'\t'}")
            described=1
        else
            descs+=("")
        fi
        ((${#cands[-1]} > width)) && width=${#cands[-1]}
    done
    # Descriptions only in the list bash shows on a second TAB.
    if ((${#cands[@]} > 1)) && ((described)) && [[ ${COMP_TYPE:-} == 63 ]]; then
        for ((i = 0; i < ${#cands[@]}; i++)); do
            COMPREPLY+=("$(printf '%-*s  (%s)' "$width" "${cands[i]}" "${descs[i]}")")
        done
    else
        COMPREPLY=("${cands[@]}")
    fi
    return 0
}

complete -F __chanvet_complete chanvet
)BASH";

// The word list is cut at CURRENT, so the last argument is the word under the cursor. Colons in a
// candidate are escaped because _describe splits word from description at the first plain one. For
// "--name=val", compset moves everything up to "=" out of the match, as the program answers with
// bare values. The test at the end lets the same text work as an autoloaded function and when
// sourced.
constexpr const char* kZsh = R"ZSH(#compdef chanvet
# zsh completion for chanvet
#
# The candidates come from the program itself: chanvet @REQUEST@ WORDS...

_chanvet() {
    local -a args lines cands
    local out directive line word desc
    args=("${(@)words[2,CURRENT]}")
    out=$("${words[1]}" @REQUEST@ "${(@)args}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[-1]}
    lines=("${(@)lines[1,-2]}")
    if [[ $directive == :files ]]; then
        compset -P '*='
        _files
        return
    fi
    for line in "${(@)lines}"; do
        [[ -n $line ]] || continue
        word=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        word=${word//:/\\:}
        if [[ -n $desc ]]; then cands+=("$word:$desc"); else cands+=("$word"); fi
    done
    [[ $PREFIX == -*=* ]] && compset -P '*='
    (( ${#cands} )) && _describe -t candidates 'chanvet' cands
}

if [[ $funcstack[1] == _chanvet ]]; then
    _chanvet "$@"
else
    compdef _chanvet chanvet
fi
)ZSH";

// Fish replaces the whole token, so the "--name=" part is cut off before file completion and put
// back in front of each candidate, file or not.
constexpr const char* kFish = R"FISH(# fish completion for chanvet
#
# The candidates come from the program itself: chanvet @REQUEST@ WORDS...

function __chanvet_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] @REQUEST@ $tokens[2..-1] "$current" 2>/dev/null)
    or return
    test (count $out) -gt 0; or return
    set -l directive $out[-1]
    set -e out[-1]
    set -l prefix (string match -r -- '^-[^=]*=' "$current")
    if test "$directive" = ":files"
        set -l value (string replace -r -- '^-[^=]*=' '' "$current")
        for p in (__fish_complete_path "$value")
            echo "$prefix$p"
        end
        return
    end
    for line in $out
        test -n "$line"; and echo "$prefix$line"
    end
end

complete -c chanvet -f -a '(__chanvet_complete)'
)FISH";

// Command elements starting at or after the cursor are dropped, and an empty word is added when
// nothing has been typed yet, so the last word sent is the one to complete. The "--name=" prefix
// is put back because the whole word is replaced. A candidate without a description serves as its
// own tooltip, since CompletionResult accepts no empty one.
constexpr const char* kPowershell = R"PS(# powershell completion for chanvet
#
# The candidates come from the program itself: chanvet @REQUEST@ WORDS...

Register-ArgumentCompleter -Native -CommandName 'chanvet' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)
    $words = @()
    foreach ($e in $CommandAst.CommandElements) {
        if ($e.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $e.Extent.Text
    }
    $program = $words[0]
    $words = @($words | Select-Object -Skip 1)
    if ($WordToComplete -eq '') { $words += '' }
    if ($PSVersionTable.PSVersion -lt [version]'7.3') {
        # older versions drop empty arguments of native commands
        $words = @($words | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }
    $out = @(& $program @REQUEST@ @words 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = $out[-1]
    if ($directive -eq ':files') { return }
    $lines = @()
    if ($out.Count -gt 1) { $lines = $out[0..($out.Count - 2)] }
    $prefix = ''
    if ($WordToComplete -match '^(-[^=]*=)') { $prefix = $Matches[1] }
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $word = $prefix + $parts[0]
        $desc = $parts[0]
        if ($parts.Count -gt 1) { $desc = $parts[1] }
        [System.Management.Automation.CompletionResult]::new($word, $word, 'ParameterValue', $desc)
    }
}
)PS";

// One supported shell: its name as typed, the script template with @REQUEST@ still in it, and the
// instructions that end the help of its subcommand.
struct Shell {
  const char* name;
  const char* script;
  const char* howto;
};

// A row here is enough to add a shell: CompletionScript finds it by name, and
// AddCompletionCommands makes a subcommand from it.
constexpr Shell kShells[] = {
    {"bash", kBash,
     "To load completions in the current shell session:\n\n"
     "\tsource <(chanvet completion bash)\n\n"
     "To load them in every new session (needs the bash-completion package):\n\n"
     "\tchanvet completion bash > ~/.local/share/bash-completion/completions/chanvet\n"},
    {"zsh", kZsh,
     "To load completions in the current shell session:\n\n"
     "\tsource <(chanvet completion zsh)\n\n"
     "To load them in every new session, put the script into a directory of $fpath:\n\n"
     "\tchanvet completion zsh > \"${fpath[1]}/_chanvet\"\n"},
    {"fish", kFish,
     "To load completions in the current shell session:\n\n"
     "\tchanvet completion fish | source\n\n"
     "To load them in every new session:\n\n"
     "\tchanvet completion fish > ~/.config/fish/completions/chanvet.fish\n"},
    {"powershell", kPowershell,
     "To load completions in the current shell session:\n\n"
     "\tchanvet completion powershell | Out-String | Invoke-Expression\n\n"
     "To load them in every new session, add the line above to your PowerShell profile.\n"},
};

void addCandidate(std::string& out, std::string_view word, std::string_view desc, bool withDesc) {
  out.append(word);
  // The scripts split a line at its first tab, so a candidate without a description gets no tab at
  // all. Neither part may contain a newline, which would read as another candidate.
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
  if (word.starts_with("--") && word.find('=') == std::string_view::npos)
    o = cmd.FindOption(word.substr(2));
  else if (word.size() == 2 && word[0] == '-' && word[1] != '-')
    o = cmd.FindShort(word[1]);
  // A boolean option does not take the next word as its value, so it is never waiting. "--ini=x"
  // is not either, as its value is already in the word.
  return (o && !o->IsBool()) ? o : nullptr;
}

void listCommands(std::string& out, Command& cmd, std::string_view prefix, bool withDesc) {
  std::vector<const Command*> cs;
  for (const auto& c : cmd.Children())
    if (!c->Hidden && c->Name.starts_with(prefix)) cs.push_back(c.get());
  std::sort(cs.begin(), cs.end(),
            [](const Command* a, const Command* b) { return a->Name < b->Name; });
  for (const Command* c : cs) addCandidate(out, c->Name, c->Summary, withDesc);
}

}  // namespace

std::string CompletionScript(std::string_view shell, bool descriptions) {
  for (const Shell& s : kShells) {
    if (shell != s.name) continue;
    std::string text = s.script;
    const std::string token = "@REQUEST@";
    const std::string request = descriptions ? "__complete" : "__completeNoDesc";
    // The token occurs more than once in a script, in its heading comment and in the call. The
    // search resumes behind the inserted text, so replaced parts are not scanned again.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + request.size()))
      text.replace(at, token.size(), request);
    return text;
  }
  return {};
}

std::string CompletionCandidates(Command& root, const std::vector<std::string>& words,
                                 bool withDesc) {
  // The cases below are tried in order, and the first that fits ends the call: a value for an
  // option, then an option name, then a command name. Each path closes the output with exactly one
  // directive line.
  std::string out;
  std::string toComplete = words.empty() ? std::string() : words.back();
  // All words but the one being typed. The check for an empty list is needed because end() - 1
  // would be invalid there; such a request is treated like an empty word.
  std::vector<std::string> typed(words.begin(), words.empty() ? words.end() : words.end() - 1);

  Found f = FindCommand(root, typed);
  Command& cmd = *f.Cmd;

  // Which words are options (and their values), which are positional.
  std::vector<std::string> positional;
  // Options already on the line, held by address so that "-i" and "--ini" count as the same one.
  std::vector<const Option*> given;
  bool afterDashes = false;
  for (std::size_t i = 0, p = 0; i < typed.size(); ++i) {
    // Words that led FindCommand to the command are neither options nor positional. The walk with
    // p relies on PathIndexes being in ascending order.
    if (p < f.PathIndexes.size() && f.PathIndexes[p] == i) {
      ++p;
      continue;
    }
    const std::string& a = typed[i];
    // A lone "-" and an empty word count as positional, as does everything after "--". The test
    // for empty must come before a[0] is looked at.
    if (afterDashes || a == "-" || a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      afterDashes = true;
      continue;
    }
    if (a.starts_with("--")) {
      // Cuts the name out of "--name=value": in "--ini=path" the "=" is at 5, so 3 characters from
      // position 2 give "ini". Without "=" the rest of the word is taken.
      std::string name =
          a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
      if (Option* o = cmd.FindOption(name)) given.push_back(o);
    } else {
      // Letters can be bundled. If v is boolean and i takes a value, "-vipath" gives v and i, and
      // the loop stops there because "path" is the value of i, not more letters. An unknown letter
      // stops it too.
      for (std::size_t k = 1; k < a.size(); ++k) {
        Option* o = cmd.FindShort(a[k]);
        if (!o) break;
        given.push_back(o);
        if (!o->IsBool()) break;
      }
    }
    // Skips the value of an option such as "--ini", so that it is not taken for a positional word
    // or, when it starts with "-", for an option. If the option is the last typed word there is
    // nothing to skip: its value is the word being completed.
    if (waitingForValue(cmd, a) && i + 1 < typed.size()) ++i;
  }

  // A value for the option just typed: "--ini <TAB>" or "--ini=<TAB>".
  Option* valueOf = nullptr;
  if (!typed.empty() && !afterDashes) valueOf = waitingForValue(cmd, typed.back());
  bool inlineValue = false;
  // An "=" in the current word means a value is being typed. "--ini=pa" has it at 5 and looks up
  // "ini"; the short form must have it at 2, as in "-i=pa". For other spellings or unknown names
  // valueOf stays null while inlineValue is set, so the answer is ":none" rather than a list of
  // option names.
  if (!valueOf && toComplete.starts_with("-") && !afterDashes) {
    std::size_t eq = toComplete.find('=');
    if (eq != std::string::npos) {
      inlineValue = true;
      if (toComplete.starts_with("--"))
        valueOf = cmd.FindOption(toComplete.substr(2, eq - 2));
      else if (eq == 2)
        valueOf = cmd.FindShort(toComplete[1]);
    }
  }
  if (valueOf || inlineValue) {
    // A boolean gets here just through the "=" form, since waitingForValue rejects booleans; an
    // "=" is therefore present in toComplete. "--name=t" gives the prefix "t" and the candidate
    // "true", without the part before "=", which is left to the scripts.
    if (valueOf && valueOf->IsBool()) {
      std::string prefix = toComplete.substr(toComplete.find('=') + 1);
      for (const char* v : {"false", "true"})
        if (std::string_view(v).starts_with(prefix)) addCandidate(out, v, "", false);
      out += ":none\n";
      return out;
    }
    out += (valueOf && valueOf->Hint == ValueHint::File) ? ":files\n" : ":none\n";
    return out;
  }

  if (toComplete.starts_with("-") && !afterDashes) {
    std::vector<Option*> opts = cmd.LocalOptions();
    for (Option* o : cmd.InheritedOptions()) opts.push_back(o);
    // Both lists come sorted, but joined they are not, so they are sorted again to mix own and
    // inherited options by name.
    std::sort(opts.begin(), opts.end(), [](Option* a, Option* b) { return a->Name < b->Name; });
    // A single "-" offers both forms, for example "--verbose" and "-v"; after "--" just the long
    // ones can match.
    bool shorts = !toComplete.starts_with("--");
    for (Option* o : opts) {
      // An option already given is not offered again in either form, except a list option, which
      // may be repeated to add values.
      if (!o->IsList() && std::find(given.begin(), given.end(), o) != given.end()) continue;
      std::string longForm = "--" + o->Name;
      if (longForm.starts_with(toComplete)) addCandidate(out, longForm, o->Usage, withDesc);
      if (shorts && o->Short) {
        std::string shortForm = std::string("-") + o->Short;
        if (shortForm.starts_with(toComplete)) addCandidate(out, shortForm, o->Usage, withDesc);
      }
    }
    out += ":none\n";
    return out;
  }

  // The parent is checked as well, so a command named "help" deeper in the tree would be completed
  // like any other.
  if (cmd.Name == "help" && cmd.Parent() == &root) {
    // "help [command]": the commands below the ones already named.
    Command* target = &root;
    for (const auto& w : positional) {
      // Follows the named commands down from the root: "help completion " lists the shells. One
      // unknown name ends the walk, and nothing is offered.
      target = target->Child(w);
      if (!target) break;
    }
    if (target) listCommands(out, *target, toComplete, withDesc);
  } else if (positional.empty()) {
    // Subcommands are offered while no positional word has been typed; after one, no candidates
    // are given, just the directive.
    listCommands(out, cmd, toComplete, withDesc);
  }
  out += ":none\n";
  return out;
}

void AddCompletionCommands(Command& root) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script of chanvet for the specified shell.\n"
      "See each sub-command's help for how to use the generated script.");
  // Each shell gets a subcommand of its own, with its instructions as the end of the help text.
  for (const Shell& s : kShells) {
    std::string name = s.name;
    auto c = std::make_unique<Command>(
        name, "Generate the autocompletion script for " + name,
        "Generate the autocompletion script for " + name + ".\n\n" + s.howto);
    // AddBool keeps a plain pointer to the flag, so the flag has to outlive this function. The
    // copy of the shared pointer held by Action keeps it alive; replacing Action would leave the
    // option pointing at freed memory.
    auto noDesc = std::make_shared<bool>(false);
    c->AddBool("no-descriptions", 0, "disable completion descriptions", noDesc.get(), false);
    // The flag is read when the action runs, after parsing has set it; copying its value here
    // would fix it at false. The exit status is 1 when the script could not be written in full.
    c->Action = [name, noDesc](Command& self, const std::vector<std::string>&) {
      return Emit(self.Out(), CompletionScript(name, !*noDesc)) ? 0 : 1;
    };
    completion->Add(std::move(c));
  }
  root.Add(std::move(completion));

  for (bool descriptions : {true, false}) {
    auto req = std::make_unique<Command>(descriptions ? "__complete" : "__completeNoDesc",
                                         "Request shell completion candidates");
    req->Hidden = true;
    // The words belong to the command line being completed. Parsed as options of this command, a
    // word such as "--help" would not reach the action.
    req->RawArgs = true;
    req->Action = [descriptions](Command& self, const std::vector<std::string>& words) {
      // Starts from the root at the time of the call, so commands added to the tree after this
      // function ran are completed too.
      return Emit(self.Out(), CompletionCandidates(self.Root(), words, descriptions)) ? 0 : 1;
    };
    root.Add(std::move(req));
  }
}

}  // namespace chanvet::cmd
