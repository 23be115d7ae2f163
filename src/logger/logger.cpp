#include "logger/logger.hpp"

#include <ctime>
#include <mutex>
#include <utility>
#include <unistd.h>

#include "logger/output.hpp"

namespace chanvet::logger {
namespace {

enum class Dest { Stdout, Discard };

struct State {
  std::mutex mu;
  Dest dest = Dest::Stdout;
  std::function<void(std::string_view)> sink;
};

State& state() {
  static State s;
  return s;
}

thread_local std::vector<std::string>* tHeld = nullptr;

// Writes one whole line (header and line feed included); under s.mu.
void emit(State& s, std::string line) {
  if (s.sink) {
    if (s.dest != Dest::Discard) s.sink(line);
    return;
  }
  // Once a line is lost the log ends: a later one would follow a gap.
  if (StdoutFailure() != 0) return;
  if (StdoutIsTerminal()) {
    // Titles, error texts and server headers must not drive the terminal.
    line.pop_back();
    line = EscapeControls(line);
    line.push_back('\n');
  }
  // Whole line, then flush: users tail the log and schedulers capture it live.
  WriteAndFlush(stdout, line);
}

}  // namespace

void Init(bool quiet) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.dest = quiet ? Dest::Discard : Dest::Stdout;
}

void SetSinkForTesting(std::function<void(std::string_view)> sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

std::string Header() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void Write(std::string_view message) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.dest == Dest::Discard && !s.sink) return;
  std::string line = Header();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (tHeld != nullptr) {
    tHeld->push_back(std::move(line));
    return;
  }
  emit(s, std::move(line));
}

Hold::Hold(std::vector<std::string>* into) : before_(tHeld) { tHeld = into; }
Hold::~Hold() { tHeld = before_; }

void WriteHeld(const std::vector<std::string>& lines) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  for (const std::string& line : lines) emit(s, line);
}

}  // namespace chanvet::logger
