// The bounds on what one input may occupy, and the way messages name a size.
#pragma once

#include <cstdint>
#include <string>

namespace chanvet::utils {

// The most one playlist may occupy unless --max-playlist-size says otherwise:
// the decoded body of a download, the bytes read from a file. The tag file
// and the registry are held to the same bound.
inline constexpr std::uint64_t kDefaultMaxPlaylistSize = std::uint64_t{512} << 20;

// The most a .env file may hold; a larger one is not applied.
inline constexpr std::uint64_t kMaxDotEnvSize = std::uint64_t{1} << 20;

// "512 MiB", "16 KiB", "3 GiB" for whole multiples, else "1000 bytes".
std::string SizeText(std::uint64_t bytes);

}  // namespace chanvet::utils
