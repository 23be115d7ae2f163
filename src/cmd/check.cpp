#include "cmd/check.hpp"

#include <chrono>
#include <cinttypes>
#include <string>
#include <thread>

#include "cmd/emit.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"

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
  c->AddBool("json", 'j', "print results in JSON format in the end", &args.NeedJson, false);
  c->AddBool("quiet", 'q', "suppress logs (does not affect on -j)", &args.NeedQuiet, false);
  c->AddStringList("file", 'f', "path to a local playlist file (m3u/m3u8)", ValueHint::File);
  c->AddStringList("url", 'u', "URL to a remote playlist (http/https)");
  c->AddStringList("code", 'c', "code of playlist from ini-file");
  c->Action = std::move(action);
  return c;
}

double SecondsFromNanos(std::int64_t nanos) {
  constexpr std::int64_t kPerSecond = 1000000000;
  return static_cast<double>(nanos / kPerSecond) +
         static_cast<double>(nanos % kPerSecond) / 1e9;
}

void SleepSeconds(std::uint64_t seconds) {
  // A day at a time: a count of nanoseconds of the whole pause could
  // overflow for huge --every values.
  constexpr std::uint64_t kStep = 86400;
  while (seconds > 0) {
    std::uint64_t step = seconds < kStep ? seconds : kStep;
    std::this_thread::sleep_for(std::chrono::seconds(static_cast<std::int64_t>(step)));
    seconds -= step;
  }
}

void WriteReport(FILE* out, const std::vector<playlist::Playlist>& lists) {
  std::string text;
  try {
    text = playlist::ToJson(lists);
    text.push_back('\n');
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("writing the JSON report");
  }
  Emit(out, text);
}

checker::PassOutcome RunPasses(std::vector<playlist::Playlist>& lists,
                               const app::Arguments& args, const PassFn& pass,
                               const LoopHooks& hooks) {
  auto now = [&]() -> std::int64_t {
    if (hooks.monotonicNanos) return hooks.monotonicNanos();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  FILE* report = hooks.report ? hooks.report : stdout;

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

    if (args.NeedJson) WriteReport(report, lists);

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
