// The `check` command: its options and the run loop of its passes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "checker/driver.hpp"
#include "checker/options.hpp"
#include "cmd/command.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::cmd {

// The command with its options; their defaults are written into `args`
// here. The lists --file, --url and --code stay on the command
// (Command::StringList("file") and so on).
std::unique_ptr<Command> NewCheckCommand(app::Arguments& args, ActionFn action);

// What the checker is asked to do, from the options of the command line.
checker::CheckOptions CheckOptionsOf(const app::Arguments& args);

// One pass over the list: the playlists read, those unreadable, and whether
// there was anything to check at all.
using PassFn = std::function<checker::PassResult(std::vector<playlist::Playlist>&)>;

struct LoopHooks {
  FILE* report = stdout;                         // where the JSON report goes
  std::function<std::int64_t()> monotonicNanos;  // default: steady clock
  std::function<void(std::uint64_t)> sleep;      // default: SleepSeconds
};

// Runs the passes over `lists` as --repeat, --every and --json ask: the
// "@ New iteration" line, the pass, the "Done!" summary, the report, the
// "Waiting" line and the pause. A pass with nothing to check ends the run
// right after it, with no summary and no report, and gives NothingToCheck;
// so does a pass whose report or log lines could not be written (it is the
// last one); otherwise Checked after the last pass. With RepeatCount 0,
// something to check and a writable output it never returns.
checker::PassOutcome RunPasses(std::vector<playlist::Playlist>& lists, const app::Arguments& args,
                               const PassFn& pass, const LoopHooks& hooks = {});

// Blocks for `seconds`; any 64-bit count works (slept in bounded steps, so
// nothing overflows).
void SleepSeconds(std::uint64_t seconds);

// Whole seconds plus the remaining nanoseconds as a fraction.
double SecondsFromNanos(std::int64_t nanos);

}  // namespace chanvet::cmd
