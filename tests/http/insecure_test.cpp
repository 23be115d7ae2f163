// Insecure requests (-k): a certificate that fails verification is accepted,
// and PeerUnverified / ProbeAnswer::tlsUnverified tell which did: a chain
// from an authority the store lacks, or a name the certificate does not
// hold; never one that passes, also on a connection used before.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/fetch.hpp"
#include "http/probe/run.hpp"
#include "http/transport.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/probe_settings.hpp"
#include "support/tls.hpp"

namespace {

using chanvet::testing::LocalServer;
using chanvet::testing::ScopedEnv;
using chanvet::testing::TestPki;

// Starts a TLS server that presents the certificate of `pki`; the caller owns it. The routes are
// registered before Start, so no request can arrive ahead of them.
std::unique_ptr<LocalServer> serveTls(const TestPki& pki) {
  auto srv = std::make_unique<LocalServer>(
      std::make_unique<httplib::SSLServer>(pki.ServerCert.c_str(), pki.ServerKey.c_str()));
  (*srv)->Get("/list.m3u", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n", "audio/x-mpegurl");
  });
  (*srv)->Get("/hop", [](const httplib::Request&, httplib::Response& res) {
    // The target has no host, so the redirect stays on this server and meets the same certificate
    // again.
    res.set_redirect("/list.m3u");
  });
  srv->Start();
  return srv;
}

// Holds two separately made authorities, of which the environment names only the first. A server
// using the second therefore has a chain that cannot be verified, while one using the first fails
// only on a wrong name.
class InsecureTest : public ::testing::Test {
 protected:
  // The key material is made once and shared by the tests of this suite; only the environment is
  // set up anew for each test.
  static void SetUpTestSuite() {
    trusted_ = std::make_unique<TestPki>(TestPki::Make());
    other_ = std::make_unique<TestPki>(TestPki::Make());
  }
  static void TearDownTestSuite() {
    trusted_.reset();
    other_.reset();
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, but TearDown still runs; resetting an
    // empty `env_` is harmless.
    ASSERT_TRUE(trusted_->Ok()) << trusted_->Failure;
    ASSERT_TRUE(other_->Ok()) << other_->Failure;
    env_ = std::make_unique<ScopedEnv>();
    // SSL_CERT_DIR is unset as well, so that a directory from the caller's environment cannot add
    // authorities to the store.
    env_->Set("SSL_CERT_FILE", trusted_->CaCert).Unset("SSL_CERT_DIR");
    chanvet::http::ReloadEnvironmentForTesting();
  }
  void TearDown() override {
    // Same order as in SetUp: the variables change first, then the transport reloads them. The
    // other way round, the reload would still see this test's values.
    env_.reset();
    chanvet::http::ReloadEnvironmentForTesting();
  }

  static std::unique_ptr<TestPki> trusted_, other_;
  std::unique_ptr<ScopedEnv> env_;
};
std::unique_ptr<TestPki> InsecureTest::trusted_, InsecureTest::other_;

// Passed to onHeader as its user pointer. It carries the easy handle because libcurl does not give
// the callback one.
struct Seen {
  CURL* Easy = nullptr;
  int Calls = 0;
  bool Unverified = false;
};

// Asks about the certificate on the first header line, when the handshake is over and the
// connection still belongs to the transfer. Returning anything but the full byte count would make
// libcurl abort the transfer.
std::size_t onHeader(char*, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Seen*>(user);
  if (s->Calls++ == 0) s->Unverified = chanvet::http::PeerUnverified(s->Easy);
  return size * n;
}

// Without a write callback libcurl would print the body to standard output.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// One insecure GET of `url`, with `host` resolved to 127.0.0.1: whether the
// header callback saw a certificate that fails.
bool unverified(const std::string& url, const std::string& host, int port) {
  CURL* e = curl_easy_init();
  EXPECT_NE(e, nullptr);
  Seen s;
  s.Easy = e;
  // The profile goes first, so that the options set below take effect over anything it sets. The
  // last argument makes the request insecure.
  chanvet::http::UseProbeProfile(e, std::chrono::seconds(10), true);
  curl_slist* resolve = nullptr;
  // libcurl expects host:port:address here. A name such as wrong.example thus reaches the local
  // server without DNS, while the certificate is still checked against that name.
  const std::string entry = host + ":" + std::to_string(port) + ":127.0.0.1";
  resolve = curl_slist_append(resolve, entry.c_str());
  curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = curl_easy_perform(e);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  // With no header seen, Unverified would keep its initial false and the cases expecting false
  // would pass without having tested anything.
  EXPECT_GT(s.Calls, 0);
  curl_easy_cleanup(e);
  // libcurl does not copy the list, so it is freed only after the handle that refers to it.
  curl_slist_free_all(resolve);
  return s.Unverified;
}

