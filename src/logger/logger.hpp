// The process-wide line logger. Every line is "YYYY/MM/DD HH:MM:SS " (local
// time), the message, and a line feed when the message lacks one. Lines are
// written whole under one lock and flushed at once. On a terminal their
// control characters are shown escaped (EscapeControls in output.hpp); once a
// line cannot be written to standard output, the later ones are dropped.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/format.hpp"

namespace chanvet::logger {

// Points the logger at standard output, or at a sink that drops everything.
void Init(bool quiet);

// Tests: send lines (header included) to `sink` instead; an empty function
// restores standard output.
void SetSinkForTesting(std::function<void(std::string_view)> sink);

// Logs one message; a line feed is added when it does not end with one.
void Write(std::string_view message);

// While a Hold lives, the lines this thread logs are kept in `into`, one
// entry a line with its header, instead of being written (nothing is kept
// where nothing would be written); WriteHeld writes them later, whole and in
// order, as Write would have then. A Hold replaces the one before it on the
// thread until it ends.
class Hold {
 public:
  explicit Hold(std::vector<std::string>* into);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::vector<std::string>* before_;
};
void WriteHeld(const std::vector<std::string>& lines);

// printf-style message (see format.hpp: the format is checked when
// compiling, and a %s text is put in whole, whatever bytes it holds).
template <class... Args>
void Printf(FormatString<Args...> fmt, const Args&... args) {
  Write(Format(fmt, args...));
}

namespace detail {
inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
template <class T>
void append(std::string& out, const T& v) {
  out.append(std::to_string(v));
}
}  // namespace detail

// Operands joined by single blanks, then a line feed.
template <class... A>
void Println(const A&... args) {
  std::string msg;
  bool first = true;
  ((first ? (void)(first = false) : (void)msg.push_back(' '), detail::append(msg, args)), ...);
  msg.push_back('\n');
  Write(msg);
}

// The "YYYY/MM/DD HH:MM:SS " header of a line logged now.
std::string Header();

}  // namespace chanvet::logger
