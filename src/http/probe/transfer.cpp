#include "http/probe/transfer.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "http/probe/body_budget.hpp"
#include "http/probe/failure.hpp"
#include "http/probe/retry.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"
#include "utils/text.hpp"

namespace chanvet::http::detail {
namespace {

// The request header of every probe, every hop included: the bytes the body
// limit keeps.
const std::string kRangeHeader = "Range: bytes=0-" + std::to_string(kProbeBodyLimit - 1);

std::int64_t nowUnix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Whether a request's own line carries credentials: the lines libcurl keeps
// from a host other than the first one of a transfer (Authorization and
// Cookie, as when it follows a redirect there).
bool credentialLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = utils::TrimSpaceTab(line.substr(0, colon));
  return utils::IEquals(name, "authorization") || utils::IEquals(name, "cookie");
}

// The Range line (when not empty) and the request's own lines into
// `list` (null when there are none), those with credentials only when
// `credentials`; false when out of memory.
bool headerList(const std::string& range, std::string_view lines, curl_slist*& list,
                bool credentials = true) {
  list = nullptr;
  if (!range.empty()) {
    list = curl_slist_append(nullptr, range.c_str());
    if (list == nullptr) return false;
  }
  std::string line;
  while (!lines.empty()) {
    const std::size_t nl = lines.find('\n');
    line.assign(lines.substr(0, nl));
    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
    if (line.empty() || (!credentials && credentialLine(line))) continue;
    curl_slist* more = curl_slist_append(list, line.c_str());
    if (more == nullptr) {
      curl_slist_free_all(list);
      list = nullptr;
      return false;
    }
    list = more;
  }
  return true;
}

}  // namespace

Transfer::~Transfer() {
  // A handle left in a multi handle that ran out of memory stays there (see ~Loop).
  if (easy_ != nullptr && !InMulti) curl_easy_cleanup(easy_);
  if (url_ != nullptr) curl_url_cleanup(url_);
  curl_slist_free_all(ownHeaders_);
  if (follow_) detail::GiveFollowBodyBytes(follow_->Share);
}

Transfer& Transfer::Of(CURL* easy) {
  Transfer* t = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
  return *t;
}

curl_slist* Transfer::NewRangeHeader() { return curl_slist_append(nullptr, kRangeHeader.c_str()); }

ProbeAnswer Transfer::LostAnswer(const std::string& url, std::string& message) {
  ProbeAnswer a;
  a.kind = ProbeAnswer::Kind::SendFailed;
  a.error = kOutOfMemory;
  a.failure = Failure::OutOfMemory;
  try {
    message = RequestError(url, kOutOfMemory);
    a.error = message;
  } catch (const std::bad_alloc&) {}
  a.checkedAt = nowUnix();
  return a;
}

ProbeAnswer Transfer::Lost() {
  ProbeAnswer a = LostAnswer(sent_ != nullptr ? *sent_ : shared_.Handler.Url(Index), message_);
  if (noBudget_) a.failure = Failure::NoBudget;
  return a;
}

ProbeAnswer Transfer::Unsent(ProbeAnswer::Kind kind, std::string message, Failure failure) {
  message_ = std::move(message);
  ProbeAnswer a;
  a.kind = kind;
  a.error = message_;
  a.failure = failure;
  if (kind != ProbeAnswer::Kind::NotBuilt) a.checkedAt = nowUnix();
  return a;
}

void Transfer::clear() {
  bodyLength_ = 0;
  blocks_ = {};
  failHeaders_.clear();
  headerFlood_ = false;
  errorBuffer_[0] = '\0';
  message_.clear();
  retryAfter_ = -1;
  outOfMemory_ = false;
  noBudget_ = false;
}

void Transfer::Take(std::size_t index, unsigned attempt, bool hostPlace) {
  clear();
  Index = index;
  Attempt = attempt;
  HostPlace = hostPlace;
  tlsUnverified_ = false;
  sent_ = nullptr;
  Busy = true;
}

