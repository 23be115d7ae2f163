// The stream prober's HTTP engine: a few event-loop threads, each driving many
// ranged GETs on its own curl multi handle. No thread per request. This header
// holds what a caller gives the engine and gets back from it; run.hpp starts
// it (ProbeRun); loop.hpp (the scheduler) and transfer.hpp (one request on an
// easy handle) are its inside.
//
// Requests are numbered 0..count-1 and handed out from lanes, one per loop, of
// the requests of the origins that hash to it (lanes.hpp: a loop takes another
// lane's when its own is empty), so a request starts (and its time limit
// begins) only when a slot of some loop is free and that loop's start budget
// lets it (start_budget.hpp: a loop starts transfers only as fast as it can
// serve them). At most `routines` requests are in flight across all loops.
//
// ProbeSettings add, each only when asked for: per-request headers and URLs
// from the handler, a limit of requests in flight per host and port
// (host_limits.hpp), retries after a pause (retry.hpp), and follow-ups: further
// requests of the same index that the handler asks for at an answer, sent in
// the same slot (ProbeHandler::Follow). A request waiting for its host or for
// its retry holds no slot; retries wait on a timer of their loop, folded into
// the loop's epoll timeout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace chanvet::http {

// Bytes of a stream body that a probe keeps and asks for (the request header
// "Range: bytes=0-511" is made from it).
inline constexpr std::size_t kProbeBodyLimit = 512;

// Why a request got no answer, in the engine's own terms (FailureOf in
// failure.hpp reads them off libcurl's codes), so that its callers need
// not know libcurl.
enum class Failure : unsigned char {
  None,          // the transfer ended normally
  Timeout,       // the time limit ran out
  Refused,       // the connection was refused
  Unreachable,   // the connection failed otherwise (no route, network down, ...)
  Dns,           // the host name (or the proxy's) does not resolve
  Tls,           // the TLS handshake or the certificate check failed
  Redirects,     // more redirects than are followed
  Reset,         // the connection broke, or closed without an answer
  ProxyRefused,  // the proxy answered the tunnel's CONNECT with a refusal
  ProxyAuth,     // the proxy asked for authentication (407) before the tunnel
  BadAnswer,     // the server's answer was no valid HTTP
  BadUrl,        // the URL does not parse
  Scheme,        // a scheme other than http and https
  OutOfMemory,   // memory ran out for the request
  NoBudget,      // a follow-up's body found no room in the budget of such bodies (body_budget.hpp)
  Stopped,       // the run was asked to stop (ProbeSettings::Stop) before the request ended
  Other,         // anything else: no transfer could be made, a body cut off, ...
};

struct ProbeAnswer {
  enum class Kind {
    Answered,    // a final answer arrived (status and headers are set)
    SendFailed,  // no answer: resolution, connection, TLS, time limit, redirects, scheme
    NotBuilt,    // the URL could not be parsed; nothing was sent
  };
  Kind kind = Kind::NotBuilt;
  long status = 0;
  std::string_view contentType;  // first Content-Type value of the final answer
  std::string_view body;         // at most kProbeBodyLimit bytes of the final answer
  // The final answer's header field lines as they came, line ends included,
  // when its status is 400 or more (what a geo denial is read from); else empty.
  std::string_view headers;
  std::string_view error;      // failure text for SendFailed and NotBuilt
  std::int64_t checkedAt = 0;  // Unix seconds when the send returned (0 for NotBuilt)
  // How a transfer that ran ended (None for most answers; an answer whose
  // body was cut off or ran out of time still has one); for a send that
  // failed before any transfer, BadUrl (no scheme, or a URL that does not
  // parse), Timeout (no time was left for a follow-up), OutOfMemory or Other
  // (no transfer could be made).
  Failure failure = Failure::None;
  std::int64_t elapsedMs = -1;  // from the start of the transfer to its end; -1 without one
  // With ProbeSettings::FollowUps only (else empty and false): the URL the
  // final answer came from, after redirects, and whether `body` is the whole
  // body of that answer (the transfer ended before the bytes kept ran out).
  std::string_view finalUrl;
  bool whole = false;
  // With ProbeSettings::Insecure only: a TLS certificate on the way to this
  // answer (any hop, any follow-up of the index) failed verification.
  bool tlsUnverified = false;
};

