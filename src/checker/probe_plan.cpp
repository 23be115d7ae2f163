/*
 * Works out how many probes run at once and how long each may take, from the channel count and the
 * options. planProbes starts from the computed values, lets the options replace them, logs the
 * outcome and only then fits the number of probes to the open-files limit. The pool calls
 * computeParameters directly for its combined count, which logs nothing.
 */
#include "checker/probe_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "http/probe/open_files.hpp"
#include "logger/logger.hpp"

namespace chanvet::checker::detail {

Parameters computeParameters(std::int64_t count) {
  std::int64_t routines = count > 3000 ? 3000 : count;
  if (routines <= 0) routines = 1;

  std::int64_t digits = 1;
  for (std::int64_t v = count; v >= 10; v /= 10) ++digits;

  // More digits mean less time: 250 channels have 3 digits, ceil(4.5) is 5, so 5 seconds remain.
  // From 7 digits on the result is negative and is raised to 1.
  auto timeout = static_cast<std::int64_t>(10.0 - std::ceil(1.5 * static_cast<double>(digits)));
  if (timeout > 10) timeout = 10;
  if (timeout < 1) timeout = 1;
  return Parameters{std::chrono::seconds(timeout), routines};
}

void logParameters(std::int64_t count, const Parameters& p) {
  logger::Printf("Check parameters calculated count=%lld timeout=%.2fs routines=%lld\n",
                 static_cast<long long>(count), static_cast<double>(p.timeout.count()),
                 static_cast<long long>(p.routines));
}

Parameters calcParameters(std::int64_t count) {
  const Parameters p = computeParameters(count);
  logParameters(count, p);
  return p;
}

http::ProbeSettings planProbes(const ProbeOptions& args, std::size_t count, bool entryHeaders,
                               http::ProbeHandler& urls) {
  const auto n = static_cast<std::int64_t>(count);
  Parameters p = computeParameters(n);
  if (args.Parallel > 0) {
    // The 3000 cap does not apply here; the inner max keeps one routine when count is 0.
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
  s.Insecure = args.Insecure;
  // Clamped before the cast, since a larger value would wrap, possibly to 0.
  s.PerHost = static_cast<std::size_t>(
      std::min<std::uint64_t>(args.PerHost, std::numeric_limits<std::size_t>::max()));
  s.Retries = static_cast<unsigned>(
      std::min<std::uint64_t>(args.Retries, std::numeric_limits<unsigned>::max()));

  const http::OpenFilesFit fit = http::FitProbesToOpenFiles(s.Routines, count, [&](std::size_t i) {
    std::string_view url = urls.Url(i);
    if (entryHeaders) url = url.substr(0, urls.Extras(i).UrlLength);
    return url;
  });
  // The line logged above still shows the number before this cut.
  if (fit.Lowered) {
    logger::Printf("Warning: open files limit %llu allows %zu probes at once, not %zu\n",
                   static_cast<unsigned long long>(fit.Limit), fit.Probes, s.Routines);
    s.Routines = fit.Probes;
    s.BoundConnections = true;
  }
  return s;
}

}  // namespace chanvet::checker::detail
