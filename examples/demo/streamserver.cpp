// A small HTTP/1.1 file server for the demo: serves the files under one
// folder on a loopback port, with the content types of streams and playlists
// and single byte ranges (the probes ask for "Range: bytes=0-511").
//
// Usage: chanvet-demo-server --root DIR [--port N] [--port-file FILE]
//
// Port 0 (the default) takes a free port. Once the server listens it writes
// the port number, and a line break, to FILE (atomically) or to standard
// output. It runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Set by main before the first connection thread starts and only read afterwards, so the threads
// need no lock.
std::string g_root;

// Loops because send may take just part of the data. Returns false on an error, including the send
// timeout that serve sets.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a client that hangs up early would raise SIGPIPE, whose default action
    // ends the whole process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string contentType(std::string_view path) {
  auto endsWith = [&](std::string_view s) {
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (endsWith(".ts")) return "video/mp2t";
  if (endsWith(".m3u8")) return "application/vnd.apple.mpegurl";
  if (endsWith(".m3u")) return "audio/x-mpegurl";
  return "application/octet-stream";
}

// The value of header `name` (case-insensitive) in the request head.
std::string header(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line. The first matching header wins, and
  // an absent one gives an empty string.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    // The length test comes first, so the index of the colon is inside the line and strncasecmp
    // has enough characters to read.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

std::optional<std::size_t> number(std::string_view s) {
  // Eighteen digits stay below 10^18, which fits a 64-bit size_t, so the sum below cannot
  // overflow. Empty input is no number, which is how parseRange notices an omitted bound.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of `size`
// bytes: the first and last byte; nothing when the range cannot be met; the
// whole body when the header is absent or not understood.
struct Range {
  bool partial = false;
  bool satisfiable = true;
  std::size_t first = 0, last = 0;
};

// An unsatisfiable result has partial set as well, so callers must test satisfiable first.
Range parseRange(const std::string& value, std::size_t size) {
  Range r;
  if (size > 0) r.last = size - 1;
  std::string_view v = value;
  if (v.substr(0, 6) != "bytes=" || v.find(',') != std::string_view::npos) return r;
  v.remove_prefix(6);
  std::size_t dash = v.find('-');
  if (dash == std::string_view::npos) return r;
  auto a = number(v.substr(0, dash));
  auto b = number(v.substr(dash + 1));
  if (!a && !b) return r;
  r.partial = true;
  if (!a) {  // the last *b bytes
    if (*b == 0 || size == 0) {
      r.satisfiable = false;
      return r;
    }
    // For "bytes=-500" and 2000 bytes, first is 1500 and last stays 1999. A count larger than the
    // body selects the whole body.
    r.first = *b >= size ? 0 : size - *b;
    return r;
  }
  // An empty body fails here for any start, even "bytes=0-511".
  if (*a >= size || (b && *b < *a)) {
    r.satisfiable = false;
    return r;
  }
  r.first = *a;
  // An end past the body keeps the last byte set above: "bytes=0-511" of 300 bytes gives 0 to 299.
  if (b && *b < size) r.last = *b;
  return r;
}

// `extra` is either empty or whole header lines, each ending in CRLF, because the blank line
// follows directly. For HEAD the length still describes the body that is left out.
void respond(int fd, const std::string& status, const std::string& type, const std::string& extra,
             std::string_view body, bool head) {
  std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n" + extra + "\r\n";
  if (!head) out.append(body);
  sendAll(fd, out);
}

// Runs on a thread of its own, answers one request and closes `fd`, which it owns; each return
// path must close it.
void serve(int fd) {
  // The five seconds limit each single receive or send, not the request as a whole.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so the buffer can exceed 16384 bytes by up to one 4096-byte block.
    if (req.size() > 16384) {
      respond(fd, "431 Request Header Fields Too Large", "text/plain", "", "too large\n", false);
      ::close(fd);
      return;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client closed its side; a negative value covers errors and the receive
    // timeout. Neither gets an answer.
    if (n <= 0) {
      ::close(fd);
      return;
    }
    req.append(buf, static_cast<std::size_t>(n));
  }

  // This view points into req, which must not change while it is in use. The loop above ended on a
  // blank line, so a first line break exists.
  std::string_view line(req.data(), req.find("\r\n"));
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    respond(fd, "400 Bad Request", "text/plain", "", "bad request\n", false);
    ::close(fd);
    return;
  }
  std::string method(line.substr(0, sp1));
  std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  bool head = method == "HEAD";
  if (method != "GET" && !head) {
    respond(fd, "405 Method Not Allowed", "text/plain", "Allow: GET, HEAD\r\n", "", false);
    ::close(fd);
    return;
  }
  // Query and fragment are cut before the path is checked and before the type is taken from its
  // ending.
  target = target.substr(0, target.find_first_of("?#"));

  // only plain paths below the root
  bool ok = !target.empty() && target[0] == '/' && target.find("/..") == std::string::npos &&
            target.find('\\') == std::string::npos;
  std::string body;
  if (ok) {
    std::string path = g_root + target;
    struct stat st {};
    // Directories and other non-regular files end up as 404, like missing ones.
    ok = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
      std::ifstream in(path, std::ios::binary);
      // The whole file is loaded, even for a small range, and its size in memory is what the range
      // is measured against.
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ok = static_cast<bool>(in) || in.eof();
    }
  }
  if (!ok) {
    respond(fd, "404 Not Found", "text/plain", "", "not found\n", head);
    ::close(fd);
    return;
  }

  Range r = parseRange(header(req, "Range"), body.size());
  if (!r.satisfiable) {
    respond(fd, "416 Range Not Satisfiable", "text/plain",
            "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n", "", head);
  } else if (r.partial) {
    // A satisfiable partial range implies a nonempty body and first <= last < size, so the view
    // stays inside the body. It must not outlive it.
    std::string_view part(body.data() + r.first, r.last - r.first + 1);
    respond(fd, "206 Partial Content", contentType(target),
            "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
                std::to_string(body.size()) + "\r\n",
            part, head);
  } else {
    respond(fd, "200 OK", contentType(target), "", body, head);
  }
  ::close(fd);
}

