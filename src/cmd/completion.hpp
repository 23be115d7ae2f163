// Shell completion: the scripts for bash, zsh, fish and powershell, the
// candidates they ask chanvet for, and the commands that print both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/command.hpp"

namespace chanvet::cmd {

// The script for one of "bash", "zsh", "fish", "powershell"; empty for any
// other name.
std::string CompletionScript(std::string_view shell, bool descriptions);

// Candidates for the word being typed (the last of `words`; the words typed
// before it come first): one "word\tdescription" line each (no description
// when `descriptions` is false), then a directive line, ":files" when the
// shell should complete file names, ":none" otherwise.
std::string CompletionCandidates(Command& root, const std::vector<std::string>& words,
                                 bool descriptions);

// `completion bash|zsh|fish|powershell` and the hidden `__complete` and
// `__completeNoDesc` the scripts call.
void AddCompletionCommands(Command& root);

}  // namespace chanvet::cmd
