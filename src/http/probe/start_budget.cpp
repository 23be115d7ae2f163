#include "http/probe/start_budget.hpp"

#include <algorithm>

namespace chanvet::http {

StartBudget::StartBudget(std::size_t most, Clock::duration quick)
    : most_(std::max<std::size_t>(most, 1)), quick_(quick), limit_(std::min(kFirst, most_)) {}

std::uint64_t StartBudget::Started(Clock::time_point now) {
  const std::uint64_t id = next_++;
  open_.push_back({id, now, true});
  ++counted_;
  return id;
}

void StartBudget::Finished(std::uint64_t id, Clock::time_point now, bool busy) {
  auto it = find(id);
  const bool counted = it != open_.end();
  const bool fast = counted && now - it->At < quick_;
  if (counted) {
    it->Counted = false;
    --counted_;
    dropFront();
  }
  if (fast) {
    if (!busy) limit_ = std::min(limit_ + 1, most_);
    return;
  }
  if (!busy) return;
  if (lastCut_ && now - *lastCut_ < quick_) return;
  lastCut_ = now;
  limit_ = std::max(std::min(kFloor, most_), limit_ / 2);
}

void StartBudget::Window(Clock::duration length, Clock::duration idle, bool heldBack) {
  if (!heldBack || length <= Clock::duration::zero() || idle * 2 < length) return;
  limit_ = std::min(limit_ * 2, most_);
}

void StartBudget::Forget(std::uint64_t id) {
  auto it = find(id);
  if (it == open_.end()) return;
  it->Counted = false;
  --counted_;
  dropFront();
}

std::deque<StartBudget::Young>::iterator StartBudget::find(std::uint64_t id) {
  // Ids grow with the start times, and so along open_.
  auto it = std::lower_bound(open_.begin(), open_.end(), id,
                             [](const Young& c, std::uint64_t v) { return c.Id < v; });
  return it != open_.end() && it->Id == id && it->Counted ? it : open_.end();
}

void StartBudget::Age(Clock::time_point now) {
  for (Young& c : open_) {
    if (now - c.At < quick_) break;
    if (c.Counted) {
      c.Counted = false;
      --counted_;
    }
  }
  dropFront();
}

std::optional<StartBudget::Clock::time_point> StartBudget::NextAge() const {
  if (open_.empty()) return std::nullopt;
  return open_.front().At + quick_;
}

void StartBudget::dropFront() {
  while (!open_.empty() && !open_.front().Counted) open_.pop_front();
}

}  // namespace chanvet::http