// Most requests one index makes with follow-ups, the first included.
inline constexpr unsigned kProbeMaxRequests = 4;
// Most body bytes a follow-up keeps (a whole playlist or manifest).
inline constexpr std::size_t kFollowBodyLimit = std::size_t{1} << 20;

// A further request of the same index, sent in the same slot right after the
// answer it follows, on the same loop and connections, with the time that is
// left of the index's limit. It sends the entry's extras as the first request
// does (their Authorization and Cookie lines only to the scheme, host and
// port of the first request's URL), never the suffix (the URL is taken as it
// is), and is not retried.
struct ProbeFollowUp {
  std::string Url;
  // Bytes asked for with "Range: bytes=From-To" when Ranged; To < From asks
  // for From + Keep - 1 at most.
  bool Ranged = false;
  std::int64_t From = 0;
  std::int64_t To = -1;
  std::size_t Keep = kProbeBodyLimit;  // body bytes kept, at most kFollowBodyLimit
};

// What one request sends besides the common headers (ProbeSettings::EntryHeaders).
struct ProbeExtras {
  // "Name: value" lines, each ending in '\n'; they replace the common header
  // of the same name (User-Agent, ...), on every hop
  std::string_view Headers;
  // how many bytes of Url(index) are sent (npos: all)
  std::size_t UrlLength = std::string_view::npos;
};

class ProbeHandler {
 public:
  virtual ~ProbeHandler() = default;
  // URL of request `index`. Called on a loop thread (and, for a run with a
  // per-host limit, on the thread that makes the ProbeRun before the loops
  // start); the string must stay unchanged until Done(index) has been called.
  virtual const std::string& Url(std::size_t index) = 0;
  // The extras of request `index`, asked for only when the run sends entry
  // headers; called where Url is, and the views must stay valid as long.
  virtual ProbeExtras Extras(std::size_t index) {
    (void)index;
    return {};
  }
  // Request `index` has ended. Called on a loop thread, once per index; the
  // views of `answer` are valid only during the call. It must not throw: an
  // index whose Done threw is not ended again.
  //
  // When no loop thread can be made, the thread that makes the ProbeRun runs
  // the loop. When no loop can start, every request ends as a failed send, on
  // the last loop thread to end or on the thread that makes the ProbeRun.
  // A request that memory runs out for, in the loop or in a libcurl callback,
  // ends as a failed send with the cause "out of memory"; a loop that memory
  // runs out for where it cannot go on ends every request it holds so and
  // takes no more (the others take the rest, or it ends them so when it is
  // the last).
  virtual void Done(std::size_t index, const ProbeAnswer& answer) = 0;
  // With ProbeSettings::FollowUps: asked at the end of every request of
  // `index` that got an answer (`number` is 1 for the first request), before
  // Done. True sends `next` in the same slot, and Done waits for the end of
  // that one; false ends the index with this answer. Not asked once an index
  // has made kProbeMaxRequests requests. Called on a loop thread; must not
  // throw except std::bad_alloc (the index then ends as a failed send).
  virtual bool Follow(std::size_t index, unsigned number, const ProbeAnswer& answer,
                      ProbeFollowUp& next) {
    (void)index, (void)number, (void)answer, (void)next;
    return false;
  }
};

// How a probe run sends its requests.
struct ProbeSettings {
  std::size_t Routines = 1;                 // requests in flight at most
  std::chrono::milliseconds Timeout{1000};  // time limit of each try of a request
  std::string UserAgent;                    // empty: the transport's kUserAgent
  bool EntryHeaders = false;                // ask the handler for each request's extras
  std::size_t PerHost = 0;                  // in flight to one host and port at most; 0: no limit
  unsigned Retries = 0;                     // further tries of a request (retry.hpp)
  // Keep no more connections open per loop than it has slots: the open-files
  // limit is close (open_files.hpp).
  bool BoundConnections = false;
  // Ask the handler for follow-ups (ProbeHandler::Follow). The time limit
  // then covers every request of an index from the start of its last try.
  bool FollowUps = false;
  // Set (not 0) when the run is to stop: the loops take no more requests and
  // end those they hold, and every request not ended yet ends as a failed
  // send with Failure::Stopped. Null: the run never stops early.
  const std::atomic<int>* Stop = nullptr;
  // Accept TLS certificates that fail verification (-k), and tell each
  // answer whether one did (ProbeAnswer::tlsUnverified).
  bool Insecure = false;
};

}  // namespace chanvet::http
