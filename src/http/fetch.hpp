// GET of a playlist over the shared transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "utils/error.hpp"
#include "utils/size_limits.hpp"

namespace chanvet::http {

// How long the download of one playlist may take, the whole exchange.
inline constexpr std::chrono::seconds kPlaylistTimeout{10};

// GET of a playlist: fixed User-Agent, whole-exchange limit `timeout`, at most
// nine redirects, only http and https. The value is the body of a final 200.
// A final status other than 200 fails with "HTTP status %d" and no body; a 200
// whose body broke off fails with the read error alone, beside the bytes that
// did arrive. A body of more than `sizeLimit` bytes, counted as decoded, ends
// the transfer the moment it passes the limit and fails with "playlist exceeds
// the size limit of 512 MiB", without the bytes. An answer with two different
// Content-Length values (two fields, or a list in one) is stopped at its head
// and fails with `Get "URL": the answer has two different Content-Length
// values, 7 and 5`. With `insecure` (-k), a TLS certificate that fails
// verification is accepted.
Result<std::string> Fetch(const std::string& url,
                          std::chrono::milliseconds timeout = kPlaylistTimeout,
                          std::uint64_t sizeLimit = utils::kDefaultMaxPlaylistSize,
                          bool insecure = false);

}  // namespace chanvet::http
