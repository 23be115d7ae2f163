// The world: N channels over H loopback origins, every one of them drawn
// from a seed, with the verdict each channel must get.
//
// Origin k listens on 127.16.0.0 + k + 1. Origins that serve, and those that
// accept and never answer, share one port; refused origins are given another
// port on which nothing listens. A share of the origins speaks HTTPS.
//
// The wide world of bench/wan (Config::Classes not empty) draws more, from a
// second stream of the same seed, so that the loopback world of a seed stays
// as it is: origin k is at Base + k + 1 (and fd57:616e::1:0:0 + k + 1 for
// IPv6) and is named o<k>.<Domain> in the URLs; every origin falls in a
// latency class; some names are unknown (NXDOMAIN) or delegated to a name
// server that never answers (o<k>.mute.<Domain>); some origins are reached
// over IPv6 alone or over both families; some drop every SYN.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace world {

// What an origin does with a connection.
enum class Site : std::uint8_t { Serving, Refused, Hanging, Dropping };

// How the name of an origin resolves (the wide world only).
enum class Name : std::uint8_t { Found, Unknown, Silent };

// The address families an origin is reached by (the wide world only).
enum class Family : std::uint8_t { V4, V6, Dual };

// What a serving origin answers for one channel's path.
enum class Kind : std::uint8_t {
  Hls,              // 200, an HLS media playlist
  Stream,           // 206, MPEG-TS bytes of the range asked for
  Whole,            // 200, 64 KiB of MPEG-TS, the range ignored
  Page,             // 200, an HTML page
  Missing,          // 404, an HTML page
  Forbidden,        // 403, a short text
  MissingPlaylist,  // 404 whose body is a playlist (online by the body rule)
  Redirect,         // 301/302/307 to a path of the same origin
  RedirectAway,     // the same to another origin (perhaps one that is dead)
  Loop,             // 302 to itself, for ever
  Slow,             // the Stream answer, after half the time limit
  SlowLate,         // the Stream answer, after one and a half time limits
};

// Where a redirect leads, on its target origin.
enum class Target : std::uint8_t { Hls, Stream, Missing };

struct Origin {
  bool Https = false;
  Site What = Site::Serving;
  std::uint8_t Class = 0;
  Name Dns = Name::Found;
  Family Net = Family::V4;
};

struct Channel {
  std::uint32_t Origin = 0;
  Kind What = Kind::Stream;
  Target To = Target::Stream;  // redirects only
  std::uint32_t ToOrigin = 0;  // RedirectAway only
  std::uint16_t Code = 302;    // redirects only
};

struct Config {
  std::uint64_t Seed = 1;
  std::uint32_t Channels = 2000;
  std::uint32_t Origins = 400;
  std::uint16_t Port = 0;         // serving and hanging origins
  std::uint16_t RefusedPort = 0;  // refused origins: nothing listens there
  int TimeoutMs = 0;              // the probes' time limit
  // The wide world: the latency classes' names (empty: the loopback world),
  // the first address of the origins (host order) and their domain.
  std::vector<std::string> Classes;
  std::uint32_t Base = 0;
  std::string Domain;
};

class World {
 public:
  // Draws the origins and channels; Port, RefusedPort and TimeoutMs are only
  // written into URLs and delays, so they may be set later.
  explicit World(const Config& c);

  Config Conf;
  std::vector<Origin> Origins;
  std::vector<Channel> Channels;

  bool Wide() const { return !Conf.Classes.empty(); }

  // "127.16.x.y" of origin k, and the origin an IPv4 address (host order)
  // belongs to.
  std::string Host(std::uint32_t k) const;
  std::uint32_t Address(std::uint32_t k) const;
  std::optional<std::uint32_t> OriginAt(std::uint32_t address) const;
  // The wide world: origin k's IPv6 address, the origin of one, and its name
  // (empty in the loopback world).
  static std::string Host6(std::uint32_t k);
  std::optional<std::uint32_t> OriginAt6(const unsigned char (&address)[16]) const;
  std::string HostName(std::uint32_t k) const;
  // Whether origin k can be reached: it serves, and its name resolves.
  bool Reachable(std::uint32_t k) const;

  // The scheme, host and port of origin k, e.g. "https://127.16.0.5:23456".
  std::string Base(std::uint32_t k) const;
  std::string Url(std::uint32_t channel) const;
  // The path a redirect of `channel` leads to, on its target origin.
  std::string TargetPath(std::uint32_t channel) const;
  // The Location a redirect of `channel` sends.
  std::string Location(std::uint32_t channel) const;

  // Whether chanvet's rules call the channel online, and a short name of
  // what its servers do (the rows of the breakdowns).
  bool Online(std::uint32_t channel) const;
  std::string Behaviour(std::uint32_t channel) const;

  // The delay before the first byte of an answer to `kind`, in milliseconds.
  int DelayMs(Kind kind) const;

  // world.m3u, expected.tsv, world.curl and world.txt in `dir` (the wide
  // world adds origins.tsv: index, class, site, name kind, family, IPv4,
  // IPv6, name); false (and `error`) when a file cannot be written.
  bool Write(const std::string& dir, std::string& error) const;
  // The summary of world.txt.
  std::string Summary() const;
};

std::string_view KindName(Kind k);
std::string_view TargetName(Target t);

// The verdicts of one tool, set against expected.tsv.
struct Agreement {
  std::size_t Checked = 0;
  std::size_t Agree = 0;
  std::size_t LiveCalledOffline = 0;
  std::size_t DeadCalledOnline = 0;
  std::size_t NoVerdict = 0;  // expected channels the tool said nothing of
  std::string Breakdown;      // lines "  behaviour: wrong of total (how)"
  // by the first word of the behaviour (the wide world's latency class):
  // lines "CLASS checked N live L live-called-offline X dead-called-online Y
  // no-verdict Z"
  std::string ByClass;
};

// `verdicts`: URL and whether the tool called it online.
bool Compare(const std::string& expectedFile,
             const std::vector<std::pair<std::string, bool>>& verdicts, Agreement& out,
             std::string& error);

// The verdicts of chanvet's results.csv (its url and verdict columns).
bool ReadResultsCsv(const std::string& file, std::vector<std::pair<std::string, bool>>& out,
                    std::string& error);

}  // namespace world
