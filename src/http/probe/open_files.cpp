#include "http/probe/open_files.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "http/probe/host_limits.hpp"
#include "http/probe/run.hpp"

namespace chanvet::http {
namespace {

// Descriptors kept free beyond what is open now: the cache connection, a log
// file, whatever a library opens on the way.
constexpr std::size_t kSpare = 32;
// Descriptors of one event loop: epoll and curl's wake-up socket pair.
constexpr std::size_t kPerLoop = 3;

// Descriptors open now; 64 when they cannot be counted.
std::size_t openDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 64;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n > 0 ? n - 1 : 0;  // less the directory being read
}

// Whether `url`'s host is an IP address (no resolver runs for it).
bool hostIsAddress(std::string_view url) {
  std::string key = HostLimits::KeyOf(url);
  const std::size_t colon = key.rfind(':');
  if (colon == std::string::npos) return true;  // not sent at all
  key.resize(colon);
  if (key.size() >= 2 && key.front() == '[' && key.back() == ']') {
    key = key.substr(1, key.size() - 2);
    in6_addr a6{};
    return ::inet_pton(AF_INET6, key.c_str(), &a6) == 1;
  }
  in_addr a4{};
  return ::inet_pton(AF_INET, key.c_str(), &a4) == 1;
}

}  // namespace

namespace detail {

std::size_t probesThatFit(std::size_t wanted, std::uint64_t limit, std::size_t open,
                          std::size_t loops, std::size_t perProbe) {
  const std::uint64_t reserve = open + kSpare + kPerLoop * loops;
  if (limit <= reserve) return 1;
  const std::uint64_t fit = (limit - reserve) / std::max<std::size_t>(perProbe, 1);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

}  // namespace detail

bool RaiseOpenFilesLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur == lim.rlim_max) return true;
  rlimit want = lim;
  want.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return true;
  if (lim.rlim_max != RLIM_INFINITY) return false;
  // An unlimited hard limit cannot be the soft one on Linux; the kernel's
  // ceiling for open files can.
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long ceiling = 0;
  if (!(in >> ceiling) || ceiling == 0) return false;
  want.rlim_cur = static_cast<rlim_t>(ceiling);
  return ::setrlimit(RLIMIT_NOFILE, &want) == 0;
}

OpenFilesFit FitProbesToOpenFiles(std::size_t wanted, std::size_t count,
                                  const std::function<std::string_view(std::size_t)>& urlOf) {
  OpenFilesFit fit;
  fit.Probes = wanted;
  rlimit lim{};
  if (wanted == 0 || ::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
    return fit;
  const std::uint64_t limit = lim.rlim_cur;
  const std::size_t loops = ProbeLoopCount(wanted);
  // Far from the limit even if every probe resolved a name: nothing to count.
  if (limit >= static_cast<std::uint64_t>(wanted) * 3 + kPerLoop * loops + 1024) return fit;

  std::size_t perProbe = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (!hostIsAddress(urlOf(i))) {
      perProbe = 3;
      break;
    }
  }
  const std::size_t n = detail::probesThatFit(wanted, limit, openDescriptors(), loops, perProbe);
  if (n < wanted) {
    fit.Probes = n;
    fit.Limit = limit;
    fit.Lowered = true;
  }
  return fit;
}

}  // namespace chanvet::http
