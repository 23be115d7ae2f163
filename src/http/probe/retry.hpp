// When and after what pause a probe is tried again (--retries).
//
// A probe is tried again when it timed out, when the connection was reset or
// closed without an answer, or when the final answer is 429, 502, 503 or 504.
// The pause before the k-th retry is 500 ms * 2^(k-1), at most 30 s, times a
// random factor in [0.5, 1): below the cap each pause is at least as long as
// the one before, and probes that failed together do not come back together.
// A Retry-After of the answer (seconds, or an HTTP date) lengthens
// the pause to what it asks, up to the same 30 s: a server cannot hold a
// channel longer than that per retry, and each try has the whole time limit
// of a probe.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace chanvet::http {

inline constexpr std::chrono::milliseconds kRetryFirstPause{500};
inline constexpr std::chrono::milliseconds kRetryPauseCap{30000};

// Whether a probe that ended with `rc` is tried again. `status` is the final
// answer's status, 0 when no final answer arrived.
bool IsRetryable(CURLcode rc, long status);

// The seconds a Retry-After value asks to wait, counted from `now` (Unix
// seconds): a count of seconds, or an HTTP date (a date already past is 0).
// Nothing for any other text.
std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::int64_t now);

// The pause before retry number `retry` (1 for the first); `retryAfter` is the
// answer's Retry-After in seconds (negative: none) and `random` a number in
// [0, 1).
std::chrono::milliseconds RetryPause(unsigned retry, std::int64_t retryAfter, double random);

}  // namespace chanvet::http