TEST_F(InsecureTest, PeerUnverifiedTellsChainAndName) {
  auto good = serveTls(*trusted_);
  auto foreign = serveTls(*other_);
  LocalServer plain;
  plain->Get("/list.m3u", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n", "audio/x-mpegurl");
  });
  plain.Start();
  // The port picks the server and thereby the authority, while the host picks the name to be
  // checked; the two vary independently.
  struct Case {
    const char* name;
    int port;
    std::string scheme, host;
    bool unverified;
  } cases[] = {
      {"trusted, its address", good->Port(), "https", "127.0.0.1", false},
      {"trusted, its name", good->Port(), "https", "localhost", false},
      {"trusted, another name", good->Port(), "https", "wrong.example", true},
      {"unknown authority", foreign->Port(), "https", "127.0.0.1", true},
      {"unknown authority, its name", foreign->Port(), "https", "localhost", true},
      {"plain http", plain.Port(), "http", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.scheme + "://" + c.host + ":" + std::to_string(c.port) + "/list.m3u";
    EXPECT_EQ(unverified(url, c.host, c.port), c.unverified);
  }
}

TEST_F(InsecureTest, DownloadsAcceptAFailingCertificateOnlyWhenAsked) {
  auto foreign = serveTls(*other_);
  // Starting at /hop makes the insecure setting prove itself across a redirect: the body expected
  // below is that of /list.m3u.
  const std::string url = foreign->Url("/hop", "https");
  const auto strict = chanvet::http::Fetch(url);
  ASSERT_TRUE(strict.Err);
  // Any failure would set Err, so the message is searched to make sure that the certificate was
  // the cause.
  EXPECT_NE(strict.Err->Message.find("certificate"), std::string::npos) << strict.Err->Message;
  const auto loose =
      chanvet::http::Fetch(url, chanvet::http::kPlaylistTimeout, 1 << 20, /*insecure=*/true);
  ASSERT_FALSE(loose.Err) << loose.Err->Message;
  EXPECT_EQ(loose.Value, "#EXTM3U\n");
}

// Stores each answer under its request index. Done takes the mutex because answers may come from
// more than one loop.
struct Recorder final : chanvet::http::ProbeHandler {
  // Depends on `urls` being declared ahead of `seen`, whose size is taken from it.
  explicit Recorder(std::vector<std::string> u) : urls(std::move(u)), seen(urls.size()) {}
  const std::string& Url(std::size_t i) override { return urls.at(i); }
  void Done(std::size_t i, const chanvet::http::ProbeAnswer& a) override {
    std::lock_guard lock(mu);
    seen.at(i) = {a.kind, a.status, a.tlsUnverified, std::string(a.error)};
  }
  struct Seen {
    chanvet::http::ProbeAnswer::Kind Kind = chanvet::http::ProbeAnswer::Kind::NotBuilt;
    long Status = 0;
    bool Unverified = false;
    std::string Error;
  };
  std::vector<std::string> urls;
  std::vector<Seen> seen;
  std::mutex mu;
};

// Probes of two servers in turn on few slots, so that handles and
// connections are used again: each answer says what its own server's
// certificate did; without Insecure those of the unknown authority fail.
TEST_F(InsecureTest, ProbesTellEachAnswersCertificate) {
  auto good = serveTls(*trusted_);
  auto foreign = serveTls(*other_);
  std::vector<std::string> urls;
  for (int i = 0; i < 40; ++i) {
    // Servers change every two requests and paths every request: 0 and 1 go to `good`, 2 and 3 to
    // `foreign`, 4 and 5 to `good` again. Each server thus gets both the redirect and the direct
    // path.
    const auto& srv = (i / 2) % 2 ? foreign : good;
    urls.push_back(srv->Url(i % 2 ? "/list.m3u" : "/hop", "https"));
  }
  for (bool insecure : {true, false}) {
    SCOPED_TRACE(insecure ? "insecure" : "verified");
    Recorder rec(urls);
    // Two slots for 40 requests force handles to be reused, so a verdict left over from an earlier
    // request would show up in a later answer.
    auto settings = chanvet::testing::PlainProbes(2, std::chrono::seconds(10));
    settings.Insecure = insecure;
    { chanvet::http::ProbeRun run(urls.size(), settings, rec); }
    for (std::size_t i = 0; i < urls.size(); ++i) {
      SCOPED_TRACE(urls[i]);
      // Must mirror the choice of server made when the URLs were built.
      const bool foreignOne = (i / 2) % 2 == 1;
      const auto& s = rec.seen[i];
      if (!insecure && foreignOne) {
        EXPECT_EQ(s.Kind, chanvet::http::ProbeAnswer::Kind::SendFailed);
        // A refused certificate is reported as a failed send; the flag is kept for certificates
        // that were accepted despite failing.
        EXPECT_FALSE(s.Unverified);
        continue;
      }
      EXPECT_EQ(s.Kind, chanvet::http::ProbeAnswer::Kind::Answered) << s.Error;
      EXPECT_EQ(s.Status, 206);  // a ranged GET
      // Foreign requests of the verified pass have already been skipped, so true is expected only
      // for foreign ones in the insecure pass. The trusted server must read false in both.
      EXPECT_EQ(s.Unverified, insecure && foreignOne);
    }
  }
}

}  // namespace
