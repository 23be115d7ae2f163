// -k/--insecure end to end against a local HTTPS server whose authority the
// run does not trust (no SSL_CERT_FILE) or does: without -k such an entry is
// tls; with -k it is what it answers, and results.csv and summary.md mark it;
// a certificate that passes is not marked; a playlist download over a
// certificate that fails works only with -k.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"
#include "utils/csv.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::LocalServer;
using chanvet::testing::ProgramResult;
using chanvet::testing::readFile;
using chanvet::testing::TempDir;
using chanvet::testing::TestPki;

// results.csv as rows of named cells.
std::vector<std::map<std::string, std::string>> resultRows(const fs::path& file,
                                                           std::vector<std::string>& header) {
  std::vector<std::map<std::string, std::string>> rows;
  header.clear();
  auto err = chanvet::utils::ReadCsv(readFile(file), [&](const std::vector<std::string>& f) {
    // The first record names the columns; later ones are keyed by those names, so a test need not
    // know a column's position.
    if (header.empty()) {
      header = f;
      return true;
    }
    auto& row = rows.emplace_back();
    // Cells beyond the header are dropped, and a short row simply lacks the later keys, so at() on
    // one of them throws and fails the test.
    for (std::size_t i = 0; i < f.size() && i < header.size(); ++i) row[header[i]] = f[i];
    return true;
  });
  EXPECT_FALSE(err) << err->Message;
  return rows;
}

// A stream (206 of 512 bytes of a transport stream's sync byte), and a
// playlist of one such stream on the plain server.
void serve(httplib::Server& s, const std::string& plainStream) {
  s.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_header("Content-Range", "bytes 0-511/188000");
    res.set_content(std::string(512, 'G'), "video/mp2t");
  });
  // plainStream is captured by value because the handler runs long after serve has returned and
  // its argument is gone.
  s.Get("/list.m3u", [plainStream](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXTINF:-1,Listed\n" + plainStream + "\n", "audio/x-mpegurl");
  });
}

// Two local servers with the same routes, one plain and one over TLS, and a playlist with one
// entry on each. run starts the program in dir_, and the tests read the result files back from
// there.
class InsecureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = std::make_unique<TestPki>(TestPki::Make());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // certificate files the TLS server is built from.
    ASSERT_TRUE(pki_->Ok()) << pki_->Failure;
    // Started before its URL is asked for, since both servers hand out a playlist pointing at this
    // server's stream.
    plain_.Start();
    tls_ = std::make_unique<LocalServer>(
        std::make_unique<httplib::SSLServer>(pki_->ServerCert.c_str(), pki_->ServerKey.c_str()));
    serve(plain_.server(), plain_.Url("/stream"));
    // The list served over TLS names a plain HTTP stream, so only the download of the list
    // involves a certificate.
    serve(tls_->server(), plain_.Url("/stream"));
    tls_->Start();
    // The order is relied on below: rows[0] is the entry over TLS and rows[1] the plain one.
    dir_.write("playlist.m3u", "#EXTM3U\n#EXTINF:-1,Over TLS\n" + tls_->Url("/stream", "https") +
                                   "\n#EXTINF:-1,Plain\n" + plain_.Url("/stream") + "\n");
  }

  // chanvet check with `args`, trusting the test authority when `trusted`.
  ProgramResult run(std::vector<std::string> args, bool trusted = false) {
    // args is a copy, so the subcommand can be put in front without changing the caller's list.
    args.insert(args.begin(), {"check", "-q"});
    std::map<std::string, std::string> env;
    if (trusted) env["SSL_CERT_FILE"] = pki_->CaCert;
    return chanvet::testing::RunChanvet(args, dir_.path().string(), env);
  }

  // Members are destroyed in reverse order, so pki_, declared first, outlives the server that uses
  // its certificate files.
  std::unique_ptr<TestPki> pki_;
  LocalServer plain_;
  std::unique_ptr<LocalServer> tls_;
  TempDir dir_;
};

// Compared as a whole, so a column added, renamed or moved fails the test.
const std::vector<std::string> kDefaultHeader = {"playlist",     "line",    "title",       "group",
                                                 "url",          "verdict", "reason",      "status",
                                                 "content_type", "ms",      "duplicate_of"};

