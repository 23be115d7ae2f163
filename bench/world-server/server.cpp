/*
 * Serves the synthetic world over HTTP and HTTPS on one port, telling origins apart by the local
 * address a client connected to. Bind must come first, because it opens the sockets and settles
 * the ports in the world's configuration; MakeCertificates then prepares TLS, and Start builds the
 * epoll loops and gives each its own thread. A loop accepts connections, collects request bytes,
 * lets the free functions above it turn each request into answer text, and writes that out, at
 * once or when a timer falls due. Connections and timers belong to one loop and need no lock; the
 * loops share the listening sockets, the world, the TLS context, the certificates and the atomic
 * counters.
 */
#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace world {
namespace {

constexpr std::size_t kMaxRequest =
    32 * 1024;  // a request header longer than this ends the connection
constexpr std::uint64_t kStreamSize = 4ull << 20;  // the length a stream claims
constexpr std::size_t kMostBody = 64 * 1024;       // the longest body sent
constexpr std::int64_t kIdleMs = 20000;            // keep-alive connections idle this long close

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// MPEG-TS packets (188 bytes, sync byte 0x47), a body's bytes from any offset.
const std::string& pattern() {
  // Built once, at the first call; a function-local static is initialised under a guard, so
  // several loops may arrive here together.
  static const std::string p = [] {
    // 188 * 349 is 65612 bytes, a little more than kMostBody, so a body wraps round the pattern at
    // most once. A whole number of packets keeps the sync byte at every stream offset divisible by
    // 188, also after a wrap.
    std::string s(188 * 349, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
      const std::size_t at = i % 188;
      // The payload mixes the position in the whole pattern with the position in the packet, so it
      // is the same at every run. The first four bytes of a packet are then overwritten with its
      // header.
      unsigned v = static_cast<unsigned>((i * 31 + at * 7) & 0xFF);
      if (at == 0) v = 0x47;
      if (at == 1) v = 0x01;
      if (at == 2) v = 0x00;
      // The high half says payload without an adaptation field; the low half is the continuity
      // counter, which goes up by one per packet modulo 16.
      if (at == 3) v = 0x10 | ((i / 188) & 15);
      s[i] = static_cast<char>(v);
    }
    return s;
  }();
  return p;
}

// Appends `len` bytes of the endless repetition of the pattern, starting at stream offset `from`.
// With from = 65700 and len = 65536 it starts at 65700 - 65612 = 88, copies 65524 bytes to the
// pattern's end and then 12 from its beginning.
void appendStream(std::string& out, std::uint64_t from, std::size_t len) {
  const std::string& p = pattern();
  std::size_t at = static_cast<std::size_t>(from % p.size());
  while (len > 0) {
    const std::size_t n = std::min(len, p.size() - at);
    out.append(p, at, n);
    len -= n;
    at = 0;
  }
}

// Only `s` is lowered, so `prefix` must be given in lower case. The cast to unsigned char is
// needed because std::tolower is undefined for negative values other than EOF.
bool iequalsPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Target is a view into the connection's input buffer, so a Request may be used only until those
// bytes are erased. From and To count only where Ranged is set.
struct Request {
  bool Head = false;
  bool Close = false;
  std::string_view Target;
  bool Ranged = false;
  std::uint64_t From = 0;
  std::uint64_t To = UINT64_MAX;  // inclusive; UINT64_MAX: to the end
};

// Parses "bytes=a-b" or "bytes=a-"; anything else is no range.
void parseRange(std::string_view v, Request& r) {
  v = trim(v);
  if (!iequalsPrefix(v, "bytes=")) return;
  v.remove_prefix(6);
  const std::size_t dash = v.find('-');
  // A dash in front is the suffix form, such as "bytes=-500". It is left unparsed, and the request
  // is then answered as if it had no range.
  if (dash == std::string_view::npos || dash == 0) return;
  std::uint64_t a = 0, b = 0;
  for (char c : v.substr(0, dash)) {
    if (c < '0' || c > '9') return;
    a = a * 10 + static_cast<unsigned>(c - '0');
  }
  std::string_view rest = v.substr(dash + 1);
  if (!rest.empty()) {
    for (char c : rest) {
      // A list such as "bytes=0-1,5-6" fails here on its comma and so counts as no range too.
      if (c < '0' || c > '9') return;
      b = b * 10 + static_cast<unsigned>(c - '0');
    }
    if (b < a) return;
    r.To = b;
  }
  r.From = a;
  r.Ranged = true;
}

// Takes the header without its closing blank line, as process cuts it. The target is what lies
// between the first and the last space of the request line; a line with fewer than two spaces, or
// a method other than GET and HEAD, is refused and gets a 400 from the caller.
bool parseRequest(std::string_view head, Request& r) {
  const std::size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
  const std::string_view method = line.substr(0, sp1);
  if (method != "GET" && method != "HEAD") return false;
  r.Head = method == "HEAD";
  r.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // HTTP/1.0 closes by default and any other version keeps the connection. A Connection field
  // further down can turn either default round.
  r.Close = line.substr(sp2 + 1) == "HTTP/1.0";
  std::size_t at = eol == std::string_view::npos ? head.size() : eol + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // The last field has no line end left, since the caller cut it off with the blank line; `at`
    // then lands past the end and the loop stops.
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    if (iequalsPrefix(field, "range:")) parseRange(field.substr(6), r);
    if (iequalsPrefix(field, "connection:")) {
      const std::string_view v = trim(field.substr(11));
      if (iequalsPrefix(v, "close")) r.Close = true;
      if (iequalsPrefix(v, "keep-alive")) r.Close = false;
    }
    at = end + 2;
  }
  return true;
}

