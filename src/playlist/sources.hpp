// Where playlist records come from: local files and URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::playlist {

// The file record for a path as typed; reads the file at once.
Result<Playlist> MakeFromFile(std::string_view filepath);
// The record of standard input, "-": read whole at once, and kept in Content
// from then on (the driver does not read it again).
Result<Playlist> MakeFromStdin();
// Whether `pls` is that record.
bool IsStdin(const Playlist& pls);
// The URL record; nothing is fetched.
Playlist MakeFromUrl(std::string url);

// Current wall-clock time in whole Unix seconds.
std::int64_t NowUnix();

}  // namespace chanvet::playlist
