// Several chanvet processes with claims on one registry and one redis-server
// of the test's own: they share the work, a killed one loses its claim when
// the lease runs out (and a worker of several passes then checks it), a
// claim of another is never deleted, the server going
// away leaves the run going, and without the setting nothing of it is sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/redis.hpp"
#include "support/temp_dir.hpp"

using namespace chanvet::testing;
using namespace std::chrono_literals;

namespace {

int countLines(const std::string& out, const std::string& text) {
  int n = 0;
  for (std::size_t pos = 0; (pos = out.find(text, pos)) != std::string::npos; pos += text.size())
    ++n;
  return n;
}

// Playlists /p/NAME.m3u, one channel each (/s/NAME, a stream), served by a
// local HTTP server that counts the downloads of each.
class Registry {
 public:
  explicit Registry(std::chrono::milliseconds delay = 0ms) : server_(16) {
    server_->Get(
        R"(/p/([^/]+)\.m3u)", [this, delay](const httplib::Request& req, httplib::Response& res) {
          const std::string name = req.matches[1];
          std::function<void(const std::string&)> hook;
          {
            std::lock_guard lock(mu_);
            ++hits_[name];
            hook = onHit_;
          }
          if (hook) hook(name);
          if (delay.count() > 0) std::this_thread::sleep_for(delay);
          res.set_content("#EXTM3U\n#EXTINF:-1," + name + "\n" + server_.Url("/s/" + name) + "\n",
                          "audio/x-mpegurl");
        });
    server_->Get(R"(/s/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(188, '\x47'), "video/mp2t");
    });
    server_.Start();
  }

  // Writes the registry of `names` and returns its path.
  std::string Write(const TempDir& dir, const std::vector<std::string>& names) const {
    std::ofstream ini(dir.file("playlists.ini"));
    for (const auto& n : names)
      ini << "[" << n << "]\nname = " << n << "\npls = " << Url(n) << "\n\n";
    return dir.file("playlists.ini");
  }
  std::string Url(const std::string& name) const { return server_.Url("/p/" + name + ".m3u"); }
  std::map<std::string, int> Hits() const {
    std::lock_guard lock(mu_);
    return hits_;
  }

  // `hook` is called on the server's thread at each download, before it is
  // answered; it may be set while the server runs.
  void OnHit(std::function<void(const std::string& name)> hook) {
    std::lock_guard lock(mu_);
    onHit_ = std::move(hook);
  }

 private:
  // Declared before the server, so that they outlive its threads: members
  // are destroyed in reverse order.
  mutable std::mutex mu_;
  std::map<std::string, int> hits_;
  std::function<void(const std::string& name)> onHit_;
  LocalServer server_;
};

std::map<std::string, std::string> workerEnv(const OwnRedis& redis,
                                             std::map<std::string, std::string> more = {}) {
  std::map<std::string, std::string> env = {{"CACHE_ENABLED", "1"},
                                            {"CACHE_HOST", "127.0.0.1"},
                                            {"CACHE_PORT", std::to_string(redis.port())},
                                            {"CACHE_CLAIMS", "true"}};
  for (auto& [k, v] : more) env[k] = v;
  return env;
}

Program worker(const TempDir& dir, const std::map<std::string, std::string>& env,
               std::vector<std::string> args = {}) {
  Program p;
  p.argv = {CHANVET_BINARY, "check", "-t", dir.file("no-tags.json")};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.dir = dir.path().string();
  p.env = env;
  return p;
}

TEST(Workers, FourWorkersCheckEachPlaylistOnce) {
  OwnRedis redis;
  ASSERT_TRUE(redis.running()) << "could not start redis-server";
  Registry registry(30ms);
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("list" + std::to_string(i));
  registry.Write(dir, names);

  std::vector<ProgramResult> results(4);
  {
    std::vector<std::thread> workers;
    for (auto& r : results)
      workers.emplace_back([&] { r = RunProgram(worker(dir, workerEnv(redis))); });
    for (auto& t : workers) t.join();
  }

  int cached = 0;
  std::string shares;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.out << r.err;
    const int mine = countLines(r.out, " Cached sucessfully\n");
    cached += mine;
    shares += (shares.empty() ? "" : " ") + std::to_string(mine);
    // each worker's list is the registry less what was cached or claimed
    // when it started; of that list, it checked or skipped every playlist
    const std::size_t at = r.out.find(" playlists will be checked\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const int listed = std::stoi(r.out.substr(r.out.rfind(' ', at - 1) + 1));
    const int skipped =
        countLines(r.out, " is claimed by another worker, skipping\n") +
        countLines(r.out, " was checked by another worker during this pass, skipping\n");
    EXPECT_EQ(mine + skipped, listed) << r.out;
  }
  std::cout << "playlists checked by each worker: " << shares << "\n";
  EXPECT_EQ(cached, 60);

  const auto hits = registry.Hits();
  EXPECT_EQ(hits.size(), 60u);
  for (const auto& n : names) EXPECT_EQ(hits.count(n) ? hits.at(n) : 0, 1) << n;

  RawRedis cache("127.0.0.1", redis.port());
  EXPECT_EQ(cache.integer({"dbsize"}), 60);
  for (const auto& n : names) {
    const auto v = cache.get(n);
    ASSERT_TRUE(v.has_value()) << n;
    EXPECT_NE(v->find("\"code\":\"" + n + "\""), std::string::npos) << n;
  }
  RawRedis claims("127.0.0.1", redis.port(), "", 1);
  EXPECT_EQ(claims.integer({"dbsize"}), 60);  // a checked mark each, no claim left
  auto left = claims.cmd({"keys", "claim:*"});
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->elements, 0u);
}

