// Follows the header blocks of one transfer as libcurl hands them to a header
// callback: one block per answer, redirect hops and 1xx answers included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chanvet::http {

// The most header bytes one hop of a transfer may bring (see HopBytes). A
// probe needs only the status, Content-Type and Location of an answer; a
// download reads nothing more of them either, but a playlist server may send
// more cookies and policies than a stream server.
inline constexpr std::size_t kProbeHeaderLimit = std::size_t{16} << 10;
inline constexpr std::size_t kDownloadHeaderLimit = std::size_t{64} << 10;

// The cause of a transfer ended for passing `limit`: "header block exceeds 16 KiB".
std::string HeaderLimitCause(std::size_t limit);

// The redirect answers that are followed (with a Location); any other 3xx is
// an answer in its own right.
inline bool IsFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One answer's header block.
struct Block {
  long Status = 0;           // three digits after the status line's first blank, else 0
  bool Location = false;     // a Location header with a value: libcurl follows it
  bool AnyLocation = false;  // a Location header, even one without a value
  bool HasType = false;      // a Content-Type header came
  std::string Type;          // the first Content-Type value, without surrounding blanks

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
  // The bytes of every line fed since the last redirect that libcurl follows
  // (or since the start): the hop's own block, the 1xx answers before it and
  // the trailers after it, line ends included. A server cannot make it start
  // again but by redirecting, and libcurl follows few redirects.
  std::size_t HopBytes() const { return hopBytes_; }

 private:
  Block cur_;
  Block final_;
  bool inBlock_ = false;
  bool hasFinal_ = false;
  bool newHop_ = false;  // the last block ended was followed: the next status line begins a hop
  std::size_t hopBytes_ = 0;
};

}  // namespace chanvet::http
