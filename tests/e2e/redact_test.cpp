// A password in a --url that does not parse never reaches the log: each of the
// three lines that name the playlist shows it as "***".
#include <gtest/gtest.h>

#include <string>

#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LoggedUrls, PasswordsOfUrlsThatDoNotParseAreHidden) {
  const std::string host = "127.0.0.1:" + std::to_string(chanvet::testing::freePort());
  struct Case {
    std::string Secret;  // the password, as typed
    std::string Shown;   // the URL as the log shows it
  } cases[] = {
      {"Sec/r3tA", "http://alice:***@" + host + "/x"},
      {"Sec#r3tA", "http://alice:***@" + host + "/x"},
      {"Sec?r3tA", "http://alice:***@" + host + "/x"},
      {"S3c/r?e#t", "http://alice:***@" + host + "/x"},
  };
  chanvet::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Secret);
    const std::string url = "http://alice:" + c.Secret + "@" + host + "/x";
    const auto r = chanvet::testing::RunChanvet({"check", "-u", url}, dir.path().string());
    ASSERT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.out.find(c.Secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(c.Secret), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, "Playlist [" + c.Shown + "]\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Fetching... (" + c.Shown + ")\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Cannot read playlist [" + c.Shown + "]: parse \"" + c.Shown + "\": "),
              1u)
        << r.out;
  }
}

}  // namespace
