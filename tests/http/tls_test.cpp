// HTTPS through the shared transport, trusting a test authority named by
// SSL_CERT_FILE or SSL_CERT_DIR.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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

using chanvet::http::Fetch;
using chanvet::testing::LocalServer;
using chanvet::testing::ScopedEnv;
using chanvet::testing::TestPki;

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(TestPki::Make()); }
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(pki_->Ok()) << pki_->Failure;
    srv_ = Serve();
  }

  // A new server of /list.m3u and /hop on 127.0.0.1; with `answers`, that
  // many answers per connection at most.
  static std::unique_ptr<LocalServer> Serve(std::size_t answers = 0) {
    auto srv = std::make_unique<LocalServer>(
        std::make_unique<httplib::SSLServer>(pki_->ServerCert.c_str(), pki_->ServerKey.c_str()));
    if (answers > 0) (*srv)->set_keep_alive_max_count(answers);
    (*srv)->Get("/list.m3u", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("#EXTM3U\n" + req.get_header_value("User-Agent") + "\n", "audio/x-mpegurl");
    });
    (*srv)->Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/list.m3u");
    });
    srv->Start();
    return srv;
  }

  void TearDown() override {
    srv_.reset();
    // Whatever a case set, the next one starts from the process environment.
    chanvet::http::ReloadEnvironmentForTesting();
  }

  static std::unique_ptr<TestPki> pki_;
  std::unique_ptr<LocalServer> srv_;
};
std::unique_ptr<TestPki> TlsTest::pki_;

const std::string kBody = std::string("#EXTM3U\n") + chanvet::http::kUserAgent + "\n";

TEST_F(TlsTest, TrustStoreFileNamesTheAuthority) {
  ScopedEnv env;
  env.Set("SSL_CERT_FILE", pki_->CaCert).Unset("SSL_CERT_DIR");
  chanvet::http::ReloadEnvironmentForTesting();
  for (const char* path : {"/list.m3u", "/hop"}) {
    SCOPED_TRACE(path);
    const auto r = Fetch(srv_->Url(path, "https"));
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value, kBody);
  }
}

TEST_F(TlsTest, TrustStoreDirectoryNamesTheAuthority) {
  ScopedEnv env;
  env.Unset("SSL_CERT_FILE").Set("SSL_CERT_DIR", pki_->CaDir);
  chanvet::http::ReloadEnvironmentForTesting();
  const auto r = Fetch(srv_->Url("/list.m3u", "https"));
  ASSERT_FALSE(r.Err) << r.Err->Message;
  EXPECT_EQ(r.Value, kBody);
}

// Without the authority in the trust store the certificate check fails the
// request before any answer.
TEST_F(TlsTest, UnknownAuthorityFailsTheRequest) {
  TestPki other = TestPki::Make();
  ASSERT_TRUE(other.Ok()) << other.Failure;
  ScopedEnv env;
  env.Set("SSL_CERT_FILE", other.CaCert).Set("SSL_CERT_DIR", other.CaDir);
  chanvet::http::ReloadEnvironmentForTesting();
  const std::string url = srv_->Url("/list.m3u", "https");
  const auto r = Fetch(url);
  ASSERT_TRUE(r.Err);
  const std::string frame = "Get \"" + url + "\": ";
  EXPECT_EQ(r.Err->Message.substr(0, frame.size()), frame) << r.Err->Message;
  EXPECT_NE(r.Err->Message.find("certificate"), std::string::npos) << r.Err->Message;
  EXPECT_TRUE(r.Value.empty());
}

// The certificate names 127.0.0.1 and localhost only: another name for the
// same server fails the host check.
TEST_F(TlsTest, HostNameIsVerified) {
  ScopedEnv env;
  env.Set("SSL_CERT_FILE", pki_->CaCert).Unset("SSL_CERT_DIR");
  chanvet::http::ReloadEnvironmentForTesting();
  LocalServer other(
      std::make_unique<httplib::SSLServer>(pki_->ServerCert.c_str(), pki_->ServerKey.c_str()));
  other->Get("/list.m3u", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n", "audio/x-mpegurl");
  });
  other.Start("127.0.0.2");
  const std::string url = other.Url("/list.m3u", "https");
  const auto r = Fetch(url);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message.rfind("Get \"" + url + "\": ", 0), 0u) << r.Err->Message;
  EXPECT_NE(r.Err->Message.find("host name"), std::string::npos) << r.Err->Message;
  EXPECT_EQ(r.Err->Message.find("onnect"), std::string::npos)
      << "not a host check: " << r.Err->Message;
}

// Which trust store a request is checked against, for downloads and probes
// alike: a file or a directory naming the authority, the server's own
// certificate (any certificate of the store may end a chain), the system
// bundle with the authority after it, another authority, a file that does
// not exist. Each case has a server of its own: connections and TLS sessions
// made under one store are not the next case's.
struct StoreCase {
  const char* Name;
  std::string File;  // SSL_CERT_FILE; empty: unset
  std::string Dir;   // SSL_CERT_DIR; empty: unset
  bool Trusted;
  std::string Cause;  // in the failure text when not trusted
};

class TrustStoreTest : public TlsTest {
 protected:
  std::vector<StoreCase> Cases() {
    other_ = std::make_unique<TestPki>(TestPki::Make());
    EXPECT_TRUE(other_->Ok()) << other_->Failure;
    const std::string bundle = pki_->Dir + "/bundle.pem";
    {
      std::ofstream out(bundle, std::ios::binary);
      std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
      std::ifstream ca(pki_->CaCert, std::ios::binary);
      out << system.rdbuf() << ca.rdbuf();
    }
    return {
        {"authority file", pki_->CaCert, "", true, ""},
        {"authority directory", "", pki_->CaDir, true, ""},
        {"server certificate", pki_->ServerCert, "", true, ""},
        {"system bundle and authority", bundle, "", true, ""},
        {"other authority", other_->CaCert, other_->CaDir, false, "certificate"},
        // libcurl's own text, whether the store was read for the context
        // callback or libcurl read it
        {"missing file", pki_->Dir + "/missing.pem", "", false,
         "error setting certificate file: " + pki_->Dir + "/missing.pem"},
    };
  }