// Keeps at most kProbeBodyLimit bytes. Exactly that many end the transfer
// normally (a 206 of 512 bytes leaves the connection reusable); more than that
// means the server ignored the range, and the transfer is cut off.
std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * nmemb;
  const std::size_t room = kProbeBodyLimit - t->bodyLength_;
  if (len > room) {
    std::memcpy(t->body_ + t->bodyLength_, data, room);
    t->bodyLength_ = kProbeBodyLimit;
    return CURL_WRITEFUNC_ERROR;
  }
  std::memcpy(t->body_ + t->bodyLength_, data, len);
  t->bodyLength_ += len;
  return len;
}

// onBody for a follow-up that keeps more than a probe: into the follow
// state's body, up to Keep bytes, the rest cut off the same way.
std::size_t Transfer::onFollowBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * nmemb;
  FollowState& f = *t->follow_;
  const std::size_t room = f.Keep - f.Body.size();
  const std::size_t add = std::min(len, room);
  if (f.Body.size() + add > f.Share && !t->growShare(f.Body.size() + add)) {
    t->outOfMemory_ = true;
    return 0;
  }
  f.Body.append(data, add);  // within the capacity reserved for the share
  return len > room ? CURL_WRITEFUNC_ERROR : len;
}

// The body's share of the follow-up budget grows to hold `need` bytes: by
// doubling, at least kShareStep, at most Keep; the body's capacity is made
// that size, so that the share covers what the body really holds.
bool Transfer::growShare(std::size_t need) {
  constexpr std::size_t kShareStep = std::size_t{64} << 10;
  FollowState& f = *follow_;
  const std::size_t want = std::max(need, std::min(f.Keep, std::max(2 * f.Share, kShareStep)));
  if (!detail::TakeFollowBodyBytes(want - f.Share)) {
    noBudget_ = true;
    return false;
  }
  try {
    f.Body.reserve(want);
  } catch (const std::bad_alloc&) {
    detail::GiveFollowBodyBytes(want - f.Share);
    return false;
  }
  f.Share = want;
  return true;
}

// A Retry-After field of the answer being read, kept for the retry's pause.
void Transfer::noteRetryAfter(std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (!utils::IStartsWith(line, kName)) return;
  if (auto v = ParseRetryAfter(utils::TrimSpaceTabCrLf(line.substr(kName.size())), nowUnix())) {
    retryAfter_ = static_cast<long>(*v);
  }
}

// Follows the header blocks of every hop; a block that ends without being a
// redirect that curl follows is the final answer. A hop whose headers pass
// kProbeHeaderLimit ends the transfer: libcurl keeps every header line of a
// transfer, and thousands of probes at once would hold them all.
std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * nmemb;
  HeaderBlocks::Line line{};
  try {
    line = t->blocks_.Feed(std::string_view(data, len));
    if (line == HeaderBlocks::Line::Status) t->failHeaders_.clear();
    if (line == HeaderBlocks::Line::Field && t->blocks_.Current().Status >= 400 &&
        t->blocks_.HopBytes() <= kProbeHeaderLimit)
      t->failHeaders_.append(data, len);
  } catch (const std::bad_alloc&) {
    t->outOfMemory_ = true;
    return 0;  // no exception may cross libcurl
  }
  if (t->blocks_.HopBytes() > kProbeHeaderLimit) {
    t->headerFlood_ = true;
    return 0;
  }
  switch (line) {
    case HeaderBlocks::Line::Status:
      t->bodyLength_ = 0;  // a body before this answer was a hop's
      if (t->intoFollowBody_) t->follow_->Body.clear();
      t->retryAfter_ = -1;
      // The connection of this answer is at hand only now.
      if (t->shared_.Settings.Insecure && !t->tlsUnverified_) t->noteTls();
      break;
    case HeaderBlocks::Line::End:
      // libcurl would follow any 3xx with a Location (300, 304, ...); such an
      // answer is final: stop here, it needs no body (a status below 400 is
      // online whatever the body).
      if (const Block* f = t->blocks_.Final();
          f != nullptr && f->Status >= 300 && f->Status < 400 && f->Location) {
        return 0;
      }
      break;
    case HeaderBlocks::Line::Field:
      if (t->readRetryAfter_) t->noteRetryAfter(std::string_view(data, len));
      break;
    case HeaderBlocks::Line::Outside: break;
  }
  return len;
}