// Writes the status line and the common fields but leaves the header open: the caller adds its own
// fields and must finish with an empty line. `length` is stated for HEAD as well, where no body
// follows.
void head(std::string& out, int code, std::string_view reason, std::string_view type,
          std::size_t length, bool close) {
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  out += reason;
  out += "\r\nServer: chanvet-world\r\n";
  if (!type.empty()) {
    out += "Content-Type: ";
    out += type;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(length);
  out += "\r\n";
  if (close) out += "Connection: close\r\n";
}

void simple(std::string& out, const Request& r, int code, std::string_view reason,
            std::string_view type, std::string_view body) {
  head(out, code, reason, type, body.size(), r.Close);
  out += "\r\n";
  if (!r.Head) out += body;
}

void playlist(std::string& out, const Request& r, int code, std::uint32_t channel) {
  // There is no end tag, so players take the playlist for a live one. The segment names are
  // relative and carry the channel number, which makes the text depend on the channel alone.
  std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:";
  body += std::to_string(channel);
  body += "\n";
  for (int i = 0; i < 3; ++i) {
    body += "#EXTINF:6.000,\nseg_" + std::to_string(channel) + "_" + std::to_string(i) + ".ts\n";
  }
  simple(out, r, code, code == 200 ? "OK" : "Not Found", "application/vnd.apple.mpegurl", body);
}

// Without a range the answer is a complete 200 of 64 KiB. With one, the stream claims to be 4 MiB
// long, but a single answer still carries at most 64 KiB, and Content-Range tells the client which
// part it got.
void stream(std::string& out, const Request& r) {
  if (!r.Ranged) {
    head(out, 200, "OK", "video/mp2t", kMostBody, r.Close);
    out += "Accept-Ranges: bytes\r\n\r\n";
    if (!r.Head) appendStream(out, 0, kMostBody);
    return;
  }
  if (r.From >= kStreamSize) {
    head(out, 416, "Range Not Satisfiable", "", 0, r.Close);
    out += "Content-Range: bytes */" + std::to_string(kStreamSize) + "\r\n\r\n";
    return;
  }
  std::uint64_t last = std::min<std::uint64_t>(r.To, kStreamSize - 1);
  // "bytes=0-" gives last = 65535, so 65536 bytes; "bytes=4194000-" stops at 4194303, so 304
  // bytes. The sum cannot overflow, because From was checked against the stream's size above, and
  // To is not below From by parseRange's test.
  last = std::min<std::uint64_t>(last, r.From + kMostBody - 1);
  const std::size_t len = static_cast<std::size_t>(last - r.From + 1);
  head(out, 206, "Partial Content", "video/mp2t", len, r.Close);
  out += "Content-Range: bytes " + std::to_string(r.From) + "-" + std::to_string(last) + "/" +
         std::to_string(kStreamSize) + "\r\nAccept-Ranges: bytes\r\n\r\n";
  if (!r.Head) appendStream(out, r.From, len);
}

void missing(std::string& out, const Request& r) {
  simple(out, r, 404, "Not Found", "text/html",
         "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
         "<body><h1>Not Found</h1><p>The stream is not here.</p></body></html>\n");
}

void toTarget(std::string& out, const Request& r, Target t, std::uint32_t channel) {
  switch (t) {
    case Target::Hls: playlist(out, r, 200, channel); break;
    case Target::Stream: stream(out, r); break;
    case Target::Missing: missing(out, r); break;
  }
}

// Digits of `s` as a channel number below `count`.
bool channelNumber(std::string_view s, std::uint32_t count, std::uint32_t& out) {
  // Nine digits make at most 999999999, which fits 32 bits, so the loop below cannot overflow.
  // `out` is written only on success.
  if (s.empty() || s.size() > 9) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v >= count) return false;
  out = v;
  return true;
}

