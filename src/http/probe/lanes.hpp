// Which request a probe loop takes next.
//
// Every loop keeps its own connections, so a request that goes to another
// loop than the earlier requests of its origin opens a connection of its own:
// over HTTPS a full handshake, most of a probe's CPU time. The requests are
// therefore laid out in lanes, one per loop: the requests of the origins
// (scheme, host and port) that hash to a lane, in their order. A loop takes
// from its own lane first; when that is empty it helps the others, from the
// lane after its own on, so one origin's requests, or one lane slower than
// the rest, still spread over every loop. A connection is kept idle only when
// its origin comes again soon in the lane (CloseAfter): an idle TLS connection
// holds some 40 KB, and one kept for an origin far ahead is pushed out by
// others before it is used.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace chanvet::http {

// The part of a URL that names its origin: up to the end of the authority
// ("https://host:port"); the whole text when it has no "://".
std::string_view OriginOf(std::string_view url);

class Lanes {
 public:
  // The indices [0, count) in `lanes` lanes (at least one) by the origin of
  // `url(i)`; a connection is worth keeping for the next index of its origin
  // at most `window` places further in the lane. Called before the loops
  // start; `url` is not kept.
  Lanes(std::size_t count, std::size_t lanes, std::size_t window,
        const std::function<std::string_view(std::size_t)>& url);

  // The next index for the loop of lane `own` (taken modulo the lane count),
  // or Count() when every index has been taken. Each index is handed out
  // once, whichever loops ask. Safe from many threads at once.
  std::size_t Take(std::size_t own);

  // Whether the connection of `index`'s request is best closed when done:
  // no index of the same origin follows it in its lane within the window.
  bool CloseAfter(std::size_t index) const {
    return index < count_ && !close_.empty() && (close_[index / 64] >> (index % 64) & 1) != 0;
  }

  std::size_t Count() const { return count_; }
  std::size_t LaneCount() const { return lanes_.size(); }

 private:
  void layOut(std::size_t lanes, std::size_t window,
              const std::function<std::string_view(std::size_t)>& url);

  struct alignas(64) Lane {
    std::atomic<std::size_t> Taken{0};
    std::size_t Begin = 0;  // in order_
    std::size_t Size = 0;
  };

  std::size_t count_;
  // the indices lane after lane; empty with one lane (the indices in order)
  std::vector<std::uint32_t> order_;
  std::vector<Lane> lanes_;
  std::vector<std::uint64_t> close_;  // CloseAfter, a bit per index
};

}  // namespace chanvet::http