TEST_F(InsecureTest, WithoutItACertificateThatFailsIsTls) {
  const ProgramResult r = run({"-f", "playlist.m3u", "-o", "out"});
  // An offline entry does not make the run itself fail: the status is still 0.
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  std::vector<std::string> header;
  const auto rows = resultRows(dir_.path() / "out" / "results.csv", header);
  EXPECT_EQ(header, kDefaultHeader);  // no facts column without -k
  // An ASSERT, because the rows are indexed right below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("verdict"), "offline");
  EXPECT_EQ(rows[0].at("reason"), "tls");
  EXPECT_EQ(rows[1].at("verdict"), "online");
  const std::string summary = readFile(dir_.path() / "out" / "summary.md");
  // Without -k the section is missing altogether, whereas with -k its heading is expected even
  // when the count is 0.
  EXPECT_EQ(summary.find("Certificates not verified"), std::string::npos) << summary;
}

TEST_F(InsecureTest, WithItTheEntryIsWhatItAnswersAndMarked) {
  struct Case {
    std::vector<std::string> args;
    bool trusted;
    const char* facts;  // of the entry over TLS
  };
  // Covers both spellings of the option, with and without --deep, and both states of trust. Trust
  // alone decides the expected mark; the verdict is online throughout.
  const Case cases[] = {
      {{"-k"}, false, "tls-insecure"},
      {{"--insecure"}, false, "tls-insecure"},
      {{"-k", "--deep"}, false, "tls-insecure"},
      {{"-k"}, true, ""},  // a certificate that passes is not marked
      {{"-k", "--deep"}, true, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    // Names the failing combination, for example "-k --deep (untrusted)".
    SCOPED_TRACE(name + (c.trusted ? "(trusted)" : "(untrusted)"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "playlist.m3u", "-o", "out"});
    const ProgramResult r = run(args, c.trusted);
    ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
    std::vector<std::string> header;
    const auto rows = resultRows(dir_.path() / "out" / "results.csv", header);
    ASSERT_FALSE(header.empty());
    // With -k the extra column comes last, after the default ones.
    EXPECT_EQ(header.back(), "facts");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("verdict"), "online");
    EXPECT_EQ(rows[0].at("reason"), "ok");
    EXPECT_EQ(rows[0].at("facts"), c.facts);
    EXPECT_EQ(rows[1].at("verdict"), "online");
    EXPECT_EQ(rows[1].at("facts"), "");  // plain HTTP has no certificate
    const std::string summary = readFile(dir_.path() / "out" / "summary.md");
    // Derived from the expected facts, so the row and the summary are held to the same answer: a
    // heading with (1) when marked, with (0) when not.
    const bool marked = std::string(c.facts) == "tls-insecure";
    EXPECT_NE(summary.find(marked ? "## Certificates not verified (1)"
                                  : "## Certificates not verified (0)"),
              std::string::npos)
        << summary;
    // Comparing "was found" with marked checks both directions: the row must be there for a
    // certificate that failed and must be absent for one that passed.
    EXPECT_EQ(summary.find("| Over TLS | " + tls_->Url("/stream", "https") + " | online |") !=
                  std::string::npos,
              marked)
        << summary;
  }
}

TEST_F(InsecureTest, APlaylistDownloadOverACertificateThatFailsNeedsIt) {
  const std::string url = tls_->Url("/list.m3u", "https");
  {
    const ProgramResult r = run({"--strict", "-u", url, "-o", "out"});
    // With --strict, a playlist that could not be downloaded is expected to give status 2. The
    // summary is still written and has a section for it.
    EXPECT_EQ(r.status, 2) << r.Describe() << "\n" << r.err;
    const std::string summary = readFile(dir_.path() / "out" / "summary.md");
    EXPECT_NE(summary.find("## Playlists not read"), std::string::npos) << summary;
  }
  for (const char* k : {"-k", "--insecure"}) {
    SCOPED_TRACE(k);
    const ProgramResult r = run({k, "--strict", "-u", url, "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
    std::vector<std::string> header;
    const auto rows = resultRows(dir_.path() / "out" / "results.csv", header);
    // The downloaded list has a single entry, so one row shows that it was fetched and parsed.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("title"), "Listed");
    EXPECT_EQ(rows[0].at("verdict"), "online");
    // The mark belongs to an entry's own connection: the list came over an unverified certificate,
    // but its stream is plain HTTP, so the cell stays empty.
    EXPECT_EQ(rows[0].at("facts"), "");
  }
}

}  // namespace