void Transfer::noteTls() {
  // The effective URL of a reused handle is right only after a redirect.
  long hops = 0;
  char* where = nullptr;
  const char* url = sent_ != nullptr ? sent_->c_str() : nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &hops) == CURLE_OK && hops > 0 &&
      curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &where) == CURLE_OK && where)
    url = where;
  tlsUnverified_ = PeerUnverified(easy_, url);
}

bool Transfer::prepare() {
  CURL* e = curl_easy_init();
  if (e == nullptr) return false;
  easy_ = e;
  const ProbeSettings& settings = shared_.Settings;
  UseProbeProfile(e, settings.Timeout, settings.Insecure);
  if (!settings.UserAgent.empty())
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.UserAgent.c_str());
  readRetryAfter_ = settings.Retries > 0;
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, shared_.RangeHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  return true;
}

Transfer::Origin Transfer::originOf() const {
  Origin o;
  const auto part = [this](CURLUPart what, unsigned flags, std::string& into) {
    char* v = nullptr;
    if (curl_url_get(url_, what, &v, flags) == CURLUE_OK && v != nullptr) into = v;
    curl_free(v);
  };
  part(CURLUPART_SCHEME, 0, o.Scheme);
  part(CURLUPART_HOST, 0, o.Host);
  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.Port);
  return o;
}

void Transfer::unfollow() {
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, shared_.RangeHeader);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(shared_.Settings.Timeout.count()));
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onBody);
  followUpOptions_ = false;
  intoFollowBody_ = false;
}

Arming Transfer::ArmFirst() {
  const ProbeSettings& settings = shared_.Settings;
  if (settings.FollowUps) {
    requestNumber_ = 1;
    if (!follow_) follow_ = std::make_unique<FollowState>();
    follow_->Deadline = std::chrono::steady_clock::now() + settings.Timeout;
  }
  if (followUpOptions_) unfollow();
  sent_ = &shared_.Handler.Url(Index);
  std::string_view own;
  if (settings.EntryHeaders) {
    const ProbeExtras x = shared_.Handler.Extras(Index);
    if (x.UrlLength < sent_->size()) {
      shortUrl_.assign(*sent_, 0, x.UrlLength);
      sent_ = &shortUrl_;
    }
    own = x.Headers;
  }
  const std::string& url = *sent_;
  if (url_ == nullptr) url_ = curl_url();
  UrlCheck check = CheckUrl(url_, url, UrlUse::Probe);
  if (check.Fault == UrlFault::OutOfMemory) {
    return {false, Unsent(ProbeAnswer::Kind::SendFailed, RequestError(url, kOutOfMemory),
                          Failure::OutOfMemory)};
  }
  if (check.Fault == UrlFault::NoScheme) {
    // A URL without a scheme makes a request that no transport takes: the
    // send fails.
    return {false, Unsent(ProbeAnswer::Kind::SendFailed, std::move(check.Error), Failure::BadUrl)};
  }
  if (check.Fault != UrlFault::None) {
    return {false, Unsent(ProbeAnswer::Kind::NotBuilt, std::move(check.Error), Failure::BadUrl)};
  }
  if (easy_ == nullptr && !prepare()) {
    return {false, Unsent(ProbeAnswer::Kind::SendFailed, RequestError(url, kOutOfMemory),
                          Failure::OutOfMemory)};
  }
  // Follow-ups to another origin go without the entry's credentials.
  if (settings.FollowUps && !own.empty()) follow_->Entry = originOf();
  if (!own.empty()) {
    // The Range line and the request's own lines.
    if (!headerList(kRangeHeader, own, ownHeaders_)) {
      return {false, Unsent(ProbeAnswer::Kind::SendFailed, RequestError(url, kOutOfMemory),
                            Failure::OutOfMemory)};
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, ownHeaders_);
  }
  // Everything else was set once for the slot; a finished transfer leaves
  // the handle ready for the next URL.
  curl_easy_setopt(easy_, CURLOPT_CURLU, url_);
  return {true, {}};
}

