// Facts about a stream that its title and its playlists tell together.
#pragma once

#include <string_view>

namespace chanvet::stream {

// The height a title promises, 0 when it promises none. Words are runs of
// ASCII letters and digits (any other byte, UTF-8 included, bounds them) and
// match without case: "4K", "UHD", "2160" promise 2160; "FHD", "FULLHD",
// "1080" promise 1080; "HD", "720" promise 720. A number may carry a scan
// letter and a rate ("1080i", "720p50"). "HD" inside a longer word ("HDTV",
// "HDR") promises nothing. The highest promise of the title counts.
int PromisedHeight(std::string_view title);

// Whether the title promises more than `highestHeight`, the height of the
// stream's highest resolution (0 or less: unknown, never mislabelled).
bool Mislabelled(std::string_view title, int highestHeight);

}  // namespace chanvet::stream
