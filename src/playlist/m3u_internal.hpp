// Line-level entry points of the M3U parser, exposed for its tests.
#pragma once

#include <string>
#include <string_view>

#include "playlist/attrmap.hpp"

namespace chanvet::playlist::detail {

// attributes of one line: every name="value" pair, later names replacing earlier
AttrMap parseAttributes(std::string_view line);
// title of one "#EXTINF" line
std::string parseTitle(std::string_view line);

}  // namespace chanvet::playlist::detail