Arming Transfer::ArmFollowUp() {
  // The list goes; the handle must not keep pointing at it, whether or not
  // this follow-up gets as far as a list of its own.
  DropOwnHeaders();
  clear();
  FollowState& f = *follow_;
  f.Body.clear();
  ++requestNumber_;
  f.Url = std::move(f.Next.Url);
  sent_ = &f.Url;
  const std::string& url = f.Url;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        f.Deadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) {
    return {false, Unsent(ProbeAnswer::Kind::SendFailed,
                          RequestError(url, "the time limit ran out before this request"),
                          Failure::Timeout)};
  }
  UrlCheck check = CheckUrl(url_, url, UrlUse::Probe);
  if (check.Fault == UrlFault::OutOfMemory) {
    return {false, Unsent(ProbeAnswer::Kind::SendFailed, RequestError(url, kOutOfMemory),
                          Failure::OutOfMemory)};
  }
  if (check.Fault != UrlFault::None) {
    return {false, Unsent(ProbeAnswer::Kind::NotBuilt, std::move(check.Error), Failure::BadUrl)};
  }
  std::string range;
  if (f.Next.Ranged) {
    const std::int64_t from = std::max<std::int64_t>(f.Next.From, 0);
    const auto span =
        static_cast<std::int64_t>(std::clamp<std::size_t>(f.Next.Keep, 1, kFollowBodyLimit));
    std::int64_t to = from <= INT64_MAX - (span - 1) ? from + span - 1 : INT64_MAX;
    if (f.Next.To >= from) to = std::min(to, f.Next.To);
    range = "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to);
  }
  std::string_view own;
  if (shared_.Settings.EntryHeaders) own = shared_.Handler.Extras(Index).Headers;
  // As libcurl does on a redirect: the entry's Authorization and Cookie go
  // only to the scheme, host and port of the entry's own URL.
  bool credentials = true;
  if (!own.empty()) {
    const Origin to = originOf();
    credentials = !f.Entry.Host.empty() && utils::IEquals(to.Scheme, f.Entry.Scheme) &&
                  utils::IEquals(to.Host, f.Entry.Host) && to.Port == f.Entry.Port;
  }
  if (!headerList(range, own, ownHeaders_, credentials)) {
    return {false, Unsent(ProbeAnswer::Kind::SendFailed, RequestError(url, kOutOfMemory),
                          Failure::OutOfMemory)};
  }
  followUpOptions_ = true;
  f.Keep = std::min(f.Next.Keep, kFollowBodyLimit);
  intoFollowBody_ = f.Keep > kProbeBodyLimit;
  if (!intoFollowBody_) {
    f.Keep = kProbeBodyLimit;
    DropFollowBody();  // the body of the answer before is not needed again
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, ownHeaders_);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, intoFollowBody_ ? onFollowBody : onBody);
  curl_easy_setopt(easy_, CURLOPT_CURLU, url_);
  return {true, {}};
}

