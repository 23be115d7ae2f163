/*
 * Turns a seed into a reproducible set of origins and channels, derives from them the URLs,
 * redirect targets and expected verdicts, and scores a tool against those. The World constructor
 * does all the drawing; its other methods compute their answers from Conf, Origins and Channels
 * without changing them. Write puts the results of Url, Online and Behaviour into expected.tsv,
 * and Compare reads that file back and joins it by URL with verdicts such as ReadResultsCsv
 * collects. The ports are part of each URL, so they must be in Conf before Write runs. The number
 * and order of random draws fix the world of a seed: one draw more or less shifts those after it.
 */
#include "world.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace world {
namespace {

// splitmix64: the same numbers from the same seed on every platform (the
// standard library's distributions are not specified that far).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() {
    // The state only steps by an odd constant, so it passes through all 2^64 values before it
    // repeats; the lines below scramble a copy and leave the state alone.
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint32_t Below(std::uint32_t n) {
    // Scales the upper 32 bits of a draw by n and keeps the whole part: 0x80000000 with n = 1000
    // gives 500. The product of two 32-bit values fits 64 bits, the result stays below n, and n =
    // 0 gives 0.
    return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32);
  }

 private:
  std::uint64_t s_;
};

constexpr std::uint32_t kBase = (127u << 24) | (16u << 16);  // 127.16.0.0
// The wide world's IPv6 origins: fd57:616e::1:0:0 + k + 1.
constexpr unsigned char kBase6[12] = {0xfd, 0x57, 0x61, 0x6e, 0, 0, 0, 0, 0, 0, 0, 1};

// The wide world's extras, in thousandths of the origins: unknown names,
// names whose server never answers, IPv6 alone, both families, and of the
// serving origins those that drop every SYN.
constexpr std::uint32_t kUnknownName = 30;
// Shares one draw with kUnknownName: 0 to 29 is an unknown name, 30 to 49 a silent one, the rest
// are found.
constexpr std::uint32_t kSilentName = 20;
constexpr std::uint32_t kV6Only = 30;
// Shares one draw with kV6Only: 0 to 29 is IPv6 alone, 30 to 79 both families, the rest IPv4
// alone.
constexpr std::uint32_t kDual = 50;
constexpr std::uint32_t kDropping = 40;

// The shares, in thousandths. Origins: 84% HTTPS; 6% refuse connections, 4%
// accept them and never answer.
constexpr std::uint32_t kHttps = 840;
constexpr std::uint32_t kRefused = 60;
// Shares one draw with kRefused, apart from the draw for HTTPS: 0 to 59 refuses, 60 to 99 hangs,
// 100 to 999 serves.
constexpr std::uint32_t kHanging = 40;

// Channels on serving origins.
struct Share {
  Kind What;
  std::uint32_t PerMille;
};
// The constructor walks this table from the top, so the order of the rows matters as much as the
// shares: swapping two rows gives other kinds for the same seed.
constexpr Share kKinds[] = {
    {Kind::Hls, 490},
    {Kind::Stream, 130},
    {Kind::Whole, 40},
    {Kind::Page, 20},
    {Kind::Missing, 120},
    {Kind::Forbidden, 50},
    {Kind::MissingPlaylist, 10},
    {Kind::Redirect, 40},
    {Kind::RedirectAway, 40},
    {Kind::Loop, 10},
    {Kind::Slow, 30},
    {Kind::SlowLate, 20},
};
// Draws run from 0 to 999. With a smaller sum the highest of them would match no row, and the
// channel would silently keep its default kind.
static_assert([] {
  std::uint32_t sum = 0;
  for (const Share& s : kKinds) sum += s.PerMille;
  return sum == 1000;
}());

// Where redirects lead: 40% a playlist, 35% a stream, 25% a missing page.
Target drawTarget(Rng& r) {
  // Takes exactly one draw from the caller's generator; the limits are cumulative, so 400 to 749
  // is the 35% of streams.
  const std::uint32_t v = r.Below(1000);
  return v < 400 ? Target::Hls : v < 750 ? Target::Stream : Target::Missing;
}

