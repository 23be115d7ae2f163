// Reading the JSON form of the records back: the cache values.
#pragma once

#include <string>
#include <string_view>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::playlist {

// Reads one playlist object. Text that is not well-formed JSON gives an empty
// record and an error; members of the wrong kind leave their field as it was,
// the rest is still read, and the first such error comes back beside the
// record.
Result<Playlist> FromJson(std::string_view text);

// The Code that FromJson would decode from `text`, without building the rest
// of the record (its channels, groups and content).
std::string CodeFromJson(std::string_view text);

}  // namespace chanvet::playlist
