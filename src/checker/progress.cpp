/*
 * Turns the counts of a probe run into a line of text and writes it straight to a file descriptor.
 * Show decides by style and by the time since the last write whether a line is due, then has
 * ProgressText format it from the counts, the elapsed time and the deadline. shown_ tells whether
 * a live line stands on the terminal, so that Clear and the destructor erase only what was drawn.
 * Once Finish has run, Show does nothing. No member is locked, so calls on one object must not
 * overlap.
 */
#include "checker/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace chanvet::checker {
namespace {

using Clock = std::chrono::steady_clock;

// The live line is redrawn at most this often, the plain one written this often.
constexpr auto kLiveEvery = std::chrono::milliseconds(200);
constexpr auto kPlainEvery = std::chrono::seconds(5);

// Rounds before it picks the units, so 59.6 gives "1m00s" and not "60s". From an hour up the
// seconds are dropped: 3725 gives "1h02m".
std::string duration(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  char buf[48];
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%llds", s);
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, s / 60 % 60);
  return buf;
}

std::string placeText(ProgressPlace place) {
  if (place.Playlists <= 1) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "playlist %zu/%zu, ", place.Playlist, place.Playlists);
  return buf;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, std::size_t online, double seconds,
                         double atMost, ProgressPlace place) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu/%zu done, %zu online", done, total, online);
  std::string out = placeText(place) + buf;
  const bool bounded = atMost >= 0 && done < total;
  // With nothing done the rate would be 0, and the estimate below divides by it.
  if (seconds <= 0 || done == 0) {
    out += ", -- probes/s, ";
  } else {
    const double rate = static_cast<double>(done) / seconds;
    std::snprintf(buf, sizeof buf, rate >= 10 ? ", %.0f probes/s, " : ", %.1f probes/s, ", rate);
    out += buf;
    // For example, 1234 of 100000 done in 1.3 s is about 949 per second, so the 98766 left take
    // "1m44s". The subtraction is unsigned: done must not exceed total.
    if (!bounded) return out + duration(static_cast<double>(total - done) / rate) + " left";
  }
  if (!bounded) return out + "-- left";
  // Whole seconds, rounded up, so that the bound is never shown below what
  // it bounds; 1s at the least while a probe is still under way.
  return out + "at most " + duration(std::max(1.0, std::ceil(atMost))) + " left";
}

Progress::Progress(ProgressStyle style, std::size_t total, int fd, ProgressPlace place)
    : style_(style), total_(total), fd_(fd), place_(place), start_(Clock::now()), last_(start_) {}

Progress::~Progress() {
  if (style_ == ProgressStyle::Live && shown_) Clear();
}

std::chrono::milliseconds Progress::Period() const {
  return style_ == ProgressStyle::Live
             ? kLiveEvery
             : std::chrono::duration_cast<std::chrono::milliseconds>(kPlainEvery);
}

double Progress::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::write(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a progress line is not worth an error
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string Progress::text(std::size_t done, std::size_t online, Clock::time_point endsBy) const {
  // The epoch becomes -1, which ProgressText reads as no bound. A deadline already past is held at
  // 0, since a negative value would turn the bound off.
  const double atMost =
      endsBy == Clock::time_point{}
          ? -1
          : std::max(0.0, std::chrono::duration<double>(endsBy - Clock::now()).count());
  return ProgressText(done, total_, online, elapsed(), atMost, place_);
}

void Progress::Show(std::size_t done, std::size_t online, Clock::time_point endsBy) {
  if (style_ == ProgressStyle::Off || finished_) return;
  const auto now = Clock::now();
  if (style_ == ProgressStyle::Live) {
    // A line not on screen is drawn at once, whatever last_ says, so it returns right after a
    // Clear.
    if (shown_ && now - last_ < kLiveEvery) return;
    std::string text = this->text(done, online, endsBy);
    // One line: cut to the terminal's width so that it never wraps.
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() >= ws.ws_col)
      text.resize(ws.ws_col - 1u);
    // The escape sequence erases from the cursor to the end of the line; without it the tail of a
    // longer earlier text would stay.
    write("\r" + text + "\x1b[K");
    shown_ = true;
    last_ = now;
    return;
  }
  // last_ starts out as the start time, so a run under five seconds writes only the line from
  // Finish.
  if (now - last_ < kPlainEvery) return;
  write(text(done, online, endsBy) + "\n");
  last_ = now;
}

void Progress::Clear() {
  if (style_ != ProgressStyle::Live || !shown_) return;
  write("\r\x1b[K");
  shown_ = false;
}

void Progress::Finish(std::size_t done, std::size_t online) {
  if (style_ == ProgressStyle::Off || finished_) return;
  if (style_ == ProgressStyle::Live) {
    Clear();
  } else {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu/%zu done, %zu online, took %s\n", done, total_, online,
                  duration(elapsed()).c_str());
    write(placeText(place_) + buf);
  }
  finished_ = true;
}

}  // namespace chanvet::checker
