// Execute: the real tree with the real check action.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "checker/driver.hpp"
#include "checker/exclude.hpp"
#include "checker/run_context.hpp"
#include "checker/selection.hpp"
#include "cmd/check.hpp"
#include "cmd/emit.hpp"
#include "cmd/execute.hpp"
#include "cmd/exit_status.hpp"
#include "cmd/help.hpp"
#include "cmd/parse.hpp"
#include "cmd/root.hpp"
#include "cmd/version_line.hpp"
#include "http/probe/open_files.hpp"
#include "logger/logger.hpp"
#include "logger/output.hpp"
#include "playlist/playlist.hpp"
#include "report/gates.hpp"
#include "report/result_files.hpp"
#include "report/run_manifest.hpp"
#include "utils/stop_signal.hpp"

namespace chanvet::cmd {
namespace {

// On by default only where someone watches: a terminal, and no --quiet.
checker::ProgressStyle progressStyle(Command& self, const app::Arguments& args) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const Option* given = self.FindOption("progress");
  if (given && given->Changed) {
    if (!args.Progress) return checker::ProgressStyle::Off;
    return terminal ? checker::ProgressStyle::Live : checker::ProgressStyle::Plain;
  }
  return terminal && !args.NeedQuiet ? checker::ProgressStyle::Live : checker::ProgressStyle::Off;
}

// The playlists of a finished run, left allocated for the process's exit to
// drop: freeing a large run's records one by one is the longest thing left
// to do when it ends (8-13 ms for 100,000 parsed channels, 110-140 ms for a
// million, measured with bench_parse). Reachable from here, so leak checkers
// do not count them. A later run in the same process frees the earlier
// one's first.
std::vector<playlist::Playlist>* gFinishedLists = nullptr;

class KeepUntilExit {
 public:
  explicit KeepUntilExit(std::vector<playlist::Playlist>& lists) : lists_(lists) {}
  KeepUntilExit(const KeepUntilExit&) = delete;
  KeepUntilExit& operator=(const KeepUntilExit&) = delete;
  ~KeepUntilExit() {
    // Ending on an exception (out of memory above all), the memory goes back
    // now: what handles it may need some.
    if (std::uncaught_exceptions() > 0) return;
    delete gFinishedLists;
    // Without room for the vector itself, the lists are freed as usual.
    gFinishedLists = new (std::nothrow) std::vector<playlist::Playlist>(std::move(lists_));
  }

