// The download of a playlist's text. It lives with the checker, the one
// module that both holds playlist records and makes requests, so that
// playlist, and the registry and tag readers above it, need no HTTP.
#pragma once

#include <chrono>
#include <cstdint>

#include "http/fetch.hpp"
#include "playlist/playlist.hpp"
#include "utils/error.hpp"
#include "utils/size_limits.hpp"

namespace chanvet::checker {

// Downloads pls.Url into pls.Content, at most `sizeLimit` bytes once decoded
// (a larger body is an error); `insecure` accepts a TLS certificate that
// fails verification. On failure Content holds the error text and CheckedAt
// the current time.
MaybeError Download(playlist::Playlist& pls,
                    std::chrono::milliseconds timeout = http::kPlaylistTimeout,
                    std::uint64_t sizeLimit = utils::kDefaultMaxPlaylistSize,
                    bool insecure = false);

}  // namespace chanvet::checker