// The answer of origin `origin` to `r`, and how long to hold it back.
int answer(const World& w, std::uint32_t origin, const Request& r, std::string& out) {
  // The query is cut off for the lookup only; r.Target keeps it, and a looping channel sends it
  // back in its Location.
  std::string_view path = r.Target;
  const std::size_t q = path.find('?');
  if (q != std::string_view::npos) path = path.substr(0, q);
  const std::uint32_t n = static_cast<std::uint32_t>(w.Channels.size());
  std::uint32_t i = 0;
  if (path.substr(0, 3) == "/t/") {
    // a redirect's target: /t/KIND/CHANNEL
    path.remove_prefix(3);
    const std::size_t slash = path.find('/');
    // Unlike the /c/ paths, a redirect's target is not tied to one origin: the channel number only
    // has to exist, and whichever origin is asked answers for it.
    if (slash != std::string_view::npos && channelNumber(path.substr(slash + 1), n, i)) {
      const std::string_view kind = path.substr(0, slash);
      for (Target t : {Target::Hls, Target::Stream, Target::Missing}) {
        if (kind == TargetName(t)) {
          toTarget(out, r, t, i);
          return 0;
        }
      }
    }
    missing(out, r);
    return 0;
  }
  if (path.substr(0, 3) != "/c/") {
    missing(out, r);
    return 0;
  }
  path.remove_prefix(3);
  const std::size_t slash = path.find('/');
  // A channel is found only at the origin it was given to. The same path asked of another address
  // gets a 404, which shows up a client that mixes up connections or addresses.
  if (slash == std::string_view::npos || !channelNumber(path.substr(0, slash), n, i) ||
      w.Channels[i].Origin != origin) {
    missing(out, r);
    return 0;
  }
  const Channel& ch = w.Channels[i];
  switch (ch.What) {
    case Kind::Hls: playlist(out, r, 200, i); break;
    case Kind::Stream: stream(out, r); break;
    case Kind::Whole: {
      // The range is dropped from a copy, so a ranged request gets a 200 with the body from offset
      // 0, as from a server that ignores Range.
      Request whole = r;
      whole.Ranged = false;
      stream(out, whole);
      break;
    }
    case Kind::Page:
      simple(out, r, 200, "OK", "text/html; charset=utf-8",
             "<!DOCTYPE html>\n<html><head><title>Live TV</title></head><body><h1>Live "
             "TV</h1><p>Our player needs JavaScript.</p></body></html>\n");
      break;
    case Kind::Missing: missing(out, r); break;
    case Kind::Forbidden:
      simple(out, r, 403, "Forbidden", "text/plain", "403 Forbidden: not in your region\n");
      break;
    case Kind::MissingPlaylist: playlist(out, r, 404, i); break;
    case Kind::Redirect:
    case Kind::RedirectAway:
    case Kind::Loop: {
      // A loop points at the very target that was asked for, so following it leads back here; the
      // other redirects take their goal from the world.
      const std::string location = ch.What == Kind::Loop ? std::string(r.Target) : w.Location(i);
      const int code = ch.Code;
      head(out, code,
           code == 301   ? "Moved Permanently"
           : code == 307 ? "Temporary Redirect"
                         : "Found",
           "", 0, r.Close);
      out += "Location: " + location + "\r\n\r\n";
      break;
    }
    case Kind::Slow:
    // The full stream answer is built now, and the returned milliseconds make process hold it back
    // instead of sending it.
    case Kind::SlowLate: stream(out, r); return w.DelayMs(ch.What);
  }
  return 0;
}