TEST(Workers, KilledWorkerLosesItsClaimWhenTheLeaseRunsOut) {
  OwnRedis redis;
  ASSERT_TRUE(redis.running()) << "could not start redis-server";
  Registry registry;
  // the first download of "slow" hangs until the test lets it go
  std::mutex mu;
  std::condition_variable cv;
  bool letGo = false;
  registry.OnHit([&](const std::string& name) {
    if (name != "slow" || registry.Hits().at("slow") > 1) return;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return letGo; });
  });
  TempDir dir;
  registry.Write(dir, {"slow"});
  const auto env = workerEnv(redis, {{"CACHE_CLAIM_LEASE_MS", "1500"}});
  RawRedis claims("127.0.0.1", redis.port(), "", 1);

  ProgramResult first;
  std::thread firstRun([&] { first = RunProgram(worker(dir, env, {"-c", "slow"})); });
  // on the way out, whatever failed: the download let go, then the run joined
  struct Finally {
    std::thread& run;
    std::mutex& mu;
    std::condition_variable& cv;
    bool& flag;
    ~Finally() {
      {
        std::lock_guard lock(mu);
        flag = true;
      }
      cv.notify_all();
      if (run.joinable()) run.join();
    }
  } finally{firstRun, mu, cv, letGo};
  std::optional<std::string> token;
  for (int i = 0; i < 400 && !token; ++i) {
    std::this_thread::sleep_for(50ms);
    token = claims.get("claim:slow");
  }
  ASSERT_TRUE(token.has_value()) << "the first worker never claimed the playlist";

  // twice the lease later, the claim is still the first worker's: renewed
  // while its download hangs
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(claims.get("claim:slow"), token);

  // meanwhile another worker leaves the playlist alone
  const auto second = RunProgram(worker(dir, env, {"-c", "slow"}));
  EXPECT_EQ(second.status, 0) << second.Describe();
  EXPECT_EQ(
      countLines(second.out, " [001/001] Playlist [slow] is claimed by another worker, skipping\n"),
      1)
      << second.out;
  EXPECT_EQ(registry.Hits().at("slow"), 1);

  // the token ends in ":PID:RANDOM"
  const std::size_t last = token->rfind(':');
  const std::size_t before = token->rfind(':', last - 1);
  ASSERT_NE(before, std::string::npos) << *token;
  const pid_t pid = std::stoi(token->substr(before + 1, last - before - 1));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  firstRun.join();
  EXPECT_EQ(first.signal, SIGKILL) << first.Describe();
  const auto killedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(claims.get("claim:slow"), token);  // nobody released it

  while (claims.get("claim:slow") && std::chrono::steady_clock::now() - killedAt < 10s)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(claims.get("claim:slow").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 3s);  // within a lease or so

  // the next worker checks it
  const auto third = RunProgram(worker(dir, env, {"-c", "slow"}));
  EXPECT_EQ(third.status, 0) << third.Describe();
  EXPECT_EQ(countLines(third.out, " Cached sucessfully\n"), 1) << third.out;
  EXPECT_EQ(registry.Hits().at("slow"), 2);
  RawRedis cache("127.0.0.1", redis.port());
  EXPECT_TRUE(cache.get("slow").has_value());
  EXPECT_FALSE(claims.get("claim:slow").has_value());
}

// The calls of SET the server has run so far.
long long setCalls(RawRedis& side) {
  const std::string stats = side.text({"info", "commandstats"});
  const std::string key = "cmdstat_set:calls=";
  const std::size_t at = stats.find(key);
  return at == std::string::npos ? 0 : std::stoll(stats.substr(at + key.size()));
}

