// Writing the JSON form of the records: the report and the cache values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.hpp"

namespace chanvet::playlist {

// Appends `s` as a JSON string (quotes included) with the escapes of the report.
void AppendJsonString(std::string& out, std::string_view s);

void AppendJson(std::string& out, const Channel& ch);
void AppendJson(std::string& out, const Group& g);
void AppendJson(std::string& out, const Playlist& pls);
void AppendJson(std::string& out, const std::vector<Playlist>& lists);

std::string ToJson(const Playlist& pls);
std::string ToJson(const std::vector<Playlist>& lists);

}  // namespace chanvet::playlist
