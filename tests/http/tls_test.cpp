// HTTPS through the shared transport, trusting a test authority named by
// SSL_CERT_FILE or SSL_CERT_DIR.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/fetch.hpp"
#include "http/transport.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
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
    srv_ = std::make_unique<LocalServer>(
        std::make_unique<httplib::SSLServer>(pki_->ServerCert.c_str(), pki_->ServerKey.c_str()));
    (*srv_)->Get("/list.m3u", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("#EXTM3U\n" + req.get_header_value("User-Agent") + "\n", "audio/x-mpegurl");
    });
    (*srv_)->Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/list.m3u");
    });
    srv_->Start();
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

}  // namespace
