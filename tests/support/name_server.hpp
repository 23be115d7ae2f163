// Name servers of the test's own for the resolver of this process: Debian's
// dnsmasq (scripts/setup installs dnsmasq-base for the tests) on three
// loopback addresses 127.53.x.y, and this process put into a mount namespace
// of its own whose /etc/resolv.conf names the first of them. The machine's
// resolver configuration is never touched.
//
//   chanvet::testing::OwnNameServers dns({{"live.names.test", "127.0.0.1"}});
//   if (!dns.Ready()) GTEST_SKIP() << dns.Why();
//
// The names it answers:
//   NAME.names.test   the address given for it (no AAAA record: NODATA)
//   *.nx.test         NXDOMAIN: no such name
//   *.refused.test    forwarded to a dnsmasq without any upstream, which
//                     refuses it (REFUSED: to glibc's resolver a server that
//                     failed, as SERVFAIL is)
//   *.silent.test     forwarded to a UDP socket that reads nothing: no answer
//                     ever comes
// The namespace is the calling thread's and every thread it starts from then
// on (call it before any probe threads start); it stays for the process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace chanvet::testing {

class OwnNameServers {
 public:
  explicit OwnNameServers(const std::vector<std::pair<std::string, std::string>>& names) {
    char tmpl[] = "/tmp/chanvet-dns-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      why_ = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    // dnsmasq reads its files as the user it drops to
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    {
      std::ofstream hosts(dir_ / "hosts");
      for (const auto& [name, address] : names) hosts << address << ' ' << name << '\n';
    }
    // Addresses of this process's own, so that test programs running at the
    // same time do not meet; another one where dnsmasq cannot bind.
    const unsigned base = static_cast<unsigned>(::getpid());
    for (unsigned attempt = 0; attempt < 16 && !ready_; ++attempt) {
      const unsigned n = base + attempt * 7919;
      const std::string prefix = "127.53." + std::to_string(n % 250 + 1) + ".";
      const unsigned last = (n / 250) % 60 * 4 + 1;
      main_ = prefix + std::to_string(last);
      refusing_ = prefix + std::to_string(last + 1);
      silent_ = prefix + std::to_string(last + 2);
      stop();
      if (!start()) continue;
      ready_ = answers();
      if (!ready_) why_ = "dnsmasq did not answer on " + main_;
    }
  }
  ~OwnNameServers() {
    stop();
    // the files bound over /etc/resolv.conf are busy until unmounted
    for (int i = 0; i < confs_; ++i) ::umount2("/etc/resolv.conf", MNT_DETACH);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  OwnNameServers(const OwnNameServers&) = delete;
  OwnNameServers& operator=(const OwnNameServers&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }
  const std::string& Address() const { return main_; }

  // Puts this thread (and the threads it starts later) into a mount
  // namespace of its own, once, and makes /etc/resolv.conf there name the
  // first server, with `options` as resolv.conf's options line (e.g.
  // "timeout:1 attempts:1"; empty: glibc's defaults, 5 s and 2 attempts).
  // False, with Why(), where the namespace cannot be made (no privilege).
  bool UseForThisProcess(const std::string& options = {}) {
    if (!ready_) return false;
    if (!inNamespace_) {
      if (::unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("no mount namespace: ") + std::strerror(errno);
        return false;
      }
      // Mounts made here must not reach the machine's namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
      }
      inNamespace_ = true;
    }
    const std::filesystem::path conf = dir_ / ("resolv.conf." + std::to_string(++confs_));
    {
      std::ofstream out(conf);
      out << "nameserver " << main_ << '\n';
      if (!options.empty()) out << "options " << options << '\n';
    }
    // Each bind covers the one before; glibc reads the file again when its
    // identity changes.
    if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("cannot bind /etc/resolv.conf: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  bool spawn(std::vector<std::string> args, pid_t& pid) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "dnsmasq", nullptr, nullptr, argv.data(), environ) != 0) {
      pid = -1;
      why_ = "dnsmasq cannot be started (scripts/setup test installs dnsmasq-base)";
      return false;
    }
    return true;
  }

  std::vector<std::string> common(const std::string& address, const std::string& log) const {
    return {"dnsmasq",    "--keep-in-foreground",        "--no-resolv",
            "--no-hosts", "--bind-interfaces",           "--pid-file=",
            "--port=53",  "--listen-address=" + address, "--log-facility=" + (dir_ / log).string()};
  }

  bool start() {
    silentFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, silent_.c_str(), &a.sin_addr);
    if (silentFd_ < 0 || ::bind(silentFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      why_ = "no UDP socket on " + silent_ + ":53";
      return false;
    }
    std::vector<std::string> refusing = common(refusing_, "refusing.log");
    if (!spawn(refusing, refusingPid_)) return false;
    std::vector<std::string> main = common(main_, "main.log");
    main.insert(main.end(),
                {"--cache-size=0", "--addn-hosts=" + (dir_ / "hosts").string(),
                 "--local=/names.test/", "--local=/nx.test/", "--server=/refused.test/" + refusing_,
                 "--server=/silent.test/" + silent_});
    return spawn(main, mainPid_);
  }

  // Whether the first server answers an A query for a.nx.test (NXDOMAIN)
  // within a few seconds; false at once when a dnsmasq has exited (an
  // address taken by another program).
  bool answers() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{0, 100 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, main_.c_str(), &to.sin_addr);
    const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0, 0, 0, 0, 1, 'a',
                                   2,    'n',  'x',  4,    't', 'e', 's', 't', 0, 0, 1, 0, 1};
    bool ok = false;
    for (int i = 0; i < 50 && !ok; ++i) {
      if (exited(mainPid_) || exited(refusingPid_)) break;
      ::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      unsigned char reply[512];
      const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      ok = n >= 12 && reply[0] == 0x12 && reply[1] == 0x34;
    }
    ::close(fd);
    return ok;
  }

  static bool exited(pid_t& pid) {
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    return pid <= 0;
  }

  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  void stop() {
    end(mainPid_);
    end(refusingPid_);
    if (silentFd_ >= 0) ::close(silentFd_);
    silentFd_ = -1;
  }

  std::filesystem::path dir_;
  std::string main_, refusing_, silent_;
  pid_t mainPid_ = -1;
  pid_t refusingPid_ = -1;
  int silentFd_ = -1;
  bool ready_ = false;
  bool inNamespace_ = false;
  int confs_ = 0;
  std::string why_;
};

}  // namespace chanvet::testing