 private:
  std::vector<playlist::Playlist>& lists_;
};

// The words of the command line, for the manifest of the result folder.
std::vector<std::string> gCommandLine;

// The version alone: "1.2.0" of "chanvet v1.2.0\n".
std::string versionNumber() {
  std::string_view v = kVersionLine;
  if (const std::size_t at = v.find(" v"); at != std::string_view::npos) v.remove_prefix(at + 2);
  while (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  return std::string(v);
}

int runCheck(Command& self, const std::vector<std::string>& /*positional: ignored*/) {
  const app::Arguments& args = app::Args;
  const report::WallTime startedAt = std::chrono::system_clock::now();

  // A pattern that does not compile is a mistake on the command line.
  auto [excludes, badPattern] = checker::UrlExcludes::Compile(self.StringList("exclude"));
  if (badPattern) {
    Emit(self.Err(), "Error: " + badPattern->Message + "\n" + UsageText(self));
    return kExitUsage;
  }

  // What the result files need is settled before anything is checked, so a
  // mistake costs no pass.
  if (!args.BaselinePath.empty() && args.OutputDir.empty()) {
    Emit(self.Err(), "Error: --baseline needs --output-dir\n" + UsageText(self));
    return kExitUsage;
  }
  std::optional<report::Baseline> baseline;
  if (!args.BaselinePath.empty()) {
    auto [loaded, err] = report::Baseline::Load(args.BaselinePath);
    if (err) {
      Emit(self.Err(), "Error: --baseline: " + err->Message + "\n");
      return kExitUsage;
    }
    baseline = std::move(loaded);
    if (baseline->Deep() != args.Deep) {
      // The two checks judge a first answer alike; what one side's deep
      // check failed after it, the other side never looked at.
      Emit(self.Err(),
           "Warning: --baseline " + args.BaselinePath +
               (args.Deep ? " was written without --deep" : " was written with --deep") +
               ": entries that only the deep check failed are not compared\n");
    }
  }
  report::ResultFiles files{args.OutputDir, baseline ? &*baseline : nullptr};
  RunSummary summary;
  // run.json: written before anything is read, so that a run that is
  // stopped says it is not complete, then after each pass.
  report::RunManifest manifest;
  bool manifestEnded = false;
  std::uint64_t passes = 0;
  auto writeManifest = [&] {
    if (!report::WriteManifest(files.Dir, manifest, stderr)) summary.ResultsFailed = true;
  };
  auto endManifest = [&](bool complete) {
    manifest.Ended = true;
    manifest.EndedAt = std::chrono::system_clock::now();
    manifest.Complete = complete && !summary.ResultsFailed;
    manifestEnded = true;
    writeManifest();
  };
  if (!args.OutputDir.empty()) {
    if (MaybeError err = report::MakeResultDir(args.OutputDir)) {
      Emit(self.Err(), "Error: cannot write the result files: " + err->Message + "\n");
      return kExitResults;
    }
    // Past a file size limit a write fails with EFBIG, which is reported,
    // instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGINT and SIGTERM stop the run instead of ending it where it stands:
    // what was checked is written, then the run ends by the signal.
    utils::CatchStopSignals();
    if (!report::TidyResultDir(files, stderr)) summary.ResultsFailed = true;
    manifest.Version = versionNumber();
    manifest.CommandLine = gCommandLine;
    manifest.StartedAt = startedAt;
    writeManifest();
  }

  http::RaiseOpenFilesLimit();
  app::Init();
  const auto& fileNames = self.StringList("file");
  const auto& urls = self.StringList("url");
  const auto& codes = self.StringList("code");

  checker::CheckOptions options = CheckOptionsOf(args);
  if (!excludes->Empty()) options.Probe.Exclude = std::move(excludes);
  checker::RunContext run{options, app::Config.Cache, app::Cache.get(), app::Claims.get()};
  run.Progress = progressStyle(self, args);
  run.EchoWarnings = args.Strict;
  run.Strict = args.Strict;
  run.Named = !fileNames.empty() || !urls.empty() || !codes.empty();
  run.KeepRecord = !args.OutputDir.empty();
  run.Repeats = args.RepeatCount != 1;
  if (run.KeepRecord) run.Stop = &utils::StopRequest();
  // A stop between passes (or before the first): the files of the passes
  // written stand, run.json says the run did not end, and the run ends by
  // the signal.
  auto endIfStopped = [&] {
    if (!utils::StopAsked(run.Stop)) return;
    if (!manifestEnded) endManifest(false);
    utils::EndByStopSignal();
  };

  // A playlist typed at a terminal: without a word the run would seem to hang.
  if (::isatty(STDIN_FILENO) == 1 &&
      std::find(fileNames.begin(), fileNames.end(), "-") != fileNames.end())
    Emit(self.Err(),
         "Reading a playlist from standard input (the terminal); end it with Ctrl-D on a line of "
         "its own\n");
  checker::ListsToCheck selected = checker::PrepareListsToCheck(run, fileNames, urls, codes);
  files.FilesNotRead = &selected.FilesNotRead;
  std::vector<playlist::Playlist>& lists = selected.Lists;
  const KeepUntilExit keep(lists);
  summary.Unusable = selected.Unusable;
  // --strict: a named playlist that cannot be used ends the run before
  // anything is probed (the selection took no fallback to the registry).
  if (args.Strict && selected.Unusable > 0) {
    const std::string stop = "--strict: " + std::to_string(selected.Unusable) +
                             (selected.Unusable == 1 ? " named playlist" : " named playlists") +
                             " cannot be used, nothing is checked\n";
    logger::Write(stop);
    Emit(self.Err(), stop);
    const report::Gates gates{args.FailUnder, {}, true, selected.Unusable, true};
    if (run.KeepRecord) {
      if (!report::WriteResults(files, checker::PassRecord{}, stderr, &gates))
        summary.ResultsFailed = true;
      endManifest(true);
    }
    endIfStopped();
    return ExitStatusOf(summary, args);
  }
  // The pause between passes, cut short by a stop.
  LoopHooks hooks;
  if (run.Stop != nullptr)
    hooks.sleep = [&](std::uint64_t seconds) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (std::chrono::steady_clock::now() < until) {
        endIfStopped();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(100)));
      }
      endIfStopped();
    };
  // A stop before the first pass (while the playlists were picked) is seen
  // by that pass: it checks nothing, and its files say so.
  // An empty list ends the run as a success, like the last pass does (unless
  // --strict says otherwise).
  const checker::PassOutcome outcome = RunPasses(
      lists, args,
      [&](std::vector<playlist::Playlist>& l) {
        report::RunManifest::Pass done;
        done.StartedAt = std::chrono::system_clock::now();
        checker::PassResult r = checker::CheckPlaylists(run, l);
        summary.Unusable += r.Unusable;
        const std::int64_t probed = r.ChannelsOnline + r.ChannelsOffline;
        const report::Gates gates{args.FailUnder, report::Share(r.ChannelsOnline, probed),
                                  args.Strict, summary.Unusable, probed == 0};
        // The result files of a pass come before its summary and report, an
        // empty list included; the record is not kept beyond them.
        if (run.KeepRecord) {
          done.FilesWritten = report::WriteResults(files, r.Record, stderr, &gates);
          if (!done.FilesWritten) summary.ResultsFailed = true;
          done.EndedAt = std::chrono::system_clock::now();
          done.Playlists = static_cast<std::int64_t>(l.size());
          done.Read = r.Online;
          done.ChannelsOnline = r.ChannelsOnline;
          done.ChannelsOffline = r.ChannelsOffline;
          manifest.Passes.push_back(done);
          ++passes;
          const bool last =
              !r.Interrupted && (r.Outcome == checker::PassOutcome::NothingToCheck ||
                                 (args.RepeatCount != 0 && passes == args.RepeatCount));
          if (last)
            endManifest(true);
          else if (utils::StopAsked(run.Stop))
            endManifest(false);
          else
            writeManifest();
        }
        r.Record = {};
        // A stopped pass ends the run here, by the signal: no summary line
        // nor report of a pass cut short.
        endIfStopped();
        if (r.Outcome == checker::PassOutcome::Checked) {
          if (probed == 0) {
            summary.NothingChecked = true;
            if (args.Strict) Emit(self.Err(), "There are no channels to check\n");
          } else if (gates.Pass.Below(args.FailUnder)) {
            summary.ShareTooLow = true;
            Emit(self.Err(), report::FailUnderLine(args.FailUnder, gates.Pass));
          }
        }
        return r;
      },
      hooks);
  if (outcome == checker::PassOutcome::NothingToCheck) summary.NothingChecked = true;
  // a run cut short of its passes (output that could not be written)
  if (run.KeepRecord && !manifestEnded) endManifest(false);
  return ExitStatusOf(summary, args);
}