// A socket on 0.0.0.0:port bound to the loopback device: every 127.x.y.z.
// The wide world's are bound to no device (its addresses are routed to the
// host), and `v6` makes one on [::]:port for IPv6 alone.
int boundSocket(std::uint16_t port, bool reuse, bool wide = false, bool v6 = false) {
  // Returns a non-blocking socket that the caller must close, or -1 with nothing left open.
  // Listening is left to the caller, because the refused port needs a socket that is bound and no
  // more.
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // Lets a restarted server take its port again while old connections still linger in TIME_WAIT.
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!wide && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) != 0) {
    ::close(fd);
    return -1;
  }
  int bound = -1;
  // IPv6 alone, since a dual-stack wildcard socket would collide with the IPv4 one that already
  // holds the same port.
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (bound != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The mark of the IPv6 listening socket in the loops' events (the IPv4 one
// is nullptr).
char listen6Mark;

}  // namespace

// One accepted connection. Bytes of Out before OutAt are already sent. HeldUntil is 0 when no
// answer is held back, and WatchOut mirrors whether epoll currently reports the socket as
// writable. Tls is null for plain HTTP and for hanging origins.
struct Conn {
  int Fd = -1;
  SSL* Tls = nullptr;
  std::uint32_t Origin = 0;
  bool Hanging = false;
  bool Shaken = false;  // the TLS handshake is done
  bool Closed = false;
  bool CloseAfter = false;
  bool WatchOut = false;
  // Descriptor numbers are reused after a close; the serial lets a timer tell its own connection
  // from a later one with the same number.
  std::uint64_t Serial = 0;
  std::string In;
  std::string Out;
  std::size_t OutAt = 0;
  std::string Held;  // an answer held back until HeldUntil
  std::int64_t HeldUntil = 0;
  std::int64_t LastActive = 0;
};

// One thread's event loop with its own epoll set. Conns owns the open connections by descriptor,
// while the epoll events carry raw Conn pointers; that works because the objects are on the heap
// and stay put when the map grows or the pointer moves to Dead.
struct Server::Loop {
  Server& S;
  int Ep = -1;
  int Spare = -1;
  std::unordered_map<int, std::unique_ptr<Conn>> Conns;
  std::vector<std::unique_ptr<Conn>> Dead;
  struct Timer {
    std::int64_t At;
    int Fd;
    std::uint64_t Serial;
    // With std::greater the queue keeps the earliest deadline on top.
    bool operator>(const Timer& o) const { return At > o.At; }
  };
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> Timers;
  std::uint64_t Serial = 0;
  std::int64_t NextReap = 0;

