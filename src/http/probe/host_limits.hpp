// At most N probes in flight to one host and port (--per-host), shared by
// every loop of a probe run.
//
// The requests' hosts are looked up once, before the run. A request whose
// host is at its limit waits in that host's queue and holds no slot; when a
// request to the host ends, the loop that ends it takes the next waiting one
// over, already counted. The count and the queue of a host change together
// under the host's own lock, so no request can be left waiting with nothing
// in flight to wake it. Runs without --per-host make none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::http {

class HostLimits {
 public:
  // A request and the retry it is at (0: the first try).
  struct Waiting {
    std::size_t Index = 0;
    unsigned Attempt = 0;
  };

  // `urlOf(i)` is the URL request i sends, for i below `count`; `perHost` is
  // at least 1.
  HostLimits(std::size_t count, std::size_t perHost,
             const std::function<std::string_view(std::size_t)>& urlOf);
  ~HostLimits();
  HostLimits(const HostLimits&) = delete;
  HostLimits& operator=(const HostLimits&) = delete;

  // True: `w` may start now and is counted in flight to its host. False: it
  // was queued behind the requests in flight there.
  bool Enter(const Waiting& w);
  // Request `index` (which Enter let start) has left its host. Returns the
  // waiting request that takes its place, counted in flight already.
  std::optional<Waiting> Leave(std::size_t index);

  // Number of distinct hosts.
  std::size_t Hosts() const { return hosts_.size(); }

  // "host:port" of a URL, the host in lower case and the port the scheme's
  // when none is given; empty when the URL does not parse.
  static std::string KeyOf(std::string_view url);

 private:
  struct Host;
  static constexpr std::uint32_t kNoHost = 0xffffffffu;
  std::size_t perHost_;
  std::vector<std::uint32_t> hostOf_;  // by request; kNoHost: no limit
  std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace chanvet::http
