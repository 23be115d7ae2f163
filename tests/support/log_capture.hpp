// Collects the logger's lines while alive, instead of printing them.
//
//   chanvet::testing::LogCapture log;
//   ... code that logs ...
//   EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Loaded 3 playlists"}));
//
// Each entry is one line's message: the "YYYY/MM/DD HH:MM:SS " header is
// dropped, and so is the final line feed unless LineFeed::Keep is asked for.
// Safe to read while other threads log.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/logger.hpp"

namespace chanvet::testing {

class LogCapture {
 public:
  enum class LineFeed { Strip, Keep };
  using Hook = std::function<void(const std::string& message)>;

  // `onLine` (optional) sees each message as it is logged, on the logging
  // thread and under the logger's lock.
  explicit LogCapture(LineFeed feed = LineFeed::Strip, Hook onLine = {})
      : feed_(feed), onLine_(std::move(onLine)) {
    logger::SetSinkForTesting([this](std::string_view line) { take(line); });
  }
  explicit LogCapture(Hook onLine) : LogCapture(LineFeed::Strip, std::move(onLine)) {}
  ~LogCapture() { logger::SetSinkForTesting({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // How many lines are exactly `message`; how many start with `prefix`.
  int Count(std::string_view message) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l == message ? 1 : 0;
    return n;
  }
  int CountPrefix(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // Every line, each ended by a line feed: for failure messages.
  std::string Joined() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out.append(l).push_back('\n');
    return out;
  }
  // Forgets every line after the first `n`.
  void Truncate(std::size_t n) {
    std::lock_guard lock(mu_);
    if (lines_.size() > n) lines_.resize(n);
  }

 private:
  // "YYYY/MM/DD HH:MM:SS " is 20 bytes
  static constexpr std::size_t kHeaderSize = 20;

  void take(std::string_view line) {
    std::string msg(line.size() >= kHeaderSize ? line.substr(kHeaderSize) : line);
    if (feed_ == LineFeed::Strip && !msg.empty() && msg.back() == '\n') msg.pop_back();
    {
      std::lock_guard lock(mu_);
      lines_.push_back(msg);
    }
    if (onLine_) onLine_(msg);
  }

  const LineFeed feed_;
  const Hook onLine_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace chanvet::testing