  explicit Loop(Server& s) : S(s) {
    Ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (Ep < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    epoll_event ev{};
    // Every loop watches the same listening socket; EPOLLEXCLUSIVE keeps one new connection from
    // waking all of them. Registration is level-triggered, so what is left unaccepted is reported
    // again.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = nullptr;  // the listening socket
    if (::epoll_ctl(Ep, EPOLL_CTL_ADD, S.listen_, &ev) != 0) {
      throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    if (S.listen6_ >= 0) {
      ev.data.ptr = &listen6Mark;
      if (::epoll_ctl(Ep, EPOLL_CTL_ADD, S.listen6_, &ev) != 0) {
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
      }
    }
    Spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  void run() {
    std::vector<epoll_event> events(512);
    for (;;) {
      int wait = 1000;
      if (!Timers.empty()) {
        // A timer due in 250 ms gives a wait of 250, an overdue one 0. The limit of 1000 brings
        // the loop round each second even without traffic, so that reap gets its turn.
        wait = static_cast<int>(std::clamp<std::int64_t>(Timers.top().At - nowMs(), 0, 1000));
      }
      const int n = ::epoll_wait(Ep, events.data(), static_cast<int>(events.size()), wait);
      for (int e = 0; e < n; ++e) {
        if (events[e].data.ptr == nullptr || events[e].data.ptr == &listen6Mark) {
          acceptSome(events[e].data.ptr == nullptr ? S.listen_ : S.listen6_);
          continue;
        }
        auto* c = static_cast<Conn*>(events[e].data.ptr);
        // An earlier step may have closed this connection. Its Conn then waits in Dead, so the
        // pointer can still be read.
        if (c->Closed) continue;
        const std::uint32_t what = events[e].events;
        if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) readable(*c);
        if (!c->Closed && (what & EPOLLOUT)) writable(*c);
      }
      fireTimers();
      reap();
      // Only here, after events, timers and reaping, does no caller hold a reference to a closed
      // connection any more.
      Dead.clear();
    }
  }

  void acceptSome(int listening) {
    // A limit per event, so that a burst of connections does not starve those already open; epoll
    // reports the remainder at the next round.
    for (int k = 0; k < 64; ++k) {
      sockaddr_storage local{};
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if ((errno == EMFILE || errno == ENFILE) && Spare >= 0) {
          // no descriptor left: take the connection with the spare one and
          // drop it, or the listening socket would stay readable for ever
          ::close(Spare);
          const int drop = ::accept(listening, nullptr, nullptr);
          if (drop >= 0) {
            ::close(drop);
            S.counters_.NoDescriptors.fetch_add(1, std::memory_order_relaxed);
          }
          Spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          continue;
        }
        return;  // EAGAIN: another loop took it, or none is waiting
      }
      S.counters_.Accepted.fetch_add(1, std::memory_order_relaxed);
      socklen_t len = sizeof local;
      std::optional<std::uint32_t> origin;
      // The accepted socket's own address is the one the client dialled, and that alone decides
      // which origin it reached.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        if (local.ss_family == AF_INET) {
          origin = S.world_.OriginAt(
              ntohl(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr));
        } else if (local.ss_family == AF_INET6) {
          unsigned char a[16];
          std::memcpy(a, &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, sizeof a);
          origin = S.world_.OriginAt6(a);
        }
      }
      // These connections were counted as accepted just above, so the figure for foreign ones is a
      // part of that total, not an addition to it.
      if (!origin || S.world_.Origins[*origin].What == Site::Refused) {
        S.counters_.Foreign.fetch_add(1, std::memory_order_relaxed);
        ::close(fd);
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Conn>();
      c->Fd = fd;
      c->Origin = *origin;
      c->Serial = ++Serial;
      c->LastActive = nowMs();
      const Origin& o = S.world_.Origins[*origin];
      // a dropping origin's SYNs never come here; should one come, it hangs
      c->Hanging = o.What == Site::Hanging || o.What == Site::Dropping;
      // A hanging origin gets no TLS state even when it is an HTTPS one: the client's hello is
      // read as plain bytes and dropped, so the handshake gets no reply.
      if (o.Https && !c->Hanging) {
        c->Tls = SSL_new(S.tls_);
        // Only the certificate changes per connection; its private key is the context's, which all
        // leaves share. SSL_set_fd does not hand over the descriptor, hence the separate close on
        // each failure path.
        if (c->Tls == nullptr || SSL_use_certificate(c->Tls, S.certs_[*origin]) != 1 ||
            SSL_set_fd(c->Tls, fd) != 1) {
          if (c->Tls) SSL_free(c->Tls);
          ::close(fd);
          continue;
        }
        SSL_set_accept_state(c->Tls);
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = c.get();
      // The connection is not in Conns yet, so the loop's own close would have nothing to move to
      // Dead; the two resources are released by hand.
      if (::epoll_ctl(Ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
        if (c->Tls) SSL_free(c->Tls);
        ::close(fd);
        continue;
      }
      Conns.emplace(fd, std::move(c));
    }
  }

  // Releases the TLS state and the descriptor at once but parks the Conn in Dead, because callers
  // further up still test c.Closed. Closing the descriptor also takes it out of the epoll set. A
  // second call does nothing.
  void close(Conn& c) {
    if (c.Closed) return;
    c.Closed = true;
    if (c.Tls) SSL_free(c.Tls);
    c.Tls = nullptr;
    ::close(c.Fd);
    auto it = Conns.find(c.Fd);
    if (it != Conns.end()) {
      Dead.push_back(std::move(it->second));
      Conns.erase(it);
    }
  }

  void watchOut(Conn& c, bool on) {
    // Saves a system call when nothing changes, which is the usual case for an answer that goes
    // out in one piece.
    if (c.WatchOut == on) return;
    c.WatchOut = on;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.ptr = &c;
    ::epoll_ctl(Ep, EPOLL_CTL_MOD, c.Fd, &ev);
  }

  // Reads until the socket would block, then answers what is complete. For TLS the drain is
  // needed: bytes already decrypted inside the SSL object do not make the descriptor readable
  // again, so epoll would not report them.
  void readable(Conn& c) {
    char buf[16384];
    for (;;) {
      ssize_t n = 0;
      if (c.Tls) {
        const int r = SSL_read(c.Tls, buf, sizeof buf);
        // The handshake runs inside SSL_read, so this is where its end is first seen; Shaken makes
        // it count once.
        if (!c.Shaken && SSL_is_init_finished(c.Tls)) {
          c.Shaken = true;
          S.counters_.Handshakes.fetch_add(1, std::memory_order_relaxed);
          if (SSL_session_reused(c.Tls))
            S.counters_.Resumed.fetch_add(1, std::memory_order_relaxed);
        }
        if (r <= 0) {
          const int e = SSL_get_error(c.Tls, r);
          if (e == SSL_ERROR_WANT_READ) break;
          if (e == SSL_ERROR_WANT_WRITE) {
            watchOut(c, true);
            break;
          }
          // The error queue belongs to the thread. A leftover entry would make SSL_get_error
          // misjudge the next connection this loop handles.
          ERR_clear_error();
          close(c);
          return;
        }
        n = r;
      } else {
        n = ::read(c.Fd, buf, sizeof buf);
        if (n == 0) {
          close(c);
          return;
        }
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          close(c);
          return;
        }
      }
      // Also set for hanging connections, which are therefore closed as idle once they have sent
      // nothing for the idle time.
      c.LastActive = nowMs();
      if (c.Hanging) continue;  // read and forgotten: no answer, ever
      c.In.append(buf, static_cast<std::size_t>(n));
      // The limit covers all bytes still unanswered, so pipelined requests that pile up behind a
      // held answer count towards it.
      if (c.In.size() > kMaxRequest) {
        close(c);
        return;
      }
    }
    process(c);
    if (!c.Closed) flush(c);
  }

  void writable(Conn& c) {
    if (c.OutAt < c.Out.size()) {
      flush(c);
    } else {
      watchOut(c, false);
      readable(c);  // a handshake that was waiting to write
    }
  }

  // Answers the complete requests read, up to one that is held back.
  void process(Conn& c) {
    // Stopping at a held answer keeps pipelined answers in the order of their requests; fireTimers
    // resumes here afterwards. Once a request asks to close, whatever follows it is ignored.
    while (c.HeldUntil == 0 && !c.CloseAfter) {
      const std::size_t end = c.In.find("\r\n\r\n");
      if (end == std::string::npos) return;
      Request r;
      std::string answerText;
      int delay = 0;
      if (parseRequest(std::string_view(c.In).substr(0, end), r)) {
        S.counters_.Requests.fetch_add(1, std::memory_order_relaxed);
        delay = answer(S.world_, c.Origin, r, answerText);
      } else {
        // Set before the answer is built, so that the 400 carries "Connection: close" and the
        // connection ends after it.
        r.Close = true;
        simple(answerText, r, 400, "Bad Request", "text/plain", "bad request\n");
      }
      // Must follow the answer, because r.Target points into these bytes. The 4 is the length of
      // the blank line that `end` points at.
      c.In.erase(0, end + 4);
      if (r.Close) c.CloseAfter = true;
      if (delay > 0) {
        c.Held = std::move(answerText);
        c.HeldUntil = nowMs() + delay;
        Timers.push(Timer{c.HeldUntil, c.Fd, c.Serial});
        return;
      }
      c.Out += answerText;
    }
  }

  // Sends what is left of Out and returns early when the socket is full, keeping OutAt for the
  // next try. Any call may close the connection, so callers have to test c.Closed before they go
  // on with it.
  void flush(Conn& c) {
    while (c.OutAt < c.Out.size()) {
      const char* data = c.Out.data() + c.OutAt;
      const std::size_t left = c.Out.size() - c.OutAt;
      if (c.Tls) {
        const int r =
            SSL_write(c.Tls, data, static_cast<int>(std::min<std::size_t>(left, 1 << 20)));
        if (r <= 0) {
          const int e = SSL_get_error(c.Tls, r);
          if (e == SSL_ERROR_WANT_WRITE) {
            watchOut(c, true);
            return;
          }
          // No change of the watch is needed: input is watched all the time, and readable ends by
          // calling flush again.
          if (e == SSL_ERROR_WANT_READ) return;
          ERR_clear_error();
          close(c);
          return;
        }
        c.OutAt += static_cast<std::size_t>(r);
      } else {
        const ssize_t n = ::send(c.Fd, data, left, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            watchOut(c, true);
            return;
          }
          close(c);
          return;
        }
        c.OutAt += static_cast<std::size_t>(n);
      }
    }
    c.Out.clear();
    c.OutAt = 0;
    watchOut(c, false);
    c.LastActive = nowMs();
    // A request for a slow channel with "Connection: close" comes here first with Out empty and
    // its answer still held. Closing then would lose it, so the close waits until fireTimers has
    // moved the answer to Out and it is sent.
    if (c.CloseAfter && c.HeldUntil == 0) close(c);
  }

