#include "cmd/check.hpp"

#include <chrono>
#include <cinttypes>
#include <string>
#include <thread>

#include "checker/probe_plan.hpp"
#include "cmd/exit_status.hpp"
#include "logger/logger.hpp"
#include "logger/output.hpp"
#include "report/json_report.hpp"
#include "utils/size_limits.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewCheckCommand(app::Arguments& args, ActionFn action) {
  auto c = std::make_unique<Command>("check", "Check playlists");
  c->AddString("tags", 't', "path to a local tagfile", &args.TagsPath, "./channels.json",
               ValueHint::File);
  c->AddString("ini", 'i', "path to a local ini-file", &args.IniPath, "./playlists.ini",
               ValueHint::File);
  c->AddUint("random", 'r', "take this count of random playlists to check from ini-file",
             &args.RandomCount, 0);
  c->AddUint("repeat", 0, "repeat same check X times", &args.RepeatCount, 1);
  c->AddUint("every", 0, "wait N seconds after every check", &args.RepeatEverySec, 5);
  c->AddUint("max-playlist-size", 0, "largest playlist to read or download, in bytes",
             &args.MaxPlaylistSize, utils::kDefaultMaxPlaylistSize);
  c->AddBool("json", 'j', "print results in JSON format in the end", &args.NeedJson, false);
  c->AddBool("quiet", 'q', "suppress logs (does not affect on -j)", &args.NeedQuiet, false);
  c->AddStringList("file", 'f', "path to a local playlist file (m3u/m3u8)", ValueHint::File);
  c->AddStringList("url", 'u', "URL to a remote playlist (http/https)");
  c->AddStringList("code", 'c', "code of playlist from ini-file");
  c->AddUint("parallel", 0,
             "probe at most N channels at once (0: as many as the count, up to 3000)",
             &args.Parallel, 0);
  c->AddUint("per-host", 0, "probe at most N channels at once on one host and port (0: no limit)",
             &args.PerHost, 0);
  c->AddUint("parallel-playlists", 0,
             "probe the channels of up to N playlists of a pass at once (0: all of them)",
             &args.ParallelPlaylists, 1);
  c->AddUint("timeout", 0,
             "time limit of each probe in seconds (0: 8 down to 1 as the channel count grows)",
             &args.TimeoutSec, 0);
  c->LastOption().Max = checker::detail::kMaxTimeoutSec;
  c->AddUint("retries", 0,
             "probe a channel again up to N times after a time-out, a reset connection or a "
             "429, 502, 503 or 504 answer",
             &args.Retries, 0);
  c->AddString("user-agent", 0, "User-Agent header of the probes (empty: the built-in one)",
               &args.UserAgent, "");
  c->AddBool(
      "entry-headers", 0,
      "send the headers each entry asks for (#EXTVLCOPT, #KODIPROP, #EXTHTTP, URL|Name=value)",
      &args.EntryHeaders, false);
  c->AddBool("deep", 0,
             "check that each stream plays: an HLS variant and segment, a DASH init segment, else "
             "media bytes",
             &args.Deep, false);
  c->AddBool("insecure", 'k',
             "accept TLS certificates that fail verification (the result files mark the "
             "entries)",
             &args.Insecure, false);
  c->AddStringList("exclude", 0,
                   "do not probe the channels whose URL matches this RE2 pattern (repeatable); "
                   "they stay in online.m3u, skipped as excluded");
  c->LastOption().Whole = true;
  c->LastOption().NonEmpty = true;
  c->LastOption().Word = "regex";

  // Opt-in: the result files, the statuses that gate, the progress line.
  const std::string results = "Result Options";
  c->AddString("output-dir", 'o',
               "write online.m3u, failed.m3u, results.csv and summary.md here after each pass",
               &args.OutputDir, "", ValueHint::File);
  c->LastOption().Group = results;
  c->LastOption().NonEmpty = true;
  c->AddString("baseline", 0, "results.csv of an earlier run to compare with (needs -o)",
               &args.BaselinePath, "", ValueHint::File);
  c->LastOption().Group = results;
  c->LastOption().NonEmpty = true;
  c->AddPercent("fail-under", 0,
                "exit with status 3 when less than this share of a pass's channels is online",
                &args.FailUnder);
  c->LastOption().Group = results;
  c->AddBool("strict", 0,
             "exit with status 2 when a named playlist cannot be read or nothing is checked",
             &args.Strict, false);
  c->LastOption().Group = results;
  c->AddBool("progress", 0, "show progress on standard error (default: on a terminal, without -q)",
             &args.Progress, false);
  c->LastOption().Group = results;
  c->Epilog = "A --file named \"-\" is standard input.\n\n" + ExitStatusHelp();
  c->Action = std::move(action);
  return c;
}