// Runs at exit, whichever way the process ends it (a return from main or
// exit() further down): output lost on standard output makes the run a
// failure, told on standard error.
void failOnLostOutput() {
  int err = logger::StdoutFailure();
  // everything is flushed as it is written; this is only a last look
  if (err == 0 && std::fflush(stdout) != 0) err = errno ? errno : EIO;
  if (err == 0) return;
  std::fprintf(stderr, "chanvet: cannot write to standard output: %s\n", std::strerror(err));
  // exit() must not be called again from an exit handler
  std::_Exit(1);
}

}  // namespace

int Execute(int argc, char** argv) {
  // Registered first, so it runs after the exit handlers registered during the run.
  std::atexit(failOnLostOutput);
  // Memory that runs out where a failure may not go on (a playlist, the tag
  // file or the registry fail by themselves) ends the run here, with no
  // allocation left to make.
  try {
    auto root = NewRootCommand(app::Args, runCheck);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    gCommandLine.assign(argv, argv + argc);
    return Run(*root, args, stdout, stderr);
  } catch (const OutOfMemory& e) {
    std::fprintf(stderr, "Error: out of memory %s\n", e.Doing);
  } catch (const std::bad_alloc&) {
    std::fputs("Error: out of memory\n", stderr);
  }
  return 1;
}

}  // namespace chanvet::cmd
