// The channel prober: every channel of one playlist probed, classified,
// tagged and counted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/progress.hpp"
#include "checker/run_context.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker {

// Probes every channel of `pls` with the rules in run.Tags and returns the
// playlist with each channel's result, OnlineCount, OfflineCount and
// CheckedAt set. run.Options.Verbose adds the per-channel lines.
//
// With `headers` (from the parse of `pls`), what each channel's entry asks
// for is sent; null sends what the plain check sends. With `facts`, what the
// report does not keep of each probe is written there too, one record per
// channel, by the channel's position (resized to the channel count).
// run.Progress shows the progress line meanwhile, naming the playlist by
// `place` in a pass of several.
//
// When run.Stop is set during the probes, those not ended yet end at once and
// their channels are left as they were, counted neither online nor offline;
// their facts say Reason::Interrupted, and their number goes to `notChecked`
// (0 for a playlist checked whole). With --deep, the checks that memory ran
// out for here are made again at the end, fewer at a time; those that fail so
// again are left the same way, with Reason::NoMemory, counted in `notChecked`
// too, and a warning on standard error says so (once per run).
playlist::Playlist CheckChannels(const PassContext& run, playlist::Playlist pls,
                                 const playlist::EntryHeaders* headers = nullptr,
                                 std::vector<ProbeFact>* facts = nullptr,
                                 std::size_t* notChecked = nullptr, ProgressPlace place = {});

namespace detail {

// The summary message logged after a check, e.g. "Checked successfully!
// online=1 onlinePercent=33.33% offline=2 offlinePercent=66.67%
// elapsedTime=0.50s". The percentages are computed in single precision.
std::string summaryLine(std::int64_t online, std::int64_t offline, std::int64_t count,
                        double elapsedSeconds);

// Whether a body of an answer with status 400 or more still looks like a
// stream or a stream manifest.
bool isContentCorrect(std::string_view body);

}  // namespace detail
}  // namespace chanvet::checker