  void fireTimers() {
    const std::int64_t now = nowMs();
    while (!Timers.empty() && Timers.top().At <= now) {
      // A copy, because process may push a new timer while this one is handled. A new one lies
      // after `now`, so the loop still ends.
      const Timer t = Timers.top();
      Timers.pop();
      auto it = Conns.find(t.Fd);
      // The connection was closed before its time came, and its number may already belong to
      // another; timers are not withdrawn at a close but skipped here.
      if (it == Conns.end() || it->second->Serial != t.Serial) continue;
      Conn& c = *it->second;
      c.Out += c.Held;
      c.Held.clear();
      c.HeldUntil = 0;
      process(c);
      flush(c);
    }
  }

  void reap() {
    const std::int64_t now = nowMs();
    if (now < NextReap) return;
    NextReap = now + 1000;
    // Collected first and closed afterwards, since close erases from Conns and would invalidate
    // the iterator of the running loop. Connections with a held answer or unsent output are
    // spared.
    std::vector<Conn*> idle;
    for (auto& [fd, c] : Conns) {
      if (c->HeldUntil == 0 && c->Out.empty() && now - c->LastActive > kIdleMs)
        idle.push_back(c.get());
    }
    for (Conn* c : idle) {
      S.counters_.IdleClosed.fetch_add(1, std::memory_order_relaxed);
      close(*c);
    }
  }
};

