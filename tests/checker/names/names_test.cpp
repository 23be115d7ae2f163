// Channels on host names, resolved by a real name server (dnsmasq) through
// this process's own resolver configuration: a name that does not exist, a
// name server that refuses, and one that never answers are each `dns`, never
// `timeout`; and a name's failure costs the other channels nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "checker/prober.hpp"
#include "checker/reasons.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/name_server.hpp"
#include "support/run_context.hpp"
#include "utils/utils.hpp"

namespace {

using chanvet::playlist::Channel;
using chanvet::playlist::Playlist;
namespace checker = chanvet::checker;
using chanvet::testing::LocalServer;
using chanvet::testing::LogCapture;
using chanvet::testing::OwnNameServers;
using chanvet::testing::TestRun;

Channel makeChannel(const std::string& title, const std::string& url) {
  Channel ch;
  ch.Id = chanvet::utils::Md5str(url);
  ch.Title = title;
  ch.URL = url;
  ch.Attributes.emplace();
  return ch;
}

Playlist makePlaylist(const std::vector<Channel>& channels) {
  Playlist pls;
  pls.Url = "names.m3u";
  pls.Source = "-f";
  pls.IsOnline = true;
  pls.Channels.emplace();
  for (const auto& ch : channels) pls.Channels->insert_or_assign(ch.Id, ch);
  return pls;
}

class NamesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dns_ = new OwnNameServers({{"live.names.test", "127.0.0.1"}, {"slow.names.test", "127.0.0.1"}});
    if (!dns_->Ready()) {
      skip_ = "no name server of the test's own: " + dns_->Why();
    } else if (!dns_->UseForThisProcess()) {
      skip_ = "cannot point this process's resolver at it: " + dns_->Why();
    }
  }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    server_->Get("/live.ts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(188, 'G'), "video/mp2t");
    });
    server_->Get(R"(/slow/(\d+).ts)", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content(std::string(188, 'G'), "video/mp2t");
    });
    server_.Start();
  }
  void TearDown() override { server_.Stop(); }

  std::string live(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.Port()) + path;
  }

  // The reasons of the channels of `urls`, in that order, from one check.
  std::vector<std::string> reasonsOf(const std::vector<std::string>& urls,
                                     std::vector<std::string>* log = nullptr) {
    std::vector<Channel> channels;
    for (std::size_t i = 0; i < urls.size(); ++i)
      channels.push_back(makeChannel("Channel " + std::to_string(i), urls[i]));
    std::vector<checker::ProbeFact> facts;
    LogCapture capture;
    Playlist out = checker::CheckChannels(run_.Context(), makePlaylist(channels), nullptr, &facts);
    if (log != nullptr) *log = capture.Lines();
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      EXPECT_EQ(out.Channels->valueAt(i).URL, urls[i]);
      reasons.emplace_back(checker::ReasonName(facts.at(i).Why));
    }
    return reasons;
  }

  static inline OwnNameServers* dns_ = nullptr;
  static inline std::string skip_;
  TestRun run_;
  LocalServer server_{16};
};

// Each way a name fails is `dns`; the error line says which way: the name
// server's answer (no such name, or a failure) or none within the limit.
TEST_F(NamesTest, EveryNameFailureIsDns) {
  run_.Options.Probe.TimeoutSec = 2;  // shorter than glibc's 2 x 5 s of a silent server
  run_.Options.Verbose = true;
  const std::vector<std::string> urls = {
      live("live.names.test", "/live.ts"),
      live("gone.nx.test", "/live.ts"),
      live("any.refused.test", "/live.ts"),
      live("any.silent.test", "/live.ts"),
  };
  std::vector<std::string> log;
  EXPECT_EQ(reasonsOf(urls, &log), (std::vector<std::string>{"ok", "dns", "dns", "dns"}))
      << ::testing::PrintToString(log);
  auto errorOf = [&](const std::string& host) -> std::string {
    for (const std::string& line : log)
      if (line.rfind("> Error: ", 0) == 0 && line.find(host) != std::string::npos) return line;
    return "";
  };
  EXPECT_NE(errorOf("gone.nx.test").find("Could not resolve host: gone.nx.test"),
            std::string::npos);
  EXPECT_NE(errorOf("any.refused.test").find("Could not resolve host: any.refused.test"),
            std::string::npos);
  EXPECT_NE(errorOf("any.silent.test").find("Resolving timed out after"), std::string::npos)
      << errorOf("any.silent.test");
}

// A resolver that gives up before the channel's limit does (resolv.conf's
// own time-out): `dns` as well.
TEST_F(NamesTest, ResolverThatGivesUpFirstIsDns) {
  ASSERT_TRUE(dns_->UseForThisProcess("timeout:1 attempts:1")) << dns_->Why();
  run_.Options.Probe.TimeoutSec = 8;
  const std::vector<std::string> reasons =
      reasonsOf({live("live.names.test", "/live.ts"), live("other.silent.test", "/live.ts")});
  EXPECT_TRUE(dns_->UseForThisProcess()) << dns_->Why();
  EXPECT_EQ(reasons, (std::vector<std::string>{"ok", "dns"}));
}

// A silent name server holds no one else up: its channel's lookup is left
// behind when its limit runs out, and the other channels of the same loop,
// one after another on one host (--per-host 1) while the lookup goes on,
// all get their answers in time.
TEST_F(NamesTest, SilentNameServerCostsOthersNothing) {
  run_.Options.Probe.TimeoutSec = 3;
  run_.Options.Probe.PerHost = 1;
  std::vector<std::string> urls = {live("held.silent.test", "/live.ts")};
  for (int i = 0; i < 7; ++i)
    urls.push_back(live("slow.names.test", "/slow/" + std::to_string(i) + ".ts"));
  std::vector<std::string> want(urls.size(), "ok");
  want[0] = "dns";
  EXPECT_EQ(reasonsOf(urls), want);
}

}  // namespace
