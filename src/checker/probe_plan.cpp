#include "checker/probe_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

#include "checker/prober.hpp"
#include "http/open_files.hpp"
#include "logger/logger.hpp"

namespace chanvet::checker::detail {

http::ProbeSettings planProbes(const ProbeOptions& args, std::size_t count, bool entryHeaders,
                               http::ProbeHandler& urls) {
  const auto n = static_cast<std::int64_t>(count);
  Parameters p = computeParameters(n);
  if (args.Parallel > 0) {
    p.routines = static_cast<std::int64_t>(
        std::min<std::uint64_t>(args.Parallel, std::max<std::size_t>(count, 1)));
  }
  if (args.TimeoutSec > 0) {
    p.timeout = std::chrono::seconds(std::min(args.TimeoutSec, kMaxTimeoutSec));
  }
  logParameters(n, p);

  http::ProbeSettings s;
  s.Routines = static_cast<std::size_t>(p.routines);
  s.Timeout = std::chrono::duration_cast<std::chrono::milliseconds>(p.timeout);
  s.UserAgent = args.UserAgent;
  s.EntryHeaders = entryHeaders;
  s.FollowUps = args.Deep;
  s.PerHost = static_cast<std::size_t>(
      std::min<std::uint64_t>(args.PerHost, std::numeric_limits<std::size_t>::max()));
  s.Retries = static_cast<unsigned>(
      std::min<std::uint64_t>(args.Retries, std::numeric_limits<unsigned>::max()));

  const http::OpenFilesFit fit = http::FitProbesToOpenFiles(s.Routines, count, [&](std::size_t i) {
    std::string_view url = urls.Url(i);
    if (entryHeaders) url = url.substr(0, urls.Extras(i).UrlLength);
    return url;
  });
  if (fit.Lowered) {
    logger::Printf("Warning: open files limit %llu allows %zu probes at once, not %zu\n",
                   static_cast<unsigned long long>(fit.Limit), fit.Probes, s.Routines);
    s.Routines = fit.Probes;
    s.BoundConnections = true;
  }
  return s;
}

}  // namespace chanvet::checker::detail
