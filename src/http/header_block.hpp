// Follows the header blocks of one transfer as libcurl hands them to a header
// callback: one block per answer, redirect hops and 1xx answers included.
#pragma once

#include <string>
#include <string_view>

namespace chanvet::http {

// The redirect answers that are followed (with a Location); any other 3xx is
// an answer in its own right.
inline bool IsFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One answer's header block.
struct Block {
  long Status = 0;            // three digits after the status line's first blank, else 0
  bool Location = false;      // a Location header with a value: libcurl follows it
  bool AnyLocation = false;   // a Location header, even one without a value
  bool HasType = false;       // a Content-Type header came
  std::string Type;           // the first Content-Type value, without surrounding blanks

  // Whether libcurl follows this answer to the next hop.
  bool Followed() const { return IsFollowedRedirect(Status) && Location; }
};

class HeaderBlocks {
 public:
  enum class Line {
    Status,   // a status line: a new block begins
    Field,    // any other line inside a block
    End,      // the blank line that ends a block
    Outside,  // a line outside every block (trailers)
  };

  // Takes one header line, with its line end, and says what it was. At the
  // end of a block, Final() is set when that block is the final answer.
  Line Feed(std::string_view line);

  // The block being read, or the last one that ended.
  const Block& Current() const { return cur_; }
  // The block that ended last, when it is the final answer: an answer of 200
  // or more that libcurl does not follow. A later status line withdraws it.
  const Block* Final() const { return hasFinal_ ? &final_ : nullptr; }

 private:
  Block cur_;
  Block final_;
  bool inBlock_ = false;
  bool hasFinal_ = false;
};

}  // namespace chanvet::http
