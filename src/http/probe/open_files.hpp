// How many probes the open-files limit lets run at once.
//
// Each probe in flight holds a socket, and while its host name is being
// resolved also the resolver's pair of sockets; each event loop holds an
// epoll descriptor and a wake-up pair; the process keeps what it has open
// already and a few more for what it opens later (the cache connection, a
// log file). When the soft limit (raised to the hard one at start-up) cannot
// hold all that for the probes asked for, fewer run at once, so that no probe
// fails for want of a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace chanvet::http {

// Raises the soft limit of open files to the hard limit (thousands of probe
// sockets do not fit the usual 1024). Returns false when the limit could not
// be changed; the run goes on either way.
bool RaiseOpenFilesLimit();

struct OpenFilesFit {
  std::size_t Probes = 0;   // the probes that may be in flight at once
  std::uint64_t Limit = 0;  // the limit of open files, when it lowered Probes
  bool Lowered = false;     // Probes is below what was asked for
};

// Fits `wanted` probes in flight (for requests 0..count-1, request i sending
// `urlOf(i)`) into the open-files limit. The URLs are looked at only when the
// limit is close.
OpenFilesFit FitProbesToOpenFiles(std::size_t wanted, std::size_t count,
                                  const std::function<std::string_view(std::size_t)>& urlOf);

namespace detail {
// The arithmetic of FitProbesToOpenFiles: `limit` descriptors, `open` of them
// in use now, `loops` event loops, `perProbe` descriptors a probe holds.
std::size_t probesThatFit(std::size_t wanted, std::uint64_t limit, std::size_t open,
                          std::size_t loops, std::size_t perProbe);
}  // namespace detail

}  // namespace chanvet::http
