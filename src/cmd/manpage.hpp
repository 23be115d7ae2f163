// The chanvet(1) manual page, written in man(7) markup from the command tree
// itself: every command's description and every option's text come from the
// same declarations that print --help; the page adds the sections help does
// not have (files, environment, exit status, examples).
#pragma once

#include <string>
#include <string_view>

#include "cmd/command.hpp"

namespace chanvet::cmd {

struct ManPageInfo {
  std::string Version;  // "1.1.2"
  std::string Date;     // "2026-12-20", shown in the page's footer
};

// The whole page for the tree under `root` (the program's root command).
std::string ManPage(Command& root, const ManPageInfo& info);

// `text` as man(7) body text: backslashes and minus signs escaped, a leading
// dot or quote defused, blank lines as paragraph breaks and lines starting
// with a tab as an indented literal block.
std::string RoffText(std::string_view text);

}  // namespace chanvet::cmd
