// Where playlist records come from: local files and URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"
#include "utils/size_limits.hpp"

namespace chanvet::playlist {

// The file record for a path as typed; reads the file at once, at most
// `sizeLimit` bytes.
Result<Playlist> MakeFromFile(std::string_view filepath,
                              std::uint64_t sizeLimit = utils::kDefaultMaxPlaylistSize);
// The record of standard input, "-": read whole at once, at most `sizeLimit`
// bytes, and kept in Content from then on (the driver does not read it again).
Result<Playlist> MakeFromStdin(std::uint64_t sizeLimit = utils::kDefaultMaxPlaylistSize);
// Whether `pls` is that record.
bool IsStdin(const Playlist& pls);
// The URL record; nothing is fetched.
Playlist MakeFromUrl(std::string url);

// Current wall-clock time in whole Unix seconds.
std::int64_t NowUnix();

}  // namespace chanvet::playlist
