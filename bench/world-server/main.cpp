// chanvet-world: the loopback world of bench/world.
//
//   chanvet-world serve --dir D [--seed S] [--channels N] [--origins H]
//                       [--port P] [--refused-port Q] [--threads K]
//                       [--timeout-ms T] [--classes A,B,... --base IPV4
//                       --domain NAME]
//       picks its ports (or takes P and Q), writes D/ca.pem and the world's
//       files (see gen), then D/ready ("PORT REFUSED-PORT"), and serves
//       until SIGINT or SIGTERM; SIGUSR1 prints its counters to stderr.
//   chanvet-world gen --dir D --port P --refused-port Q [--seed ...]
//       only the files: world.m3u (the playlist), expected.tsv (verdict,
//       behaviour, URL), world.curl (a curl config of the same URLs) and
//       world.txt (the shares of the behaviours).
//   --classes, --base and --domain make the wide world of bench/wan (see
//       world.hpp): origins named o<k>.NAME at IPV4 + k + 1, drawn into the
//       latency classes A, B, ... (the first word of expected.tsv's
//       behaviour), with origins.tsv for the network and the name server.
//       The serving origins are then reached on every address routed to the
//       host, over IPv4 and IPv6; the certificates name the origins.
//   chanvet-world compare --expected FILE (--results results.csv | --curl FILE)
//                         [--by-class 1]
//       sets a tool's verdicts against the expected ones. curl's lines are
//       "EXITCODE HTTPCODE URL": online when curl succeeded with a status
//       below 400 (curl does not see the body, so an error status with a
//       stream or playlist body counts as offline). --by-class prints a line
//       per first word of the behaviour instead of the breakdown.
//   chanvet-world timeout N
//       the probes' time limit chanvet takes for N channels, in seconds.
//
// The defaults: seed 1, 2000 channels, a fifth of that many origins, 4
// threads, the time limit chanvet takes for that many channels.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "authority.hpp"
#include "checker/probe_plan.hpp"
#include "http/probe/open_files.hpp"
#include "server.hpp"
#include "world.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: chanvet-world serve|gen|compare|timeout ... (see the top of main.cpp)\n");
  return 2;
}

bool number(const std::string& s, std::uint64_t& out) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

int timeoutMsFor(std::uint32_t channels) {
  const auto p = chanvet::checker::detail::computeParameters(static_cast<std::int64_t>(channels));
  return static_cast<int>(p.timeout.count() * 1000);
}

struct Options {
  std::map<std::string, std::string> Values;
  bool Parse(int argc, char** argv, int from) {
    for (int i = from; i < argc; i += 2) {
      const std::string key = argv[i];
      if (key.rfind("--", 0) != 0 || i + 1 >= argc) return false;
      Values[key.substr(2)] = argv[i + 1];
    }
    return true;
  }
  bool Has(const std::string& k) const { return Values.count(k) != 0; }
  std::string Text(const std::string& k) const {
    auto it = Values.find(k);
    return it == Values.end() ? std::string() : it->second;
  }
  bool Number(const std::string& k, std::uint64_t& out, std::uint64_t fallback) const {
    auto it = Values.find(k);
    if (it == Values.end()) {
      out = fallback;
      return true;
    }
    if (number(it->second, out)) return true;
    std::fprintf(stderr, "chanvet-world: --%s wants a number, not '%s'\n", k.c_str(),
                 it->second.c_str());
    return false;
  }
};

bool worldConfig(const Options& o, world::Config& c) {
  std::uint64_t seed = 0, channels = 0, origins = 0, timeout = 0;
  if (!o.Number("seed", seed, 1) || !o.Number("channels", channels, 2000)) return false;
  if (channels == 0 || channels > 10'000'000) {
    std::fprintf(stderr, "chanvet-world: --channels must be 1 to 10000000\n");
    return false;
  }
  if (!o.Number("origins", origins, std::max<std::uint64_t>(1, channels / 5))) return false;
  if (origins == 0 || origins > 1'000'000) {
    std::fprintf(stderr, "chanvet-world: --origins must be 1 to 1000000\n");
    return false;
  }
  if (!o.Number("timeout-ms", timeout,
                static_cast<std::uint64_t>(timeoutMsFor(static_cast<std::uint32_t>(channels))))) {
    return false;
  }
  if (o.Has("classes") || o.Has("base") || o.Has("domain")) {
    const std::string list = o.Text("classes");
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(at, end - at);
      if (name.empty() || name.find_first_of(" \t\n") != std::string::npos) {
        std::fprintf(stderr, "chanvet-world: --classes wants names without spaces, A,B,...\n");
        return false;
      }
      c.Classes.push_back(name);
      at = end + 1;
    }
    if (c.Classes.size() > 255) {
      std::fprintf(stderr, "chanvet-world: at most 255 classes\n");
      return false;
    }
    in_addr base{};
    if (::inet_pton(AF_INET, o.Text("base").c_str(), &base) != 1) {
      std::fprintf(stderr, "chanvet-world: --base wants an IPv4 address, not '%s'\n",
                   o.Text("base").c_str());
      return false;
    }
    c.Base = ntohl(base.s_addr);
    if (std::uint64_t{c.Base} + origins + 1 > 0xffffffffULL || (c.Base >> 24) == 127) {
      std::fprintf(stderr,
                   "chanvet-world: --base leaves no room for the origins (or is loopback)\n");
      return false;
    }
    c.Domain = o.Text("domain");
    if (c.Domain.empty() ||
        c.Domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos) {
      std::fprintf(stderr, "chanvet-world: --domain wants a lower-case name\n");
      return false;
    }
  }
  c.Seed = seed;
  c.Channels = static_cast<std::uint32_t>(channels);
  c.Origins = static_cast<std::uint32_t>(origins);
  c.TimeoutMs = static_cast<int>(std::min<std::uint64_t>(timeout, 3'600'000));
  return true;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