// Takes a raw field as ReadResultsCsv cuts it out, quotes included. A field that does not open
// with a quote is copied as it is; otherwise the first and last characters are dropped and doubled
// quotes are halved, so "a""b" becomes a"b.
std::string csvUnquote(std::string_view field) {
  if (field.size() < 2 || field.front() != '"') return std::string(field);
  std::string out;
  for (std::size_t i = 1; i + 1 < field.size(); ++i) {
    out.push_back(field[i]);
    if (field[i] == '"') ++i;  // "" stands for one quote
  }
  return out;
}

}  // namespace

// These names end up in expected.tsv through Behaviour and are what the breakdowns group by, so
// they must differ from one another. None may hold a space or a tab, which separate words and
// columns there.
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Hls: return "hls-200";
    case Kind::Stream: return "stream-206";
    case Kind::Whole: return "whole-200";
    case Kind::Page: return "html-200";
    case Kind::Missing: return "html-404";
    case Kind::Forbidden: return "text-403";
    case Kind::MissingPlaylist: return "playlist-404";
    case Kind::Redirect: return "redirect";
    case Kind::RedirectAway: return "redirect-away";
    case Kind::Loop: return "redirect-loop";
    case Kind::Slow: return "slow-below-limit";
    case Kind::SlowLate: return "slow-above-limit";
  }
  return "?";
}

// Used for the behaviour names and also by TargetPath, so changing a string here changes the paths
// that redirects lead to.
std::string_view TargetName(Target t) {
  switch (t) {
    case Target::Hls: return "hls";
    case Target::Stream: return "ts";
    case Target::Missing: return "404";
  }
  return "?";
}

World::World(const Config& c) : Conf(c) {
  // Every channel needs an origin to point at. Below(0) would return 0, an index into an empty
  // vector.
  if (Conf.Origins == 0) Conf.Origins = 1;
  Rng r(Conf.Seed);
  Origins.resize(Conf.Origins);
  for (Origin& o : Origins) {
    o.Https = r.Below(1000) < kHttps;
    const std::uint32_t v = r.Below(1000);
    o.What = v < kRefused ? Site::Refused : v < kRefused + kHanging ? Site::Hanging : Site::Serving;
  }
  Channels.resize(Conf.Channels);
  for (Channel& ch : Channels) {
    ch.Origin = r.Below(Conf.Origins);
    // Each row that does not match takes its share off v. For v = 700 the rows leave 210, 80, 40
    // and 20, and 20 is below the 120 of Kind::Missing.
    std::uint32_t v = r.Below(1000);
    for (const Share& s : kKinds) {
      if (v < s.PerMille) {
        ch.What = s.What;
        break;
      }
      v -= s.PerMille;
    }
    static constexpr std::uint16_t kCodes[] = {301, 302, 307};
    // The conditional skips the draw for a Loop channel, which therefore uses one number fewer
    // than the others. Drawing it regardless would change the channels that follow. The target and
    // its origin are drawn for all kinds, redirect or not.
    ch.Code = ch.What == Kind::Loop ? 302 : kCodes[r.Below(3)];
    ch.To = drawTarget(r);
    ch.ToOrigin = r.Below(Conf.Origins);
    // Keeps a RedirectAway off its own origin by moving on to the next one, from the last back to
    // 0. With a single origin there is no other, and it leads back to the same one.
    if (ch.ToOrigin == ch.Origin && Conf.Origins > 1)
      ch.ToOrigin = (ch.ToOrigin + 1) % Conf.Origins;
  }
  // The loopback world ends here, and its origins keep the defaults: class 0, a name that is
  // found, IPv4.
  if (!Wide()) return;
  if (Conf.Base == 0) Conf.Base = kBase;
  // a stream of its own: the draws above are the loopback world's
  Rng w(Conf.Seed ^ 0x77696465776f726cULL);
  // At least 1, since Wide() holds here, and at most 255, so that the index fits the 8 bits of
  // Origin::Class. Classes beyond the 255th get no origins.
  const auto classes = static_cast<std::uint32_t>(std::min<std::size_t>(Conf.Classes.size(), 255));
  for (Origin& o : Origins) {
    o.Class = static_cast<std::uint8_t>(w.Below(classes));
    const std::uint32_t n = w.Below(1000);
    o.Dns = n < kUnknownName                 ? Name::Unknown
            : n < kUnknownName + kSilentName ? Name::Silent
                                             : Name::Found;
    const std::uint32_t f = w.Below(1000);
    o.Net = f < kV6Only ? Family::V6 : f < kV6Only + kDual ? Family::Dual : Family::V4;
    // The draw stands before the && so that it is made for origins that do not serve as well. With
    // the operands swapped, the site of one origin would shift the wide draws of those after it.
    if (w.Below(1000) < kDropping && o.What == Site::Serving) o.What = Site::Dropping;
  }
}