  static void Use(chanvet::testing::ScopedEnv& env, const StoreCase& c) {
    if (c.File.empty())
      env.Unset("SSL_CERT_FILE");
    else
      env.Set("SSL_CERT_FILE", c.File);
    if (c.Dir.empty())
      env.Unset("SSL_CERT_DIR");
    else
      env.Set("SSL_CERT_DIR", c.Dir);
    chanvet::http::ReloadEnvironmentForTesting();
  }

  std::unique_ptr<TestPki> other_;
};

TEST_F(TrustStoreTest, DownloadsAreCheckedAgainstTheStore) {
  for (const StoreCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ScopedEnv env;
    Use(env, c);
    srv_ = Serve();
    const std::string url = srv_->Url("/hop", "https");
    // twice: the second request may find what the first left behind
    for (int i = 0; i < 2; ++i) {
      const auto r = Fetch(url);
      if (c.Trusted) {
        ASSERT_FALSE(r.Err) << r.Err->Message;
        EXPECT_EQ(r.Value, kBody);
      } else {
        ASSERT_TRUE(r.Err);
        EXPECT_EQ(r.Err->Message.rfind("Get \"" + url + "\": ", 0), 0u) << r.Err->Message;
        EXPECT_NE(r.Err->Message.find(c.Cause), std::string::npos) << r.Err->Message;
        EXPECT_TRUE(r.Value.empty());
      }
    }
  }
}

struct ProbeRecorder final : chanvet::http::ProbeHandler {
  explicit ProbeRecorder(std::vector<std::string> u) : urls(std::move(u)), seen(urls.size()) {}
  const std::string& Url(std::size_t i) override { return urls.at(i); }
  void Done(std::size_t i, const chanvet::http::ProbeAnswer& a) override {
    std::lock_guard lock(mu);
    seen.at(i) = {a.kind, a.status, std::string(a.error)};
  }
  struct Seen {
    chanvet::http::ProbeAnswer::Kind Kind = chanvet::http::ProbeAnswer::Kind::NotBuilt;
    long Status = 0;
    std::string Error;
  };
  std::vector<std::string> urls;
  std::vector<Seen> seen;
  std::mutex mu;
};

// Many probes on a few loops: every connection of every loop is checked
// against the same store.
TEST_F(TrustStoreTest, ProbesAreCheckedAgainstTheStore) {
  for (const StoreCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ScopedEnv env;
    Use(env, c);
    // One answer per connection: the server closes idle connections in ways
    // a client may only see when it sends on them again.
    srv_ = Serve(1);
    std::vector<std::string> urls;
    for (int i = 0; i < 40; ++i) urls.push_back(srv_->Url(i % 2 ? "/list.m3u" : "/hop", "https"));
    ProbeRecorder rec(urls);
    {
      chanvet::http::ProbeRun run(urls.size(),
                                  chanvet::testing::PlainProbes(20, std::chrono::seconds(10)), rec);
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& s = rec.seen[i];
      if (c.Trusted) {
        EXPECT_EQ(s.Kind, chanvet::http::ProbeAnswer::Kind::Answered) << s.Error;
        EXPECT_EQ(s.Status, 206);
      } else {
        EXPECT_EQ(s.Kind, chanvet::http::ProbeAnswer::Kind::SendFailed);
        EXPECT_EQ(s.Error.rfind("Get \"" + urls[i] + "\": ", 0), 0u) << s.Error;
        EXPECT_NE(s.Error.find(c.Cause), std::string::npos) << s.Error;
      }
    }
  }
}

// The trust store is read when the first TLS connection needs it: a run
// without one never opens the file (the system bundle costs tens of
// milliseconds to read).
TEST_F(TlsTest, TrustStoreIsReadOnlyForTls) {
  const std::string copy = pki_->Dir + "/lazy.pem";
  std::filesystem::copy_file(pki_->CaCert, copy, std::filesystem::copy_options::overwrite_existing);
  ScopedEnv env;
  env.Set("SSL_CERT_FILE", copy).Unset("SSL_CERT_DIR");
  chanvet::http::ReloadEnvironmentForTesting();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, copy.c_str(), IN_OPEN), 0) << std::strerror(errno);
  const auto opened = [watch] {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (::read(watch, buf, sizeof buf) > 0) any = true;
    return any;
  };

  LocalServer plain;
  plain->Get("/list.m3u", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n", "audio/x-mpegurl");
  });
  plain.Start();
  const auto got = Fetch(plain.Url("/list.m3u"));
  ASSERT_FALSE(got.Err) << got.Err->Message;
  std::vector<std::string> urls(6, plain.Url("/list.m3u"));
  ProbeRecorder rec(urls);
  {
    chanvet::http::ProbeRun run(urls.size(),
                                chanvet::testing::PlainProbes(3, std::chrono::seconds(10)), rec);
  }
  for (const auto& s : rec.seen) EXPECT_EQ(s.Status, 206) << s.Error;
  EXPECT_FALSE(opened()) << "read without a TLS connection";

  const auto r = Fetch(srv_->Url("/list.m3u", "https"));
  ASSERT_FALSE(r.Err) << r.Err->Message;
  EXPECT_TRUE(opened()) << "the TLS connection did not read " << copy;
  ::close(watch);
}

}  // namespace