// Keeps a reference, so the world must outlive the server; at least one thread is used whatever is
// passed.
Server::Server(World& world, int threads) : world_(world), threads_(std::max(1, threads)) {}

Server::~Server() {
  // The loops run until the process ends; nothing here stops them.
  for (std::thread& t : running_) t.detach();
}

// A port of 0 is drawn at random from 20000 to 31999, for up to 200 attempts; a given port that
// cannot be bound ends the search. On success the chosen ports are stored in the world's
// configuration, so the world's files must be written after this call to name the right ones.
bool Server::Bind(std::uint16_t port, std::uint16_t refusedPort, std::string& error) {
  std::random_device rd;
  const bool wide = world_.Wide();
  for (int attempt = 0; attempt < 200; ++attempt) {
    // below the ephemeral range, which the clients' sockets occupy
    const std::uint16_t p = port != 0 ? port : static_cast<std::uint16_t>(20000 + rd() % 12000);
    const std::uint16_t q =
        refusedPort != 0 ? refusedPort : static_cast<std::uint16_t>(20000 + rd() % 12000);
    if (p == q) {
      // Two given ports that are equal stay equal, so trying again is pointless; with a drawn one
      // the next attempt can differ.
      if (port != 0 && refusedPort != 0) break;
      continue;
    }
    const int l = boundSocket(p, true, wide);
    if (l < 0) {
      if (port != 0) break;
      continue;
    }
    if (::listen(l, 65535) != 0) {
      ::close(l);
      continue;
    }
    // bound and never listening: every connection to it is refused, and no
    // other socket can take the port while it is held
    const int r = boundSocket(q, false, wide);
    if (r < 0) {
      ::close(l);
      if (refusedPort != 0) break;
      continue;
    }
    if (wide) {
      // the IPv6 origins, on the same port
      const int l6 = boundSocket(p, true, true, true);
      if (l6 < 0 || ::listen(l6, 65535) != 0) {
        if (l6 >= 0) ::close(l6);
        ::close(l);
        ::close(r);
        error = "port " + std::to_string(p) + " cannot be listened on over IPv6";
        return false;
      }
      listen6_ = l6;
    }
    listen_ = l;
    reserved_ = r;
    world_.Conf.Port = p;
    world_.Conf.RefusedPort = q;
    return true;
  }
  error = "no free port to listen on";
  if (port != 0) error = "port " + std::to_string(port) + " cannot be listened on";
  if (refusedPort != 0)
    error += " (or the refused port " + std::to_string(refusedPort) + " is taken)";
  return false;
}

