// The exit statuses of the program, named, with the texts the help of check
// and the manual page show for them.
#pragma once

#include <cstdint>
#include <string>

#include "app/arguments.hpp"

namespace chanvet::cmd {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;   // a command-line error
inline constexpr int kExitStrict = 2;  // --strict: a named playlist unusable, or nothing to check
inline constexpr int kExitFailUnder = 3;  // --fail-under: too few channels online
inline constexpr int kExitResults = 4;    // a result file could not be written

struct ExitStatusText {
  int Code;
  const char* Brief;  // one line of check's help
  const char* Full;   // the manual page's paragraph
};

inline constexpr ExitStatusText kExitStatuses[] = {
    {kExitOk, "the passes ran, or there was nothing to check",
     "The passes ran (unreadable playlists and dead channels are results, not errors, unless "
     "--strict or --fail-under make them count), or there was nothing to check."},
    {kExitUsage, "a command-line error; nothing is checked",
     "A command-line error: an unknown command or option, a missing or invalid value, a "
     "--baseline file that cannot be read. The message (with the usage, for an option) goes to "
     "standard error and nothing is checked."},
    {kExitStrict, "--strict: a named playlist could not be read, or nothing to check",
     "With --strict: a playlist named with --file, --url or --code could not be read (in any "
     "pass), or there was nothing to check: no playlist, or a pass without a single channel. "
     "A named file or code that cannot be used ends the run before anything is probed, "
     "without the fallback to the whole registry. The warnings that say why also go to "
     "standard error, --quiet or not."},
    {kExitFailUnder, "--fail-under: a pass had too few channels online",
     "With --fail-under: in some pass the online share of the probed channels (as the report "
     "counts them, a repeated URL once, as summary.md shows it) was below the percentage; a "
     "line on standard error names both, --quiet or not. A pass without channels has no "
     "share; --strict catches it."},
    {kExitResults, "a result file (--output-dir) could not be written",
     "A result file of --output-dir could not be written; the error goes to standard error, the "
     "other files are still written and the previous version of the failed one is left as it "
     "was. When the folder cannot be made at the start, nothing is checked."},
};

inline constexpr const char* kExitPrecedence = "When several apply, 4 wins over 2 and 2 over 3.";

// What the passes of a run found, as far as its exit status asks.
struct RunSummary {
  // named playlists that could not be used, by the selection and every pass
  std::int64_t Unusable = 0;
  bool ResultsFailed = false;   // a result file of some pass could not be written
  bool NothingChecked = false;  // no playlist, or a pass without a single channel
  bool ShareTooLow = false;     // a pass's online share was below --fail-under
};

// Whether `online` of `probed` channels is less than `percent` of them
// (--fail-under; 0 is off). No channels have no share.
bool ShareBelow(std::int64_t online, std::int64_t probed, double percent);

// The status of a run that went through its passes, as kExitPrecedence
// orders them.
int ExitStatusOf(const RunSummary& run, const app::Arguments& args);

// The "Exit Status:" part of check's help.
inline std::string ExitStatusHelp() {
  std::string out = "Exit Status:\n";
  for (const auto& s : kExitStatuses) out += "  " + std::to_string(s.Code) + "   " + s.Brief + "\n";
  out += "  " + std::string(kExitPrecedence) + "\n";
  return out;
}

}  // namespace chanvet::cmd
