// Readable failure output: records print as their JSON form.
#pragma once

#include <ostream>

#include "playlist/json.hpp"

namespace chanvet::playlist {
inline void PrintTo(const Playlist& p, std::ostream* os) { *os << ToJson(p); }
inline void PrintTo(const Channel& c, std::ostream* os) {
  std::string s;
  AppendJson(s, c);
  *os << s;
}
inline void PrintTo(const Group& g, std::ostream* os) {
  std::string s;
  AppendJson(s, g);
  *os << s;
}
}  // namespace chanvet::playlist
