#include "http/probe/retry.hpp"

#include <algorithm>
#include <string>

#include "utils/text.hpp"

namespace chanvet::http {

bool IsRetryable(CURLcode rc, long status) {
  if (status != 0) return status == 429 || status == 502 || status == 503 || status == 504;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return true;
    default: return false;
  }
}

std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::int64_t now) {
  value = utils::TrimSpaceTab(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than a day's worth of seconds need mean "longer than the cap".
    if (value.size() > 9) return std::int64_t{999999999};
    std::int64_t v = 0;
    for (char c : value) v = v * 10 + (c - '0');
    return v;
  }
  const std::string text(value);
  const time_t at = curl_getdate(text.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - now);
}

std::chrono::milliseconds RetryPause(unsigned retry, std::int64_t retryAfter, double random) {
  using std::chrono::milliseconds;
  const long long cap = kRetryPauseCap.count();
  long long base = kRetryFirstPause.count();
  for (unsigned k = 1; k < retry && base < cap; ++k) base *= 2;
  base = std::min(base, cap);
  random = std::clamp(random, 0.0, 1.0);
  auto pause = static_cast<long long>(static_cast<double>(base) * (0.5 + random / 2));
  if (retryAfter >= 0) pause = std::max(pause, std::min<long long>(retryAfter, cap / 1000) * 1000);
  return milliseconds(std::min(pause, cap));
}

}  // namespace chanvet::http