int gen(const Options& o) {
  world::Config c;
  std::uint64_t port = 0, refused = 0;
  if (!worldConfig(o, c) || !o.Has("dir") || !o.Number("port", port, 0) ||
      !o.Number("refused-port", refused, 0) || port == 0 || refused == 0 || port > 65535 ||
      refused > 65535) {
    return usage();
  }
  c.Port = static_cast<std::uint16_t>(port);
  c.RefusedPort = static_cast<std::uint16_t>(refused);
  const world::World w(c);
  std::string error;
  if (!w.Write(o.Text("dir"), error)) {
    std::fprintf(stderr, "chanvet-world: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int serve(const Options& o) {
  world::Config c;
  std::uint64_t port = 0, refused = 0, threads = 0;
  if (!worldConfig(o, c) || !o.Has("dir") || !o.Number("port", port, 0) ||
      !o.Number("refused-port", refused, 0) || !o.Number("threads", threads, 4) || port > 65535 ||
      refused > 65535 || threads == 0 || threads > 256) {
    return usage();
  }
  const std::string dir = o.Text("dir");
  // every connection takes a descriptor: as many as the hard limit allows
  if (!chanvet::http::RaiseOpenFilesLimit()) {
    std::fprintf(stderr, "chanvet-world: warning: the open files limit stays where it is\n");
  }
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);

  // The signals are taken by this thread alone, with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  world::World w(c);
  world::Server server(w, static_cast<int>(threads));
  std::string error;
  try {
    if (!server.Bind(static_cast<std::uint16_t>(port), static_cast<std::uint16_t>(refused),
                     error)) {
      std::fprintf(stderr, "chanvet-world: %s\n", error.c_str());
      return 1;
    }
    const world::Authority authority(c.Seed);
    server.MakeCertificates(authority);
    if (!writeText(dir + "/ca.pem", authority.Pem())) {
      std::fprintf(stderr, "chanvet-world: %s/ca.pem cannot be written\n", dir.c_str());
      return 1;
    }
    if (!w.Write(dir, error)) {
      std::fprintf(stderr, "chanvet-world: %s\n", error.c_str());
      return 1;
    }
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chanvet-world: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "%sopen files limit %llu, %llu threads\n", w.Summary().c_str(),
               static_cast<unsigned long long>(lim.rlim_cur),
               static_cast<unsigned long long>(threads));
  if (!writeText(dir + "/ready",
                 std::to_string(w.Conf.Port) + " " + std::to_string(w.Conf.RefusedPort) + "\n")) {
    std::fprintf(stderr, "chanvet-world: %s/ready cannot be written\n", dir.c_str());
    return 1;
  }
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    std::fprintf(stderr, "%s\n", server.Report().c_str());
    std::fflush(stderr);
    if (sig != SIGUSR1) std::_Exit(0);  // the loops do not stop: leave at once
  }
}

int compare(const Options& o) {
  if (!o.Has("expected") || (o.Has("results") == o.Has("curl"))) return usage();
  std::vector<std::pair<std::string, bool>> verdicts;
  std::string error;
  if (o.Has("results")) {
    if (!world::ReadResultsCsv(o.Text("results"), verdicts, error)) {
      std::fprintf(stderr, "chanvet-world: %s\n", error.c_str());
      return 1;
    }
  } else {
    std::ifstream in(o.Text("curl"));
    if (!in) {
      std::fprintf(stderr, "chanvet-world: %s cannot be read\n", o.Text("curl").c_str());
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int exitCode = -1, status = 0;
      std::string url;
      if (!(fields >> exitCode >> status >> url)) continue;
      verdicts.emplace_back(url, exitCode == 0 && status >= 100 && status < 400);
    }
  }
  world::Agreement a;
  if (!world::Compare(o.Text("expected"), verdicts, a, error)) {
    std::fprintf(stderr, "chanvet-world: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "checked %zu agree %zu live-called-offline %zu dead-called-online %zu no-verdict %zu\n",
      a.Checked, a.Agree, a.LiveCalledOffline, a.DeadCalledOnline, a.NoVerdict);
  std::fputs((o.Has("by-class") ? a.ByClass : a.Breakdown).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "timeout") {
    std::uint64_t n = 0;
    if (argc != 3 || !number(argv[2], n) || n > 10'000'000) return usage();
    std::printf("%d\n", timeoutMsFor(static_cast<std::uint32_t>(n)) / 1000);
    return 0;
  }
  Options o;
  if (!o.Parse(argc, argv, 2)) return usage();
  if (cmd == "serve") return serve(o);
  if (cmd == "gen") return gen(o);
  if (cmd == "compare") return compare(o);
  return usage();
}
