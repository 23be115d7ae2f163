// Proxies from HTTP_PROXY, HTTPS_PROXY, NO_PROXY and their lower-case forms.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "http/fetch.hpp"
#include "http/transport.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"

namespace {

using chanvet::http::Fetch;
using chanvet::testing::LocalServer;
using chanvet::testing::LoopbackPort;
using chanvet::testing::ScopedEnv;

const char* const kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};

// A forward proxy answers requests in absolute form ("GET http://host/path")
// with its own name and the target, so a test sees who answered what.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kProxyVars) env_.Unset(n);
    for (auto* p : {&proxyA_, &proxyB_}) {
      const std::string name = p == &proxyA_ ? "A" : "B";
      (*p)->Get(".*", [this, name](const httplib::Request& req, httplib::Response& res) {
        {
          std::lock_guard<std::mutex> g(mu_);
          targets_.push_back(name + " " + req.target);
        }
        res.set_content("proxy " + name, "text/plain");
      });
      p->Start();
    }
    origin_->Get("/list.m3u", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("origin", "text/plain");
    });
    origin_.Start();
  }

  void Use() { chanvet::http::ReloadEnvironmentForTesting(); }

  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> g(mu_);
    return targets_;
  }

  // Members go in reverse order: the environment is put back first, then the
  // transport reads it again for the tests that follow.
  struct Reload {
    ~Reload() { chanvet::http::ReloadEnvironmentForTesting(); }
  } reload_;
  ScopedEnv env_;
  std::mutex mu_;
  std::vector<std::string> targets_;
  LocalServer proxyA_, proxyB_, origin_;
};

TEST_F(ProxyTest, EitherSpellingNamesTheHttpProxyLowerCaseFirst) {
  const std::string a = proxyA_.Base(), b = proxyB_.Base();
  struct Case {
    const char* Name;
    std::vector<std::pair<const char*, std::string>> Vars;
    std::string Answer;
  } cases[] = {
      {"upper case only", {{"HTTP_PROXY", a}}, "proxy A"},
      {"lower case only", {{"http_proxy", b}}, "proxy B"},
      {"both: lower case wins", {{"HTTP_PROXY", a}, {"http_proxy", b}}, "proxy B"},
      {"empty lower case counts as unset", {{"HTTP_PROXY", a}, {"http_proxy", ""}}, "proxy A"},
      {"https proxy is not used for http", {{"HTTPS_PROXY", a}}, "origin"},
      {"different proxies per scheme", {{"HTTP_PROXY", a}, {"HTTPS_PROXY", b}}, "proxy A"},
      {"ALL_PROXY is not read", {{"ALL_PROXY", a}, {"all_proxy", a}}, "origin"},
  };
  const std::string url = "http://playlists.example.invalid/list.m3u";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScopedEnv vars;
    for (const char* n : kProxyVars) vars.Unset(n);
    for (const auto& [k, v] : c.Vars) vars.Set(k, v);
    Use();
    const bool direct = c.Answer == "origin";
    const auto r = Fetch(direct ? origin_.Url("/list.m3u") : url);
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value, c.Answer);
  }
  const auto t = targets();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], "A " + url);
  for (const std::string& x : t) EXPECT_NE(x.find(url), std::string::npos) << x;
}

TEST_F(ProxyTest, NoProxyHostsAreReachedDirectly) {
  for (const char* var : {"NO_PROXY", "no_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv vars;
    vars.Set("HTTP_PROXY", proxyA_.Base()).Set(var, "localhost,127.0.0.1");
    Use();
    const auto r = Fetch(origin_.Url("/list.m3u"));
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value, "origin");
  }
  {
    // Lower case wins here too: "other" exempts nothing we ask for.
    ScopedEnv vars;
    vars.Set("HTTP_PROXY", proxyA_.Base()).Set("NO_PROXY", "127.0.0.1").Set("no_proxy", "other");
    Use();
    const auto r = Fetch(origin_.Url("/list.m3u"));
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value, "proxy A");
  }
  EXPECT_EQ(targets().size(), 1u);
}

// An https URL never goes to the http proxy: with only HTTP_PROXY set it is
// sent directly (here to a port that refuses it).
TEST_F(ProxyTest, HttpsUrlDoesNotUseTheHttpProxy) {
  LoopbackPort httpProxy;
  httpProxy.Listen();
  LoopbackPort closed;
  ScopedEnv vars;
  vars.Set("HTTP_PROXY", httpProxy.Base());
  Use();
  const auto r = Fetch(closed.Base("https") + "/list.m3u");
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->Message.find("Connection refused"), std::string::npos) << r.Err->Message;
  EXPECT_FALSE(httpProxy.HasPendingConnection(100));
}

// When only http has a proxy, libcurl chooses per hop; ALL_PROXY must not
// become the https proxy then.
TEST_F(ProxyTest, AllProxyIsNotTheFallbackForHttps) {
  LoopbackPort allProxy;
  allProxy.Listen();
  LoopbackPort closed;
  ScopedEnv vars;
  vars.Set("HTTP_PROXY", proxyA_.Base())
      .Set("ALL_PROXY", allProxy.Base())
      .Set("all_proxy", allProxy.Base());
  Use();
  const auto r = Fetch(closed.Base("https") + "/list.m3u");
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->Message.find("Connection refused"), std::string::npos) << r.Err->Message;
  EXPECT_FALSE(allProxy.HasPendingConnection(100));
  const auto viaA = Fetch("http://playlists.example.invalid/list.m3u");
  ASSERT_FALSE(viaA.Err) << viaA.Err->Message;
  EXPECT_EQ(viaA.Value, "proxy A");
}

// Reading the environment happens once: a change after it is not seen.
TEST_F(ProxyTest, EnvironmentIsReadOnce) {
  Use();
  ScopedEnv vars;
  vars.Set("HTTP_PROXY", proxyA_.Base()).Set("http_proxy", proxyA_.Base());
  const auto r = Fetch(origin_.Url("/list.m3u"));
  ASSERT_FALSE(r.Err) << r.Err->Message;
  EXPECT_EQ(r.Value, "origin");
  EXPECT_TRUE(targets().empty());
}

}  // namespace