// Opens the write end of `fifo` once its reader has opened it and writes
// `text`; false when no reader came while `running` held.
bool feedFifo(const std::string& fifo, const std::string& text, const std::atomic<bool>& running) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  int fd = -1;
  while (fd < 0 && running && std::chrono::steady_clock::now() < until) {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(10ms);
  }
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

TEST(Workers, PlaylistOfADeadWorkerIsCheckedInTheNextPass) {
  OwnRedis redis;
  ASSERT_TRUE(redis.running()) << "could not start redis-server";
  Registry registry;
  // the first download of "held" hangs until the test lets it go
  std::mutex mu;
  std::condition_variable cv;
  bool letGo = false;
  registry.OnHit([&](const std::string& name) {
    if (name != "held" || registry.Hits().at("held") > 1) return;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 30s, [&] { return letGo; });
  });
  TempDir dir;
  registry.Write(dir, {"held", "done"});
  const auto env = workerEnv(redis, {{"CACHE_CLAIM_LEASE_MS", "1500"}});
  RawRedis claims("127.0.0.1", redis.port(), "", 1);
  RawRedis side("127.0.0.1", redis.port());

  // "done" is cached before the workers start: it stays out of every pass
  const auto first = RunProgram(worker(dir, env, {"-c", "done"}));
  ASSERT_EQ(first.status, 0) << first.Describe() << first.out;
  ASSERT_EQ(registry.Hits().at("done"), 1);

  // worker A claims "held" and hangs in its download
  ProgramResult a;
  std::thread aRun([&] { a = RunProgram(worker(dir, env)); });
  // worker B: two passes, each of which waits for the test to hand it the
  // tag file (a FIFO), so that the test knows where it is
  const std::string fifo = dir.file("tags.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProgramResult b;
  std::atomic<bool> bRunning{false};
  std::thread bRun;
  struct Finally {
    std::thread& a;
    std::thread& b;
    std::mutex& mu;
    std::condition_variable& cv;
    bool& flag;
    ~Finally() {
      {
        std::lock_guard lock(mu);
        flag = true;
      }
      cv.notify_all();
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } finally{aRun, bRun, mu, cv, letGo};

  std::optional<std::string> token;
  for (int i = 0; i < 400 && !token; ++i) {
    std::this_thread::sleep_for(50ms);
    token = claims.get("claim:held");
  }
  ASSERT_TRUE(token.has_value()) << "worker A never claimed the playlist";
  const long long setsBefore = setCalls(side);

  Program bProgram;
  bProgram.argv = {CHANVET_BINARY, "check", "-t", fifo, "--repeat", "2", "--every", "0"};
  bProgram.dir = dir.path().string();
  bProgram.env = env;
  bRunning = true;
  bRun = std::thread([&] {
    b = RunProgram(bProgram);
    bRunning = false;
  });

  // pass 1: A is alive, so B tries the claim (one SET more) and skips it
  ASSERT_TRUE(feedFifo(fifo, "[]", bRunning)) << "worker B's first pass never began";
  for (int i = 0; i < 400 && setCalls(side) == setsBefore; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(setCalls(side), setsBefore) << "worker B never tried the claim";

  // A dies; its claim goes when the lease runs out
  const std::size_t last = token->rfind(':');
  const std::size_t before = token->rfind(':', last - 1);
  ASSERT_NE(before, std::string::npos) << *token;
  const pid_t pid = std::stoi(token->substr(before + 1, last - before - 1));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  aRun.join();
  EXPECT_EQ(a.signal, SIGKILL) << a.Describe();
  for (int i = 0; i < 500 && claims.get("claim:held"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(claims.get("claim:held").has_value());

  // pass 2: B checks it
  ASSERT_TRUE(feedFifo(fifo, "[]", bRunning)) << "worker B's second pass never began\n" << b.out;
  bRun.join();
  EXPECT_EQ(b.status, 0) << b.Describe() << "\n" << b.out << b.err;
  EXPECT_EQ(countLines(b.out, " 1 playlists will be checked\n"), 2) << b.out;
  EXPECT_EQ(
      countLines(b.out, " [001/001] Playlist [held] is claimed by another worker, skipping\n"), 1)
      << b.out;
  const std::size_t second = b.out.find("@ New iteration current=2 count=2\n");
  ASSERT_NE(second, std::string::npos) << b.out;
  EXPECT_EQ(b.out.find(" is claimed by another worker", second), std::string::npos) << b.out;
  EXPECT_EQ(countLines(b.out.substr(second), " Cached sucessfully\n"), 1) << b.out;
  EXPECT_EQ(countLines(b.out, " Cached sucessfully\n"), 1) << b.out;

  const auto hits = registry.Hits();
  EXPECT_EQ(hits.at("held"), 2);  // A's, which hung, and B's second pass
  EXPECT_EQ(hits.at("done"), 1);  // cached before B started: never in its list
  RawRedis cache("127.0.0.1", redis.port());
  EXPECT_TRUE(cache.get("held").has_value());
  EXPECT_FALSE(claims.get("claim:held").has_value());
}

TEST(Workers, ClaimOfAnotherWorkerOutlivesEveryRun) {
  OwnRedis redis;
  ASSERT_TRUE(redis.running()) << "could not start redis-server";
  Registry registry;
  TempDir dir;
  registry.Write(dir, {"a", "b"});
  RawRedis claims("127.0.0.1", redis.port(), "", 1);
  claims.cmd({"set", "claim:a", "elsewhere:1:0000000000000000", "px", "60000"});

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "a", "-c", "b"}, std::vector<std::string>{}}) {
    const auto r = RunProgram(worker(dir, workerEnv(redis), args));
    EXPECT_EQ(r.status, 0) << r.Describe() << r.out;
    EXPECT_EQ(claims.get("claim:a"), "elsewhere:1:0000000000000000");
    EXPECT_GT(claims.integer({"pttl", "claim:a"}), 50000);
    // a run of one pass selects the registry less the cached and the held
    // playlist, as always: nothing
    if (args.empty()) {
      EXPECT_EQ(countLines(r.out, " There are no playlists to check\n"), 1) << r.out;
    }
  }
  EXPECT_EQ(registry.Hits().count("a"), 0u);
  EXPECT_EQ(registry.Hits().at("b"), 1);  // the whole-registry run found b cached
}

TEST(Workers, ServerStoppedInTheMiddleOfARun) {
  OwnRedis redis;
  ASSERT_TRUE(redis.running()) << "could not start redis-server";
  Registry registry;
  std::atomic<int> served{0};
  registry.OnHit([&](const std::string&) {
    if (++served == 3) redis.stop();
  });
  TempDir dir;
  const std::vector<std::string> names = {"p1", "p2", "p3", "p4", "p5"};
  registry.Write(dir, names);

  const auto r = RunProgram(worker(dir, workerEnv(redis)));
  EXPECT_EQ(r.status, 0) << r.Describe() << r.out << r.err;
  // every playlist checked once all the same
  for (const auto& n : names) EXPECT_EQ(registry.Hits().at(n), 1) << n;
  EXPECT_EQ(countLines(r.out, " Done! count=5 online=5 offline=0 "), 1) << r.out;
  EXPECT_EQ(countLines(r.out, " Cached sucessfully\n"), 2) << r.out;
  EXPECT_EQ(countLines(r.out, " Error while saving playlist to cache: "), 3) << r.out;
  EXPECT_EQ(
      countLines(r.out, " Error with playlist claims, going on without them: dial tcp 127.0.0.1:" +
                            std::to_string(redis.port()) + ": Connection refused\n"),
      1)
      << r.out;
  EXPECT_EQ(countLines(r.out, " Error with playlist claims"), 1) << r.out;
}

TEST(Workers, WithoutTheSettingNothingNewReachesTheServer) {
  OwnRedis redis;
  ASSERT_TRUE(redis.running()) << "could not start redis-server";
  Registry registry;
  TempDir dir;
  registry.Write(dir, {"a", "b"});
  RawRedis side("127.0.0.1", redis.port());
  auto connections = [&] {
    const std::string stats = side.text({"info", "stats"});
    const std::string key = "total_connections_received:";
    return std::stoll(stats.substr(stats.find(key) + key.size()));
  };
  const long long before = connections();

  auto env = workerEnv(redis);
  env.erase("CACHE_CLAIMS");
  // a --code run writes a; the whole-registry run then reads it and checks b
  for (const auto& args : {std::vector<std::string>{"-c", "a"}, std::vector<std::string>{}}) {
    const auto r = RunProgram(worker(dir, env, args));
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out.find("laim"), std::string::npos) << r.out;
  }
  EXPECT_EQ(connections() - before, 2);  // one per run
  const std::string stats = side.text({"info", "commandstats"});
  for (const char* cmd : {"ping", "keys", "get", "set"})
    EXPECT_NE(stats.find(std::string("cmdstat_") + cmd + ":"), std::string::npos) << stats;
  for (const char* cmd : {"eval", "time", "select", "pexpire", "del"})
    EXPECT_EQ(stats.find(std::string("cmdstat_") + cmd + ":"), std::string::npos) << stats;
  RawRedis db1("127.0.0.1", redis.port(), "", 1);
  EXPECT_EQ(db1.integer({"dbsize"}), 0);
}

}  // namespace
