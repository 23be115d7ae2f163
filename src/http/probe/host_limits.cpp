/*
 * Gives each request the number of its host at construction, then lets Enter and Leave count and
 * queue requests per host. Both read hostOf_ and hosts_ without a lock, because these do not
 * change after the constructor; the changing state sits in Host under its own mutex. Each Enter
 * that returned true needs one Leave, and so does each request that Leave hands out, or the host's
 * place stays taken.
 */
#include "http/probe/host_limits.hpp"

#include <curl/curl.h>

#include <unordered_map>

#include "http/libcurl.hpp"
#include "utils/text.hpp"

namespace chanvet::http {

struct HostLimits::Host {
  std::mutex Lock;
  std::size_t InFlight = 0;
  // a queue: the waiting requests from Head on
  std::vector<Waiting> Queue;
  std::size_t Head = 0;
};

std::string HostLimits::KeyOf(std::string_view url) {
  InitLibcurl();  // libcurl's allocator is set before its first block
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string key;
  const std::string text(url);
  // The flags of the probe's own parse (http/url.cpp), so a URL has a host
  // here exactly when a request is sent for it.
  constexpr unsigned int kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  // c_str() would end at an embedded NUL and a shortened URL would be parsed, so such text gets no
  // key.
  if (text.find('\0') == std::string::npos &&
      curl_url_set(u, CURLUPART_URL, text.c_str(), kFlags) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      for (const char* p = host; *p != '\0'; ++p) key.push_back(utils::AsciiLower(*p));
      key.push_back(':');
      key.append(port);
    }
    // The host may be set although the port failed, so both are freed on either path; curl_free
    // ignores null.
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return key;
}

HostLimits::HostLimits(std::size_t count, std::size_t perHost,
                       const std::function<std::string_view(std::size_t)>& urlOf)
    : perHost_(perHost < 1 ? 1 : perHost), hostOf_(count, kNoHost) {
  std::unordered_map<std::string, std::uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key = KeyOf(urlOf(i));
    if (key.empty()) continue;  // fails before anything is sent: no limit
    // The size before the push is the new host's position in hosts_; a known key keeps its earlier
    // number.
    auto [it, added] = ids.try_emplace(std::move(key), static_cast<std::uint32_t>(hosts_.size()));
    if (added) hosts_.push_back(std::make_unique<Host>());
    hostOf_[i] = it->second;
  }
}

HostLimits::~HostLimits() = default;

bool HostLimits::Enter(const Waiting& w) {
  const std::uint32_t id = w.Index < hostOf_.size() ? hostOf_[w.Index] : kNoHost;
  if (id == kNoHost) return true;
  Host& h = *hosts_[id];
  std::lock_guard lock(h.Lock);
  if (h.InFlight < perHost_) {
    ++h.InFlight;
    return true;
  }
  h.Queue.push_back(w);
  return false;
}

std::optional<HostLimits::Waiting> HostLimits::Leave(std::size_t index) {
  const std::uint32_t id = index < hostOf_.size() ? hostOf_[index] : kNoHost;
  if (id == kNoHost) return std::nullopt;
  Host& h = *hosts_[id];
  std::lock_guard lock(h.Lock);
  // InFlight stays as it is when a place is handed over. With a limit of 2 and one waiting, the
  // first Leave returns it and keeps 2, the next lowers the count to 1.
  if (h.Head < h.Queue.size()) {
    const Waiting next = h.Queue[h.Head++];
    if (h.Head == h.Queue.size()) {
      h.Queue.clear();
      h.Head = 0;
    } else if (h.Head >= 1024 && h.Head * 2 >= h.Queue.size()) {
      // At least half the queue is spent here, so no more entries move than are dropped: at Head
      // 1024 of 2000, 976 move.
      h.Queue.erase(h.Queue.begin(), h.Queue.begin() + static_cast<std::ptrdiff_t>(h.Head));
      h.Head = 0;
    }
    return next;  // takes over the place in flight
  }
  if (h.InFlight > 0) --h.InFlight;
  return std::nullopt;
}

}  // namespace chanvet::http