ProbeAnswer Transfer::Read(CURLcode rc) {
  ProbeAnswer a;
  a.checkedAt = nowUnix();
  a.failure = FailureOf(rc, 0);
  curl_off_t micros = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
    a.elapsedMs = static_cast<std::int64_t>(micros / 1000);
  // A failure after the final answer's headers (the cut-off of a body past
  // the limit, a time limit hit while reading the body) still leaves an
  // answer; its body is what was read before.
  const Block* final = blocks_.Final();
  a.tlsUnverified = tlsUnverified_;
  if (headerFlood_) {
    message_ = RequestError(shared_.Handler.Url(Index), HeaderLimitCause(kProbeHeaderLimit));
    a.kind = ProbeAnswer::Kind::SendFailed;
    a.error = message_;
  } else if (rc == CURLE_OK || final != nullptr) {
    a.kind = ProbeAnswer::Kind::Answered;
    if (final != nullptr) {
      a.status = final->Status;
      a.contentType = final->Type;
      if (final->Status >= 400) a.headers = failHeaders_;
    } else {
      long code = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      a.status = code;
      a.contentType = blocks_.Current().Type;
    }
    a.body =
        intoFollowBody_ ? std::string_view(follow_->Body) : std::string_view(body_, bodyLength_);
    if (shared_.Settings.FollowUps) {
      a.whole =
          rc == CURLE_OK && a.body.size() < (intoFollowBody_ ? follow_->Keep : kProbeBodyLimit);
      // libcurl's effective URL of a reused handle is the URL it was given
      // first until a redirect replaces it: only a redirect's is taken.
      long hops = 0;
      char* where = nullptr;
      a.finalUrl = *sent_;
      if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &hops) == CURLE_OK && hops > 0 &&
          curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &where) == CURLE_OK && where)
        a.finalUrl = where;
    }
  } else {
    message_ = RequestError(*sent_, TransferCause(easy_, rc, errorBuffer_));
    a.kind = ProbeAnswer::Kind::SendFailed;
    a.failure = LookupFailureOf(a.failure, rc, errorBuffer_);
    // The system's error tells a refused connection from another failed one.
    long osErr = 0;
    if (rc == CURLE_COULDNT_CONNECT &&
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErr) == CURLE_OK)
      a.failure = FailureOf(rc, static_cast<int>(osErr));
    // The scheme of the URL libcurl was at tells a scheme it refused from an
    // answer that was no HTTP: a redirect's target (the effective URL, which
    // libcurl writes in full), else the URL sent as its parser read it.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      long hops = 0;
      char* where = nullptr;
      char* scheme = nullptr;
      std::string_view at;
      if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &hops) == CURLE_OK && hops > 0 &&
          curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &where) == CURLE_OK && where) {
        at = where;
        at = at.substr(0, at.find(':'));
      } else if (curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        at = scheme;
      }
      a.failure = FailureOf(rc, 0, at);
      curl_free(scheme);
    }
    // libcurl ends a tunnel the proxy refused as a failed read; the proxy's
    // answer says what happened.
    long tunnel = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK)
      a.failure = TunnelFailureOf(a.failure, tunnel);
    a.error = message_;
  }
  return a;
}

long Transfer::FinalStatus(CURLcode rc) const {
  const Block* final = blocks_.Final();
  long status = final != nullptr ? final->Status : 0;
  if (final == nullptr && rc == CURLE_OK) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  long tunnel = 0;
  if (final == nullptr && rc != CURLE_OK &&
      curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK &&
      TunnelFailureOf(Failure::Reset, tunnel) != Failure::Reset)
    status = tunnel;
  return status;
}

long Transfer::RetryAfter() const { return blocks_.Final() != nullptr ? retryAfter_ : -1; }

void Transfer::DropOwnHeaders() {
  if (ownHeaders_ == nullptr || InMulti) return;
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, shared_.RangeHeader);
  curl_slist_free_all(ownHeaders_);
  ownHeaders_ = nullptr;
}

void Transfer::DropFollowBody() {
  if (!followUpOptions_) return;
  std::string().swap(follow_->Body);
  detail::GiveFollowBodyBytes(follow_->Share);
  follow_->Share = 0;
}

}  // namespace chanvet::http::detail