checker::CheckOptions CheckOptionsOf(const app::Arguments& args) {
  checker::CheckOptions o;
  o.Inputs.IniPath = args.IniPath;
  o.Inputs.TagsPath = args.TagsPath;
  o.Inputs.RandomCount = args.RandomCount;
  o.Inputs.MaxPlaylistSize = args.MaxPlaylistSize;
  o.Probe.Parallel = args.Parallel;
  o.Probe.PerHost = args.PerHost;
  o.Probe.ParallelPlaylists = args.ParallelPlaylists;
  o.Probe.TimeoutSec = args.TimeoutSec;
  o.Probe.Retries = args.Retries;
  o.Probe.UserAgent = args.UserAgent;
  o.Probe.EntryHeaders = args.EntryHeaders;
  o.Probe.Deep = args.Deep;
  o.Probe.Insecure = args.Insecure;
  o.Verbose = args.Verbose;
  return o;
}

// Whole seconds and the remainder are converted apart, as each fits a double exactly even where
// the full count of nanoseconds would not. 1500000000 gives 1 + 0.5 = 1.5.
double SecondsFromNanos(std::int64_t nanos) {
  constexpr std::int64_t kPerSecond = 1000000000;
  return static_cast<double>(nanos / kPerSecond) + static_cast<double>(nanos % kPerSecond) / 1e9;
}

// Returns at once for 0.
void SleepSeconds(std::uint64_t seconds) {
  // A day at a time: a count of nanoseconds of the whole pause could
  // overflow for huge --every values.
  constexpr std::uint64_t kStep = 86400;
  // A pause of 100000 seconds becomes one sleep of 86400 and one of 13600.
  while (seconds > 0) {
    std::uint64_t step = seconds < kStep ? seconds : kStep;
    std::this_thread::sleep_for(std::chrono::seconds(static_cast<std::int64_t>(step)));
    seconds -= step;
  }
}

checker::PassOutcome RunPasses(std::vector<playlist::Playlist>& lists, const app::Arguments& args,
                               const PassFn& pass, const LoopHooks& hooks) {
  auto now = [&]() -> std::int64_t {
    if (hooks.monotonicNanos) return hooks.monotonicNanos();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  FILE* reportTo = hooks.report ? hooks.report : stdout;

  std::int64_t currentIteration = 1;
  while (true) {
    if (args.RepeatCount != 1)
      logger::Printf("@ New iteration current=%" PRId64 " count=%" PRIu64 "\n", currentIteration,
                     args.RepeatCount);

    std::int64_t start = now();
    const checker::PassResult done = pass(lists);
    if (done.Outcome == checker::PassOutcome::NothingToCheck) return done.Outcome;
    double elapsed = SecondsFromNanos(now() - start);

    logger::Printf("Done! count=%zu online=%" PRId64 " offline=%" PRId64 " elapsedTime=%.2fs\n",
                   lists.size(), done.Online, done.Offline, elapsed);

    bool reported = !args.NeedJson || report::WriteReport(reportTo, lists);
    // Output that cannot be written ends the run: the next passes would lose theirs too.
    if (!reported || logger::StdoutFailure() != 0) return checker::PassOutcome::Checked;

    if (args.RepeatCount != 0) {
      if (static_cast<std::uint64_t>(currentIteration) == args.RepeatCount)
        return checker::PassOutcome::Checked;
      ++currentIteration;
    }

    logger::Printf("Waiting for new iteration... seconds=%" PRIu64 "\n", args.RepeatEverySec);
    if (hooks.sleep)
      hooks.sleep(args.RepeatEverySec);
    else
      SleepSeconds(args.RepeatEverySec);
  }
}

}  // namespace chanvet::cmd
