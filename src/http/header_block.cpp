/*
 * Reduces a stream of header lines to one Block per answer. A status line starts a fresh block,
 * field lines fill it, and the blank line closes it and decides whether it is final or leads to
 * another hop. Lines must come in arrival order, since that decision sets how the next status line
 * is counted.
 */
#include "http/header_block.hpp"

#include "utils/size_limits.hpp"
#include "utils/text.hpp"

namespace chanvet::http {
namespace {

std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// "HTTP/1.1 404 Not Found" or "HTTP/2 200": the three digits after the first
// blank, or 0. (libcurl hands on no status line whose code has fewer or more.)
long statusOf(std::string_view line) {
  const std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  long code = 0;
  int digits = 0;
  for (std::size_t i = sp + 1; i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9';
       ++i, ++digits) {
    code = code * 10 + (line[i] - '0');
  }
  // A short code such as "HTTP/1.1 20" gives 0, which Feed does not accept as final.
  return digits == 3 ? code : 0;
}

}  // namespace

std::string HeaderLimitCause(std::size_t limit) {
  return "header block exceeds " + utils::SizeText(limit);
}

HeaderBlocks::Line HeaderBlocks::Feed(std::string_view line) {
  const std::size_t raw = line.size();
  hopBytes_ += raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    // The sum already includes this line, so a new hop restarts at its length, not at zero. After
    // a 1xx it runs on: a 25-byte 100 block plus a 17-byte status line gives 42.
    if (newHop_) hopBytes_ = raw;
    newHop_ = false;
    cur_ = {};
    cur_.Status = statusOf(line);
    inBlock_ = true;
    hasFinal_ = false;
    return Line::Status;
  }
  if (!inBlock_) return Line::Outside;
  if (line.empty()) {
    inBlock_ = false;
    newHop_ = cur_.Followed();
    // A 302 with an empty Location is not followed, so it is final.
    if (cur_.Status >= 200 && !cur_.Followed()) {
      final_ = cur_;
      hasFinal_ = true;
    }
    return Line::End;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Line::Field;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  // The first Content-Type wins, even when its value is empty.
  if (!cur_.HasType && utils::IEquals(name, "content-type")) {
    cur_.Type.assign(value);
    cur_.HasType = true;
  } else if (utils::IEquals(name, "location")) {
    cur_.AnyLocation = true;
    if (!value.empty()) cur_.Location = true;
  }
  return Line::Field;
}

}  // namespace chanvet::http
