// The JSON form of the records: the report and the cache values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::playlist {

// Appends `s` as a JSON string (quotes included) with the escapes of the report.
void AppendJsonString(std::string& out, std::string_view s);

void AppendJson(std::string& out, const Channel& ch);
void AppendJson(std::string& out, const Group& g);
void AppendJson(std::string& out, const Playlist& pls);
void AppendJson(std::string& out, const std::vector<Playlist>& lists);

std::string ToJson(const Playlist& pls);
std::string ToJson(const std::vector<Playlist>& lists);

// Reads one playlist object. Text that is not well-formed JSON leaves `out`
// untouched (callers pass a fresh record) and returns an error; members of the
// wrong kind leave their field unchanged and an error is returned at the end.
MaybeError FromJson(std::string_view text, Playlist& out);

// The Code that FromJson would decode from `text`, without building the rest
// of the record (its channels, groups and content).
std::string CodeFromJson(std::string_view text);

}  // namespace chanvet::playlist