int usage(const char* prog) {
  std::fprintf(stderr, "usage: %s --root DIR [--port N] [--port-file FILE]\n", prog);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  unsigned port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option takes a value, so an argument in last place is an error whatever its name.
    if (i + 1 >= argc) return usage(argv[0]);
    if (a == "--root") {
      g_root = argv[++i];
    } else if (a == "--port") {
      auto n = number(argv[++i]);
      // Checked while still a size_t, before the narrowing casts could turn a large number into a
      // valid port.
      if (!n || *n > 65535) return usage(argv[0]);
      port = static_cast<unsigned>(*n);
    } else if (a == "--port-file") {
      portFile = argv[++i];
    } else {
      return usage(argv[0]);
    }
  }
  if (g_root.empty()) return usage(argv[0]);
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) {
    std::perror("socket");
    return 1;
  }
  // Lets a restarted server bind its port again while old connections linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 512) != 0) {
    std::perror("bind/listen on 127.0.0.1");
    return 1;
  }
  // With port 0 the system chooses at bind time, so the real number has to be read back from the
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string portLine = std::to_string(ntohs(addr.sin_port)) + "\n";

  if (portFile.empty()) {
    std::fputs(portLine.c_str(), stdout);
    std::fflush(stdout);
  } else {
    // The temporary file sits beside the final one, so the rename stays on one file system. A
    // reader waiting for the file sees complete contents, and the server is already listening by
    // then.
    std::string tmp = portFile + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    // fclose is tested because buffered output may fail only there; the rename happens after all
    // writes succeeded.
    if (!f || std::fputs(portLine.c_str(), f) < 0 || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), portFile.c_str()) != 0) {
      std::perror(portFile.c_str());
      return 1;
    }
  }

  while (true) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // Without descriptors, the waiting connection stays queued and accept would fail again at
        // once. The 10 ms pause avoids a busy loop while other threads close theirs.
        if (errno == EMFILE || errno == ENFILE) ::usleep(10000);
        continue;
      }
      std::perror("accept");
      return 1;
    }
    // The descriptor passes to the thread, which closes it. It is detached because nothing joins
    // it.
    std::thread(serve, fd).detach();
  }
}