// The inverse of OriginAt; the two must agree on the fallback to kBase and on the + 1, which
// leaves the base address itself to no origin.
std::uint32_t World::Address(std::uint32_t k) const {
  return (Conf.Base == 0 ? kBase : Conf.Base) + k + 1;
}

std::string World::Host(std::uint32_t k) const {
  const std::uint32_t a = Address(k);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

std::optional<std::uint32_t> World::OriginAt(std::uint32_t address) const {
  const std::uint32_t base = Conf.Base == 0 ? kBase : Conf.Base;
  if (address <= base || address - base - 1 >= Conf.Origins) return std::nullopt;
  return address - base - 1;
}

// Writes k + 1 as two 16-bit groups behind the prefix that kBase6 holds as bytes; the two must
// match for OriginAt6 to find the origin again. Origin 65535 ends in 1:0, since 65536 is 0x10000.
std::string World::Host6(std::uint32_t k) {
  const std::uint32_t a = k + 1;
  char buf[48];
  std::snprintf(buf, sizeof buf, "fd57:616e::1:%x:%x", a >> 16, a & 0xffff);
  return buf;
}

std::optional<std::uint32_t> World::OriginAt6(const unsigned char (&address)[16]) const {
  if (!Wide() || std::memcmp(address, kBase6, sizeof kBase6) != 0) return std::nullopt;
  // The last four bytes are in network order, highest first, and hold k + 1. Zero belongs to no
  // origin and is ruled out before 1 is taken off.
  const std::uint32_t a = (std::uint32_t{address[12]} << 24) | (std::uint32_t{address[13]} << 16) |
                          (std::uint32_t{address[14]} << 8) | address[15];
  if (a == 0 || a - 1 >= Conf.Origins) return std::nullopt;
  return a - 1;
}

std::string World::HostName(std::uint32_t k) const {
  if (!Wide()) return std::string();
  std::string out(1, 'o');
  out += std::to_string(k);
  // Only silent names show their state in the name, as in o7.mute. before the domain. An unknown
  // name has the same form as one that is found.
  out += Origins[k].Dns == Name::Silent ? ".mute." : ".";
  out += Conf.Domain;
  return out;
}

// Dropping origins fail the first test, as their site is no longer Serving. The address family
// plays no part, so an origin on IPv6 alone counts as reachable.
bool World::Reachable(std::uint32_t k) const {
  return Origins[k].What == Site::Serving && Origins[k].Dns == Name::Found;
}

std::string World::Base(std::uint32_t k) const {
  const Origin& o = Origins[k];
  std::string out = o.Https ? "https://" : "http://";
  out += Wide() ? HostName(k) : Host(k);
  out += ':';
  // Hanging and dropping origins use the port of the serving ones. The ports are read at each
  // call, so URLs made before they are set differ from those made after.
  out += std::to_string(o.What == Site::Refused ? Conf.RefusedPort : Conf.Port);
  return out;
}

std::string World::Url(std::uint32_t i) const {
  const Channel& ch = Channels[i];
  // The channel's index in the path makes each URL unique, which Compare needs because it uses the
  // URL as its key.
  std::string url = Base(ch.Origin) + "/c/" + std::to_string(i) + "/";
  switch (ch.What) {
    case Kind::Hls:
    case Kind::MissingPlaylist: url += "index.m3u8"; break;
    case Kind::Page: break;
    case Kind::Redirect:
    // The file name follows the redirect's target, so the first URL already ends like the thing it
    // leads to, even when that is a missing page (live.ts).
    case Kind::RedirectAway: url += ch.To == Target::Hls ? "index.m3u8" : "live.ts"; break;
    default: url += "live.ts"; break;
  }
  return url;
}

std::string World::TargetPath(std::uint32_t i) const {
  return "/t/" + std::string(TargetName(Channels[i].To)) + "/" + std::to_string(i);
}

std::string World::Location(std::uint32_t i) const {
  const Channel& ch = Channels[i];
  // Another origin needs an absolute URL; a bare path keeps the client on the origin it has just
  // asked.
  if (ch.What == Kind::RedirectAway) return Base(ch.ToOrigin) + TargetPath(i);
  return TargetPath(i);
}

// The origin decides before the kind does: behind a refused, hanging or dropping origin, or a name
// that is not found, even a playlist channel is offline.
bool World::Online(std::uint32_t i) const {
  const Channel& ch = Channels[i];
  if (!Reachable(ch.Origin)) return false;
  switch (ch.What) {
    case Kind::Hls:
    case Kind::Stream:
    case Kind::Whole:
    case Kind::Page:
    case Kind::MissingPlaylist:
    case Kind::Slow: return true;
    case Kind::Missing:
    case Kind::Forbidden:
    case Kind::Loop:
    case Kind::SlowLate: return false;
    case Kind::Redirect: return ch.To != Target::Missing;
    // A redirect to another origin needs both ends alive. Kind::Redirect needs no such test, as
    // its only origin has passed the check at the top.
    case Kind::RedirectAway: return Reachable(ch.ToOrigin) && ch.To != Target::Missing;
  }
  return false;
}

// Builds the key of the breakdowns, such as "https redirect>ts", or in the wide world the class
// followed by "https-v6 hls-200". Summary and Compare cut it at spaces, so a class name must not
// contain one. Channels with the same text must have the same verdict, so whatever Online looks at
// has to show here.
std::string World::Behaviour(std::uint32_t i) const {
  const Channel& ch = Channels[i];
  const Origin& o = Origins[ch.Origin];
  std::string out = o.Https ? "https" : "http";
  if (Wide()) {
    // the class first (the rows of the per-class table), then the family
    out = Conf.Classes[o.Class] + " " + out;
    out += o.Net == Family::V6 ? "-v6 " : o.Net == Family::Dual ? "-dual " : " ";
    // The tests follow the order in which a client meets the obstacles: the name, then the
    // connection, then the answer. The first one decides, and the channel's kind is left out
    // because it is never reached.
    if (o.Dns == Name::Unknown) return out + "nxdomain-name";
    if (o.Dns == Name::Silent) return out + "silent-name";
    if (o.What == Site::Dropping) return out + "dropping-origin";
  } else {
    out += ' ';
  }
  if (o.What == Site::Refused) return out + "refused-origin";
  if (o.What == Site::Hanging) return out + "hanging-origin";
  out += KindName(ch.What);
  if (ch.What == Kind::Redirect) {
    out += ">";
    out += TargetName(ch.To);
  } else if (ch.What == Kind::RedirectAway) {
    // The target origin may be dead too. Its state then replaces the target's name, which keeps
    // online and offline redirects in separate rows.
    const Origin& t = Origins[ch.ToOrigin];
    out += t.Https ? ">https-" : ">http-";
    if (t.Dns != Name::Found) {
      out += t.Dns == Name::Unknown ? "nxdomain" : "silent-name";
    } else if (t.What == Site::Refused) {
      out += "refused";
    } else if (t.What == Site::Hanging) {
      out += "hanging";
    } else if (t.What == Site::Dropping) {
      out += "dropping";
    } else {
      out += TargetName(ch.To);
    }
  }
  return out;
}

// With a limit of 1000 ms the answers come after 500 and 1500 ms, one on each side of it. Both
// follow TimeoutMs at the time of the call, and with 0 there is no delay.
int World::DelayMs(Kind kind) const {
  if (kind == Kind::Slow) return Conf.TimeoutMs / 2;
  if (kind == Kind::SlowLate) return Conf.TimeoutMs * 3 / 2;
  return 0;
}

std::string World::Summary() const {
  std::size_t https = 0, refused = 0, hanging = 0;
  for (const Origin& o : Origins) {
    https += o.Https;
    refused += o.What == Site::Refused;
    hanging += o.What == Site::Hanging;
  }
  std::map<std::string, std::pair<std::size_t, std::size_t>> kinds;  // behaviour -> total, online
  std::size_t online = 0, httpsChannels = 0, hls = 0;
  for (std::uint32_t i = 0; i < Channels.size(); ++i) {
    const bool on = Online(i);
    online += on;
    httpsChannels += Origins[Channels[i].Origin].Https;
    hls += Origins[Channels[i].Origin].What == Site::Serving && Channels[i].What == Kind::Hls;
    std::string b = Behaviour(i);
    // "A https-v6 hls-200" loses its class here and its scheme on the next line, which leaves
    // "hls-200". In the loopback world only the second cut applies.
    if (Wide()) b = b.substr(b.find(' ') + 1);  // all classes together
    b = b.substr(b.find(' ') + 1);              // by behaviour, both schemes together
    auto& k = kinds[b];
    ++k.first;
    k.second += on;
  }
  // Stands in for a count of zero, so that a world without channels prints 0.0% instead of
  // dividing by zero.
  const double n = Channels.empty() ? 1.0 : static_cast<double>(Channels.size());
  std::ostringstream s;
  char line[200];
  std::snprintf(line, sizeof line,
                "seed %llu: %zu channels on %zu origins (%zu HTTPS, %zu refused, %zu hanging), "
                "port %u (refused: %u), time limit %d ms\n",
                static_cast<unsigned long long>(Conf.Seed), Channels.size(), Origins.size(), https,
                refused, hanging, Conf.Port, Conf.RefusedPort, Conf.TimeoutMs);
  s << line;
  std::snprintf(
      line, sizeof line, "channels: %.1f%% HTTPS, %.1f%% HLS playlists, %zu online (%.1f%%)\n",
      100.0 * static_cast<double>(httpsChannels) / n, 100.0 * static_cast<double>(hls) / n, online,
      100.0 * static_cast<double>(online) / n);
  s << line;
  if (Wide()) {
    // One row for each configured class, so a class that drew no origin still prints, with zeros.
    std::vector<std::array<std::size_t, 3>> per(Conf.Classes.size());  // origins, channels, online
    std::size_t v6 = 0, dual = 0, unknown = 0, silent = 0, dropping = 0;
    for (const Origin& o : Origins) {
      ++per[o.Class][0];
      v6 += o.Net == Family::V6;
      dual += o.Net == Family::Dual;
      unknown += o.Dns == Name::Unknown;
      silent += o.Dns == Name::Silent;
      dropping += o.What == Site::Dropping;
    }
    for (std::uint32_t i = 0; i < Channels.size(); ++i) {
      auto& c = per[Origins[Channels[i].Origin].Class];
      ++c[1];
      c[2] += Online(i);
    }
    std::snprintf(line, sizeof line,
                  "origins: %zu IPv6 only, %zu dual-stack, %zu unknown names, %zu silent names, "
                  "%zu dropping SYNs\n",
                  v6, dual, unknown, silent, dropping);
    s << line;
    for (std::size_t c = 0; c < per.size(); ++c) {
      std::snprintf(line, sizeof line, "  class %-12s %6zu origins %7zu channels %7zu online\n",
                    Conf.Classes[c].c_str(), per[c][0], per[c][1], per[c][2]);
      s << line;
    }
  }
  for (const auto& [name, k] : kinds) {
    // A name is in the map only if some channel has it, so the total is at least 1 and the first
    // test cannot hold for 0 of 0.
    std::snprintf(line, sizeof line, "  %-30s %7zu  %s\n", name.c_str(), k.first,
                  k.second == k.first ? "online"
                  : k.second == 0     ? "offline"
                                      : "mixed");
    s << line;
  }
  return s.str();
}

bool World::Write(const std::string& dir, std::string& error) const {
  auto open = [&](const char* name, std::ofstream& f) {
    // Binary mode keeps line ends as a bare \n on every platform, and trunc discards what an
    // earlier run wrote.
    f.open(dir + "/" + name, std::ios::binary | std::ios::trunc);
    if (!f) error = dir + "/" + name + ": cannot be written";
    return static_cast<bool>(f);
  };
  std::ofstream m3u, expected, curl, summary;
  // Stops at the first file that fails to open, so error names that one; files opened before it
  // remain in the directory, empty.
  if (!open("world.m3u", m3u) || !open("expected.tsv", expected) || !open("world.curl", curl) ||
      !open("world.txt", summary)) {
    return false;
  }
  m3u << "#EXTM3U\n";
  for (std::uint32_t i = 0; i < Channels.size(); ++i) {
    const std::string url = Url(i);
    m3u << "#EXTINF:-1 tvg-id=\"w" << i << "\" group-title=\"G" << i % 40 << "\",World " << i
        << "\n"
        << url << "\n";
    // Verdict, behaviour and URL, separated by tabs: Compare splits at the first two tabs and
    // takes the word "online" literally, so the two must change together.
    expected << (Online(i) ? "online" : "offline") << '\t' << Behaviour(i) << '\t' << url << '\n';
    // curl's config format, where each url is paired with an output of its own.
    curl << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  summary << Summary();
  std::ofstream origins;
  if (Wide()) {
    if (!open("origins.tsv", origins)) return false;
    // These three tables are indexed by the value of the enumerators, so they must keep the order
    // of Site, Name and Family.
    static constexpr const char* kSites[] = {"serving", "refused", "hanging", "dropping"};
    static constexpr const char* kNames[] = {"found", "unknown", "silent"};
    static constexpr const char* kFamilies[] = {"v4", "v6", "dual"};
    for (std::uint32_t k = 0; k < Origins.size(); ++k) {
      const Origin& o = Origins[k];
      origins << k << '\t' << Conf.Classes[o.Class] << '\t' << kSites[static_cast<int>(o.What)]
              << '\t' << kNames[static_cast<int>(o.Dns)] << '\t'
              << kFamilies[static_cast<int>(o.Net)] << '\t' << Host(k) << '\t' << Host6(k) << '\t'
              << HostName(k) << '\n';
    }
  }
  // The streams buffer what they are given, so a full disk may show only at the flush. Success is
  // therefore judged after it, not after each write.
  for (std::ofstream* f : {&m3u, &expected, &curl, &summary}) {
    f->flush();
    if (!*f) {
      error = dir + ": a file of the world could not be written";
      return false;
    }
  }
  if (Wide()) {
    origins.flush();
    if (!origins) {
      error = dir + ": origins.tsv could not be written";
      return false;
    }
  }
  return true;
}

// Adds to the counters in out without resetting them, so pass a fresh Agreement for each tool; the
// two texts are replaced.
bool Compare(const std::string& expectedFile,
             const std::vector<std::pair<std::string, bool>>& verdicts, Agreement& out,
             std::string& error) {
  std::ifstream in(expectedFile);
  if (!in) {
    error = expectedFile + ": cannot be read";
    return false;
  }
  struct Want {
    bool Online;
    std::string Behaviour;
    bool Seen = false;
  };
  std::unordered_map<std::string, Want> want;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find('\t');
    // When there is no first tab the search starts at npos and finds nothing, so the next line
    // skips any line with fewer than two tabs.
    const std::size_t b = line.find('\t', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    want[line.substr(b + 1)] = Want{line.substr(0, a) == "online", line.substr(a + 1, b - a - 1)};
  }
  // behaviour -> channels, wrong ones, whether they are live (a behaviour
  // decides the verdict)
  struct Row {
    std::size_t Total = 0;
    std::size_t Wrong = 0;
    bool Live = false;
  };
  std::map<std::string, Row> by;
  // by the first word of the behaviour (the wide world's class)
  struct ClassRow {
    std::size_t Checked = 0, Live = 0, LiveOff = 0, DeadOn = 0, None = 0;
  };
  std::map<std::string, ClassRow> classes;
  // In the loopback world the first word is the scheme, so ByClass then has one row for http and
  // one for https.
  auto classOf = [&](const Want& w) -> ClassRow& {
    return classes[w.Behaviour.substr(0, w.Behaviour.find(' '))];
  };
  // Counts the live channels over everything expected, whether or not the tool gave a verdict, so
  // a class's Live can exceed its Checked.
  for (const auto& [url, w] : want) classOf(w).Live += w.Online;
  for (const auto& [url, online] : verdicts) {
    auto it = want.find(url);
    // URLs that are not expected are ignored, and of several verdicts for one URL only the first
    // counts. Checked and NoVerdict therefore add up to the number of expected URLs.
    if (it == want.end() || it->second.Seen) continue;
    it->second.Seen = true;
    ++out.Checked;
    ClassRow& c = classOf(it->second);
    ++c.Checked;
    if (online != it->second.Online) ++(online ? c.DeadOn : c.LiveOff);
    Row& b = by[it->second.Behaviour];
    ++b.Total;
    b.Live = it->second.Online;
    if (online == it->second.Online) {
      ++out.Agree;
    } else {
      ++b.Wrong;
      ++(online ? out.DeadCalledOnline : out.LiveCalledOffline);
    }
  }
  for (const auto& [url, w] : want) {
    if (w.Seen) continue;
    ++out.NoVerdict;
    ++classOf(w).None;
    // The suffix keeps silence apart from wrong answers: these rows count as wrong throughout, but
    // leave the row of the same behaviour with verdicts as it is.
    Row& b = by[w.Behaviour + " (no verdict)"];
    ++b.Total;
    ++b.Wrong;
    b.Live = w.Online;
  }
  std::ostringstream s;
  for (const auto& [name, b] : by) {
    if (b.Wrong == 0) continue;
    char row[200];
    std::snprintf(row, sizeof row, "  %-40s %6zu of %6zu wrong (%s)\n", name.c_str(), b.Wrong,
                  b.Total, b.Live ? "live, called offline" : "dead, called online");
    s << row;
  }
  out.Breakdown = s.str();
  std::ostringstream byClass;
  for (const auto& [name, c] : classes) {
    byClass << name << " checked " << c.Checked << " live " << c.Live << " live-called-offline "
            << c.LiveOff << " dead-called-online " << c.DeadOn << " no-verdict " << c.None << '\n';
  }
  out.ByClass = byClass.str();
  return true;
}

bool ReadResultsCsv(const std::string& file, std::vector<std::pair<std::string, bool>>& out,
                    std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file + ": cannot be read";
    return false;
  }
  // Read as a whole rather than line by line, since a quoted field may itself contain line ends.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t urlAt = SIZE_MAX, verdictAt = SIZE_MAX;
  bool header = true;
  std::size_t i = 0;
  while (i < text.size()) {
    fields.clear();
    // one record: fields up to an unquoted line end
    for (;;) {
      std::size_t start = i;
      if (i < text.size() && text[i] == '"') {
        ++i;
        // Runs to the closing quote, which is one not followed by another; a doubled quote is
        // stepped over as a pair. Commas and line ends on the way stay in the field.
        while (i < text.size() && !(text[i] == '"' && (i + 1 >= text.size() || text[i + 1] != '"')))
          i += text[i] == '"' ? 2 : 1;
        ++i;
      }
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') ++i;
      fields.push_back(csvUnquote(std::string_view(text).substr(start, i - start)));
      // After a comma another field always follows, so a trailing comma yields an empty last one.
      // Otherwise the whole run of CR and LF is consumed, so CRLF counts as one line end and blank
      // lines between records vanish.
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
      break;
    }
    if (header) {
      header = false;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        // Columns are found by name, so their order and any extra columns do not matter. SIZE_MAX
        // marks a column that has not been seen.
        if (fields[f] == "url") urlAt = f;
        if (fields[f] == "verdict") verdictAt = f;
      }
      if (urlAt == SIZE_MAX || verdictAt == SIZE_MAX) {
        error = file + ": no url and verdict columns";
        return false;
      }
      continue;
    }
    // Drops records too short to hold both columns, which would otherwise be read past the end of
    // fields.
    if (fields.size() <= std::max(urlAt, verdictAt)) continue;
    // Only the exact word "online" counts as online; any other verdict is taken as offline. Rows
    // are appended to whatever out already holds.
    out.emplace_back(fields[urlAt], fields[verdictAt] == "online");
  }
  return true;
}

}  // namespace world
