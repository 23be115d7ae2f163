// How many young transfers one probe loop may have in flight at once.
//
// Setting up a connection costs the client CPU (above all a TLS handshake),
// and thousands of transfers started together queue for it: their time
// limits then run out while they wait for the loop, not for the server. The
// loop starts a transfer only while fewer than Limit() are counted. A
// transfer is counted from its start until it ends, but for `quick` at most:
// one that takes longer is waiting for its server and holds no place (servers
// that never answer do not hold the loop up, and the loop's slots still bound
// what is in flight).
//
// The limit starts small and follows the loop's own load, not how soon the
// servers answer. The loop reports each of its windows (a few milliseconds):
// how much of it it spent waiting with no event ready, and whether the
// budget held back a start that had a free slot. A window at least half idle
// that held a start back doubles the limit (up to the loop's slots): the
// loop could serve about twice the work it had, whether its transfers are
// waiting for far or silent servers or not. A transfer that ends within
// `quick` while the loop has idle time raises it by one as well. It is halved
// (at most once per `quick`, never below kFloor) when a transfer takes longer
// while the loop has no idle time, that is when the client is what makes
// transfers slow. With a fast server and a busy loop it stays: more
// transfers at once would add connections and handshakes, not speed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace chanvet::http {

class StartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFirst = 8;  // the limit at the start
  static constexpr std::size_t kFloor = 2;  // the limit never goes below (nor above `most`)

  // `most` (at least 1) is the loop's number of slots.
  StartBudget(std::size_t most, Clock::duration quick);

  // Whether another transfer may start now.
  bool MayStart() const { return counted_ < limit_; }
  // A transfer starts at `now`; the number names it in Finished.
  std::uint64_t Started(Clock::time_point now);
  // Transfer `id` ended at `now`; `busy`: the loop has had (almost) no idle
  // time of late.
  void Finished(std::uint64_t id, Clock::time_point now, bool busy);
  // Transfer `id` did not start after all: it counts no more, and the limit
  // stays.
  void Forget(std::uint64_t id);
  // Stops counting the transfers that started `quick` or more before `now`.
  void Age(Clock::time_point now);
  // When the oldest counted transfer stops being counted; none without one.
  std::optional<Clock::time_point> NextAge() const;
  // The loop's last window took `length`, of which it spent `idle` waiting
  // with no event ready; `heldBack`: a start with a free slot was refused in
  // it.
  void Window(Clock::duration length, Clock::duration idle, bool heldBack);

  std::size_t Limit() const { return limit_; }
  std::size_t Counted() const { return counted_; }

 private:
  struct Young {
    std::uint64_t Id;
    Clock::time_point At;
    bool Counted;
  };
  void dropFront();
  // The counted entry of `id` in open_, or open_.end().
  std::deque<Young>::iterator find(std::uint64_t id);

  std::size_t most_;
  Clock::duration quick_;
  std::size_t limit_;
  std::size_t counted_ = 0;
  std::uint64_t next_ = 0;
  std::deque<Young> open_;  // by start: the oldest counted one and all after it
  std::optional<Clock::time_point> lastCut_;
};

}  // namespace chanvet::http
