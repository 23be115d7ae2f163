// Where playlist records and their text come from: local files, standard
// input and URLs. The download of a URL's text is the checker's
// (checker/download.hpp): playlist makes no requests.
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

// Reads the file at pls.Url into pls.Content, at most `sizeLimit` bytes (a
// larger file is an error). On failure Content holds the error text and
// CheckedAt the current time.
MaybeError ReadFromFs(Playlist& pls, std::uint64_t sizeLimit = utils::kDefaultMaxPlaylistSize);
// ReadFromFs for a record whose text the caller holds from an earlier read of
// the same file (`earlier`): when the file still holds exactly that text,
// Content takes it over (moved out of `earlier`) and no second copy is made;
// otherwise, and on failure, `earlier` is left as it was.
MaybeError ReadFromFsAgain(Playlist& pls, std::string& earlier,
                           std::uint64_t sizeLimit = utils::kDefaultMaxPlaylistSize);

// Current wall-clock time in whole Unix seconds.
std::int64_t NowUnix();

}  // namespace chanvet::playlist
