// Servers that flood the header block: a probe ends as a failed send once one
// hop's headers pass 16 KiB, a download once they pass 64 KiB. Each hop of a
// redirect chain has the limit to itself; 1xx answers and trailers count with
// the answer they belong to.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "http/fetch.hpp"
#include "http/header_block.hpp"
#include "http/probe/run.hpp"
#include "support/canned_server.hpp"
#include "support/probe_settings.hpp"

namespace {

using chanvet::http::ProbeAnswer;
using chanvet::testing::CannedServer;

// `head` (a status line and fields, each with its CRLF) padded with X-Pad
// fields to a header block of exactly `total` bytes, the blank line included.
std::string blockOf(std::string head, std::size_t total) {
  // The subtrahend 2 is the CRLF of the closing blank line. The arithmetic is unsigned, so `total`
  // must be at least head.size() + 2 or `pad` wraps to a huge count.
  std::size_t pad = total - head.size() - 2;
  // A `pad` above 200 ends between 101 and 200, enough for the two closing fields. The 96-byte
  // head of answer206(500) leaves 402, then 302, 202 and 102.
  while (pad > 200) {
    head += "X-Pad: " + std::string(91, 'p') + "\r\n";  // 100 bytes
    pad -= 100;
  }
  if (pad > 0) {
    // Each field costs 9 bytes besides its filler: the name, colon and space take 7 and the CRLF
    // 2. A remainder of 102 gives two fields of 51 bytes with 42 filler characters each. A
    // remainder from 1 to 17 would wrap `first - 9`, so a head must leave either nothing or at
    // least 18.
    const std::size_t first = pad / 2;
    head += "X-Pad: " + std::string(first - 9, 'p') + "\r\n";
    head += "X-Pad: " + std::string(pad - first - 9, 'q') + "\r\n";
  }
  head += "\r\n";
  EXPECT_EQ(head.size(), total);
  return head;
}

// `headerBytes` covers the status line through the blank line; the 188 body bytes come on top and
// match the fixed Content-Length.
std::string answer206(std::size_t headerBytes) {
  return blockOf(
             "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp2t\r\n"
             "Content-Length: 188\r\nConnection: close\r\n",
             headerBytes) +
         chanvet::testing::tsBytes(188);
}

// A chunked 206 of 188 bytes whose trailers take `trailerBytes`.
std::string chunkedWithTrailers(std::size_t trailerBytes) {
  // The chunk size is hexadecimal: bc is 188. The zero-size chunk ends the body, so whatever
  // follows it up to the blank line is read as trailers.
  std::string out =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp2t\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nbc\r\n" +
      chanvet::testing::tsBytes(188) + "\r\n0\r\n";
  // Each trailer line is exactly 100 bytes (9 + 89 + 2), so the size is rounded up to a whole
  // hundred; 300000 gives 3000 lines. The final blank line is extra.
  for (std::size_t n = 0; n < trailerBytes; n += 100)
    out += "X-Trail: " + std::string(89, 't') + "\r\n";
  return out + "\r\n";
}

// Keeps what each probe ended with, by request index, for the test to read once the run is joined.
struct Recorder final : chanvet::http::ProbeHandler {
  struct Seen {
    ProbeAnswer::Kind Kind = ProbeAnswer::Kind::NotBuilt;
    long Status = 0;
    std::string Type, Error;
  };
  // `seen` is sized from the `urls` member, not from the moved-from parameter. This relies on
  // `urls` being declared before `seen`, since members are initialized in declaration order.
  explicit Recorder(std::vector<std::string> u) : urls(std::move(u)), seen(urls.size()) {}
  const std::string& Url(std::size_t i) override { return urls.at(i); }
  void Done(std::size_t i, const ProbeAnswer& a) override {
    std::lock_guard lock(mu);
    // The texts are copied into strings, so the record does not depend on the answer after this
    // call.
    seen.at(i) = {a.kind, a.status, std::string(a.contentType), std::string(a.error)};
  }
  std::vector<std::string> urls;
  std::vector<Seen> seen;
  std::mutex mu;
};

// One probe each: the first target in Answers is the one requested, and further ones are reached
// only through redirects.
struct Case {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Answers;  // target, bytes
  bool Flood;  // ends as a failed send for the header limit
};

TEST(ProbeHeaderLimit, AHopPastSixteenKiBFailsTheSend) {
  // Ten blocks of 2000 bytes plus the final 500 make 20500, past 16384, although no single block
  // comes near the limit.
  const std::string hundredContinue = blockOf("HTTP/1.1 100 Continue\r\n", 2000);
  std::string tenContinues;
  for (int i = 0; i < 10; ++i) tenContinues += hundredContinue;
  // The sizes 16384 and 16385 pin the limit as inclusive. The two redirect hops add up to 24000
  // bytes, so that case would fail if the count carried over from one hop to the next.
  const std::vector<Case> cases = {
      {"300 KB of headers", {{"/flood", answer206(300 * 1000)}}, true},
      {"one byte past the limit", {{"/over", answer206(16385)}}, true},
      {"exactly the limit", {{"/exact", answer206(16384)}}, false},
      {"1xx answers count with the answer", {{"/continues", tenContinues + answer206(500)}}, true},
      {"trailers count with the answer", {{"/trailers", chunkedWithTrailers(300 * 1000)}}, true},
      {"a few trailers", {{"/few-trailers", chunkedWithTrailers(1000)}}, false},
      {"each redirect hop has its own limit",
       {{"/hop1", blockOf("HTTP/1.1 302 Found\r\nLocation: /hop2\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n",
                          12000)},
        {"/hop2", answer206(12000)}},
       false},
  };
  CannedServer server;
  std::vector<std::string> urls;
  for (const Case& c : cases) {
    for (const auto& [target, bytes] : c.Answers) server.Answer(target, bytes);
    urls.push_back(server.Url(c.Answers.front().first));
  }
  // Declared before the run, which holds on to it, so it is destroyed after the run.
  Recorder rec(urls);
  chanvet::http::ProbeRun run(
      urls.size(), chanvet::testing::PlainProbes(urls.size(), std::chrono::seconds(5)), rec);
  // The records are read below without the mutex, so the run has to be over first.
  run.Join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const Recorder::Seen& s = rec.seen[i];
    if (cases[i].Flood) {
      EXPECT_EQ(s.Kind, ProbeAnswer::Kind::SendFailed);
      EXPECT_EQ(s.Error, "Get \"" + urls[i] + "\": header block exceeds 16 KiB");
    } else {
      EXPECT_EQ(s.Kind, ProbeAnswer::Kind::Answered) << s.Error;
      // For the redirect case this also shows that the answer comes from the last hop, not from
      // the 302.
      EXPECT_EQ(s.Status, 206);
      EXPECT_EQ(s.Type, "video/mp2t");
    }
  }
}

