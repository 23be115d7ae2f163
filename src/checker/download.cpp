#include "checker/download.hpp"

#include <string>
#include <utility>

#include "http/fetch.hpp"
#include "playlist/sources.hpp"

namespace chanvet::checker {

MaybeError Download(playlist::Playlist& pls, std::chrono::milliseconds timeout,
                    std::uint64_t sizeLimit, bool insecure) {
  // The previous content is not needed for the request; drop it before the
  // new body arrives.
  pls.Content.clear();
  pls.Content.shrink_to_fit();
  Result<std::string> r = http::Fetch(pls.Url, timeout, sizeLimit, insecure);
  if (r.Err) {
    pls.Content = r.Err->Message;
    pls.CheckedAt = playlist::NowUnix();
    return r.Err;
  }
  pls.Content = std::move(r.Value);
  return std::nullopt;
}

}  // namespace chanvet::checker