// Must run before Start, which checks for the context. It fills certs_ with one leaf per serving
// HTTPS origin and leaves null everywhere else, so certs_ can be indexed by origin number.
void Server::MakeCertificates(const Authority& authority) {
  tls_ = SSL_CTX_new(TLS_server_method());
  if (tls_ == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
  // A write may stop partway, which flush handles through OutAt. The second mode is needed because
  // Out can be reallocated by a new answer between two tries of the same write, and OpenSSL would
  // otherwise reject the changed address.
  SSL_CTX_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  static const unsigned char kContext[] = "chanvet-world";
  SSL_CTX_set_session_id_context(tls_, kContext, sizeof kContext - 1);
  SSL_CTX_sess_set_cache_size(tls_, 1 << 17);
  certs_.assign(world_.Origins.size(), nullptr);
  std::vector<std::thread> makers;
  const std::size_t n = world_.Origins.size();
  const std::size_t k = static_cast<std::size_t>(threads_);
  for (std::size_t t = 0; t < k; ++t) {
    makers.emplace_back([&, t] {
      // The origins are dealt out in strides: of 4 threads, thread 1 takes 1, 5, 9 and so on. Each
      // element is written by one thread and the vector already has its full size, so no lock is
      // needed.
      for (std::size_t i = t; i < n; i += k) {
        const Origin& o = world_.Origins[i];
        if (o.Https && o.What == Site::Serving) {
          const auto k = static_cast<std::uint32_t>(i);
          certs_[i] = authority.Leaf(world_.Address(k), i + 2, world_.HostName(k));
        }
      }
    });
  }
  for (std::thread& t : makers) t.join();
  // The context's own pair: the key every leaf shares, with any leaf (a
  // connection is given its origin's leaf).
  X509* any = nullptr;
  for (X509* c : certs_) {
    if (c != nullptr) {
      any = c;
      break;
    }
  }
  // Without any serving HTTPS origin the context still gets a matching pair, from a spare leaf
  // whose serial, 2 to the 40th, lies far above those counted from 2.
  X509* made = any == nullptr ? authority.Leaf(world_.Address(0), 1ull << 40) : nullptr;
  // The certificate goes first, so that setting the key checks it against the certificate and a
  // mismatch shows here instead of in the handshakes.
  const bool ok = SSL_CTX_use_certificate(tls_, any ? any : made) == 1 &&
                  SSL_CTX_use_PrivateKey(tls_, authority.LeafKey()) == 1;
  X509_free(made);  // the context holds its own reference
  if (!ok) throw std::runtime_error("the leaf key and certificate do not go together");
}

void Server::Start() {
  if (tls_ == nullptr) throw std::runtime_error("MakeCertificates first");
  // All loops are built before the first thread starts; if one constructor throws, no thread is
  // running yet. The threads keep raw pointers to the loops, which loops_ owns.
  for (int t = 0; t < threads_; ++t) loops_.push_back(std::make_unique<Loop>(*this));
  for (auto& l : loops_) running_.emplace_back([loop = l.get()] { loop->run(); });
}

// May be called while the loops run. The counters are atomic but read one after another, so the
// figures can be slightly out of step with each other. Seven numbers of up to 20 digits and the
// text fit the buffer.
std::string Server::Report() const {
  char buf[400];
  std::snprintf(
      buf, sizeof buf,
      "world server: %llu connections (%llu TLS handshakes, %llu resumed), %llu requests, "
      "%llu to no origin, %llu dropped for want of descriptors, %llu closed idle",
      static_cast<unsigned long long>(counters_.Accepted.load()),
      static_cast<unsigned long long>(counters_.Handshakes.load()),
      static_cast<unsigned long long>(counters_.Resumed.load()),
      static_cast<unsigned long long>(counters_.Requests.load()),
      static_cast<unsigned long long>(counters_.Foreign.load()),
      static_cast<unsigned long long>(counters_.NoDescriptors.load()),
      static_cast<unsigned long long>(counters_.IdleClosed.load()));
  return buf;
}

}  // namespace world
