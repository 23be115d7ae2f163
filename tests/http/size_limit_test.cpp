// The size limit of a download: counted in decoded bytes, so compressed
// bombs (gzip, gzip twice, brotli, zstd) stop the moment what they unpack to
// passes it, and so does an endless body; the time limit holds while a body
// is decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/fetch.hpp"
#include "support/canned_server.hpp"
#include "support/compressed.hpp"
#include "support/http_server.hpp"
#include "support/program.hpp"

namespace {

using chanvet::http::Fetch;
using chanvet::testing::CannedServer;
using chanvet::testing::GzipZeros;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A 200 with `body` as it goes on the wire, in `coding` ("" for none).
std::string answer(const std::string& coding, const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n";
  if (!coding.empty()) out += "Content-Encoding: " + coding + "\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string brotliOf(const std::string& data) {
  std::string out;
  httplib::detail::brotli_compressor br;
  EXPECT_TRUE(br.compress(data.data(), data.size(), true, [&](const char* d, size_t n) {
    out.append(d, n);
    return true;
  }));
  return out;
}

// `mib` MiB of zeros in zstd, by the zstd program; empty when it is missing.
std::string zstdZeros(int mib) {
  chanvet::testing::Program p;
  p.argv = {"sh", "-c", "head -c " + std::to_string(mib) + "M /dev/zero | zstd -q -1 -c"};
  const auto r = chanvet::testing::RunProgram(p);
  return r.status == 0 ? r.out : std::string();
}

TEST(FetchSizeLimit, BombsStopAtTheLimitOfDecodedBytes) {
  const std::string gz = GzipZeros(256 * kMiB);
  const std::string zst = zstdZeros(256);
  // On the wire each is well below the limit: only decoded bytes pass it.
  ASSERT_LT(gz.size(), kMiB / 2);
  const struct Case {
    const char* Path;
    std::string Coding, Body;
  } cases[] = {
      {"/gzip", "gzip", gz},
      {"/gzip-twice", "gzip, gzip", chanvet::testing::Gzip(gz)},
      {"/brotli", "br", brotliOf(std::string(64 * kMiB, '\0'))},
      {"/zstd", "zstd", zst},
      {"/identity", "", std::string(kMiB + 1, '#')},
  };
  CannedServer server;
  for (const Case& c : cases) server.Answer(c.Path, answer(c.Coding, c.Body));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    if (c.Body.empty()) {
      ADD_FAILURE() << "no body made (is the zstd program installed?)";
      continue;
    }
    EXPECT_LT(c.Body.size(), 2 * kMiB);
    const auto r = Fetch(server.Url(c.Path), 10s, kMiB);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message, "playlist exceeds the size limit of 1 MiB");
    EXPECT_TRUE(r.Value.empty());
  }
}

TEST(FetchSizeLimit, ABodyOfExactlyTheLimitIsTaken) {
  const std::string plain(kMiB, '#');
  CannedServer server;
  server.Answer("/plain", answer("", plain));
  server.Answer("/gzip", answer("gzip", GzipZeros(kMiB)));
  server.Answer("/gzip-over", answer("gzip", GzipZeros(kMiB + 1)));
  for (const char* path : {"/plain", "/gzip"}) {
    SCOPED_TRACE(path);
    const auto r = Fetch(server.Url(path), 10s, kMiB);
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value.size(), kMiB);
    EXPECT_TRUE(r.Value == (path == std::string("/plain") ? plain : std::string(kMiB, '\0')));
  }
  const auto r = Fetch(server.Url("/gzip-over"), 10s, kMiB);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message, "playlist exceeds the size limit of 1 MiB");
  // a limit of nothing takes only an empty body
  server.Answer("/empty", answer("", ""));
  EXPECT_FALSE(Fetch(server.Url("/empty"), 10s, 0).Err);
  const auto one = Fetch(server.Url("/plain"), 10s, 0);
  ASSERT_TRUE(one.Err);
  EXPECT_EQ(one.Err->Message, "playlist exceeds the size limit of 0 bytes");
}

TEST(FetchSizeLimit, AnEndlessBodyStopsAtTheLimit) {
  chanvet::testing::LocalServer srv;
  std::atomic<std::uint64_t> sent{0};
  srv->Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/x-mpegurl", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, '#');
      if (!sink.write(chunk.data(), chunk.size())) return false;
      sent += chunk.size();
      return true;
    });
  });
  srv.Start();
  const auto r = Fetch(srv.Url("/endless"), 10s, 4 * kMiB);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message, "playlist exceeds the size limit of 4 MiB");
  EXPECT_TRUE(r.Value.empty());
}

// One read from the socket may decode to gigabytes, and libcurl looks at its
// clock only between reads: the limit of the exchange is kept while decoding.
TEST(FetchSizeLimit, TheTimeLimitHoldsWhileABodyIsDecoded) {
  constexpr std::uint64_t kBomb = std::uint64_t{1} << 30;
  CannedServer server(answer("gzip", GzipZeros(kBomb)));
  const auto r = Fetch(server.Url("/bomb"), 300ms, std::uint64_t{64} << 30);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message.rfind("Operation timed out after ", 0), 0u) << r.Err->Message;
  EXPECT_LT(r.Value.size(), kBomb);
}

}  // namespace
