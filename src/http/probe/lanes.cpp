#include "http/probe/lanes.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace chanvet::http {

std::string_view OriginOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  // A plain loop: find_first_of looks each byte up in the set with memchr.
  for (std::size_t i = scheme + 3; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '/' || c == '?' || c == '#') return url.substr(0, i);
  }
  return url;
}

namespace {

// The hash of an origin; only its spread over a few lanes matters.
std::uint64_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Where each origin (by hash) was last seen, at a place below 2^32 - 1:
// open addressing over a power of two at least twice the most there can be.
class LastSeen {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  explicit LastSeen(std::size_t most) {
    std::size_t n = 16;
    while (n < 2 * most) n *= 2;
    slots_.assign(n, Slot{});
  }
  // The place `h` was seen at before (kNone the first time); it is at `at` now.
  std::uint32_t Swap(std::uint64_t h, std::uint32_t at) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = (h ^ (h >> 29)) & mask;; k = (k + 1) & mask) {
      Slot& s = slots_[k];
      if (s.At == kNone) {
        s = Slot{h, at};
        return kNone;
      }
      if (s.Hash == h) return std::exchange(s.At, at);
    }
  }

 private:
  struct Slot {
    std::uint64_t Hash = 0;
    std::uint32_t At = kNone;  // kNone: free
  };
  std::vector<Slot> slots_;
};

}  // namespace

Lanes::Lanes(std::size_t count, std::size_t lanes, std::size_t window,
             const std::function<std::string_view(std::size_t)>& url)
    : count_(count), lanes_(1) {
  // Until laid out: one lane in order, every connection kept. Indices that
  // do not fit the layout's 32 bits stay so, and so does a run without the
  // memory for the layout (4 bytes a channel, some 45 while it is made).
  lanes_[0].Size = count;
  if (count > std::numeric_limits<std::uint32_t>::max()) return;
  try {
    layOut(std::max<std::size_t>(lanes, 1), window, url);
  } catch (const std::bad_alloc&) {}
}

void Lanes::layOut(std::size_t n, std::size_t window,
                   const std::function<std::string_view(std::size_t)>& url) {
  std::vector<Lane> lanes(n);
  std::vector<std::uint64_t> hashes(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    hashes[i] = hashOf(OriginOf(url(i)));
    ++lanes[hashes[i] % n].Size;
  }
  // The indices counted into place, lane after lane, each lane in the
  // indices' order (with one lane: the identity, not kept).
  std::vector<std::uint32_t> order;
  if (n > 1) {
    std::vector<std::size_t> fill(n);
    for (std::size_t k = 0, begin = 0; k < n; begin += lanes[k].Size, ++k) {
      lanes[k].Begin = begin;
      fill[k] = begin;
    }
    order.resize(count_);
    for (std::size_t i = 0; i < count_; ++i)
      order[fill[hashes[i] % n]++] = static_cast<std::uint32_t>(i);
  }
  // Each lane from its end, where each origin comes next in it (an origin
  // has one lane, so one table serves them all).
  std::vector<std::uint64_t> close((count_ + 63) / 64, 0);
  LastSeen next(count_);
  for (const Lane& lane : lanes) {
    for (std::size_t at = lane.Size; at-- > 0;) {
      const std::size_t i = order.empty() ? at : order[lane.Begin + at];
      const std::uint32_t later = next.Swap(hashes[i], static_cast<std::uint32_t>(at));
      if (later == LastSeen::kNone || later - at > window)
        close[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  lanes_ = std::move(lanes);
  order_ = std::move(order);
  close_ = std::move(close);
}

std::size_t Lanes::Take(std::size_t own) {
  const std::size_t n = lanes_.size();
  std::size_t k = own % n;
  for (std::size_t step = 0; step < n; ++step) {
    Lane& lane = lanes_[k];
    // A lane seen empty is passed over without a write: the loops that ask
    // at the end do not contend on it.
    if (lane.Taken.load(std::memory_order_relaxed) < lane.Size) {
      const std::size_t at = lane.Taken.fetch_add(1, std::memory_order_relaxed);
      if (at < lane.Size) return order_.empty() ? at : order_[lane.Begin + at];
    }
    if (++k == n) k = 0;
  }
  return count_;
}

}  // namespace chanvet::http
