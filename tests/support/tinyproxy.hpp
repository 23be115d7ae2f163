// A tinyproxy of the test's own (Debian's tinyproxy, which scripts/setup
// installs for the tests), on a free loopback port, in the foreground, with
// the configuration lines a test gives; stopped at the latest when destroyed.
//
//   chanvet::testing::OwnTinyproxy tunnelsTo443({"ConnectPort 443"});
//   chanvet::testing::OwnTinyproxy withPassword({"BasicAuth user secret"});
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

// Runs a tinyproxy child process for a test and ties its life to one object. The constructor
// writes a configuration file, spawns the program and waits until the port accepts a connection. A
// failed start is not thrown, so a test has to ask running() before it uses the port. A pid_ above
// zero stands for a child that still has to be reaped; whichever of stop() and waitUntilUp() reaps
// it sets pid_ back to -1.
extern char** environ;

namespace chanvet::testing {

class OwnTinyproxy {
 public:
  explicit OwnTinyproxy(const std::vector<std::string>& lines) {
    char tmpl[] = "/tmp/chanvet-tinyproxy-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    // Up to 20 tries, each on a new port, because another process can take a port between
    // freePort() and the child's bind. A pid_ left above zero ends the loop.
    for (int attempt = 0; attempt < 20 && pid_ <= 0; ++attempt) {
      port_ = freePort();
      const std::string conf = (dir_ / "tinyproxy.conf").string();
      {
        // The inner block closes the stream, so the configuration is written out before the child
        // reads it.
        std::ofstream out(conf, std::ios::trunc);
        out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 64\n"
            << "LogLevel Critical\nLogFile \"" << (dir_ / "log").string() << "\"\n";
        for (const std::string& l : lines) out << l << '\n';
      }
      std::vector<std::string> args = {"tinyproxy", "-d", "-c", conf};
      // These pointers lead into the strings of args, which must stay unchanged until the spawn
      // has returned.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "tinyproxy", nullptr, nullptr, argv.data(), environ) != 0) break;
      pid_ = pid;
      if (!waitUntilUp()) stop();
    }
  }
  ~OwnTinyproxy() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  OwnTinyproxy(const OwnTinyproxy&) = delete;
  OwnTinyproxy& operator=(const OwnTinyproxy&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  bool waitUntilUp() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG gives 0 at once while the child runs. When it gives pid_, the child is already
      // reaped and stop() must not wait for it again.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // exited: the port was taken meanwhile
        return false;
      }
      if (accepts()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace chanvet::testing
