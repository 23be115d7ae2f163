/*
 * Keeps one process-wide count of body bytes in use, which TakeFollowBodyBytes raises only while
 * the sum fits the budget and GiveFollowBodyBytes lowers. The limit is worked out at first use and
 * then fixed, so a later change of RLIMIT_AS has no effect.
 */
#include "http/probe/body_budget.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>

namespace chanvet::http {

namespace {

constexpr std::size_t kDefaultBudget = std::size_t{512} << 20;

std::size_t budgetNow() {
  std::size_t budget = kDefaultBudget;
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    budget = std::min<std::size_t>(budget, static_cast<std::size_t>(lim.rlim_cur / 4));
  return budget;
}

std::atomic<std::size_t> taken{0};

}  // namespace

std::size_t FollowBodyBudget() {
  static const std::size_t budget = budgetNow();
  return budget;
}

std::size_t FollowBodyBytesTaken() { return taken.load(std::memory_order_relaxed); }

namespace detail {

bool TakeFollowBodyBytes(std::size_t bytes) {
  const std::size_t budget = FollowBodyBudget();
  std::size_t now = taken.load(std::memory_order_relaxed);
  do {
    // Comparing with the room left, not with now + bytes, keeps a huge request from wrapping
    // round.
    if (bytes > budget - std::min(now, budget)) return false;
  } while (!taken.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void GiveFollowBodyBytes(std::size_t bytes) { taken.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace detail
}  // namespace chanvet::http
