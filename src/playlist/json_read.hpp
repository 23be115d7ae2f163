// Reading the JSON form of the records back: the cache values.
#pragma once

#include <string>
#include <string_view>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::playlist {

// Reads one playlist object. Text that is not well-formed JSON leaves `out`
// untouched (callers pass a fresh record) and returns an error; members of the
// wrong kind leave their field unchanged and an error is returned at the end.
MaybeError FromJson(std::string_view text, Playlist& out);

// The Code that FromJson would decode from `text`, without building the rest
// of the record (its channels, groups and content).
std::string CodeFromJson(std::string_view text);

}  // namespace chanvet::playlist
