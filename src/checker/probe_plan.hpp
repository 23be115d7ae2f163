// The settings of one playlist's probe run: the check's own parameters with
// the --parallel, --timeout, --per-host, --retries, --user-agent and
// --entry-headers options over them, fitted into the open-files limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "checker/options.hpp"
#include "http/probe/api.hpp"

namespace chanvet::checker::detail {

struct Parameters {
  std::chrono::seconds timeout;
  std::int64_t routines;
};
// The time limit per probe and the probes in flight for `count` channels;
// logs them.
Parameters calcParameters(std::int64_t count);
// The same without the log line, and the log line alone.
Parameters computeParameters(std::int64_t count);
void logParameters(std::int64_t count, const Parameters& p);

// Longest time limit --timeout sets, in seconds (a day).
inline constexpr std::uint64_t kMaxTimeoutSec = 86400;

// Logs "Check parameters calculated ..." with the time limit and the probes
// in flight the run uses, and a warning when the open-files limit holds fewer
// probes at once than that. `urls` gives the URL of each channel (and its
// extras, with `entryHeaders`).
http::ProbeSettings planProbes(const ProbeOptions& args, std::size_t count, bool entryHeaders,
                               http::ProbeHandler& urls);

}  // namespace chanvet::checker::detail