// The download counterpart of answer206: Content-Length follows the body, and blockOf absorbs its
// varying number of digits in the padding.
std::string answer200(std::size_t headerBytes, const std::string& body) {
  return blockOf("HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n",
                 headerBytes) +
         body;
}

TEST(FetchHeaderLimit, AHopPastSixtyFourKiBFailsTheDownload) {
  const std::string body = "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:1/a\n";
  CannedServer server;
  server.Answer("/flood", answer200(300 * 1000, body));
  server.Answer("/over", answer200(65537, body));
  server.Answer("/exact", answer200(65536, body));
  // The redirect's 60000 bytes and the 65536 of /exact would together pass 64 KiB, so /hop
  // succeeds only if each hop is counted afresh.
  server.Answer("/hop", blockOf("HTTP/1.1 302 Found\r\nLocation: /exact\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n",
                                60000));
  for (const char* path : {"/flood", "/over"}) {
    SCOPED_TRACE(path);
    const auto r = chanvet::http::Fetch(server.Url(path));
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message, "Get \"" + server.Url(path) + "\": header block exceeds 64 KiB");
    // A failed download must not hand over a partial body.
    EXPECT_TRUE(r.Value.empty());
  }
  for (const char* path : {"/exact", "/hop"}) {
    SCOPED_TRACE(path);
    const auto r = chanvet::http::Fetch(server.Url(path));
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value, body);
  }
}

}  // namespace
