// The byte signatures that both sniffers read: sniff.cpp names the MIME type
// of a body, media.cpp the stream format of a body or segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chanvet::stream::signatures {

inline constexpr std::string_view kEbml = "\x1A\x45\xDF\xA3";  // WebM, Matroska
inline constexpr std::string_view kOgg = "OggS";
inline constexpr std::string_view kId3 = "ID3";

inline unsigned At(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

inline std::uint32_t Be32(std::string_view d, std::size_t i) {
  return (std::uint32_t{At(d, i)} << 24) | (std::uint32_t{At(d, i + 1)} << 16) |
         (std::uint32_t{At(d, i + 2)} << 8) | std::uint32_t{At(d, i + 3)};
}

// There are two MP4 rules, and both stay: the MIME type that decides a plain
// probe's 4xx answer (video/ is a stream) follows the MIME Sniffing Standard,
// which knows whole files only; the segments a deep check reads are
// fragments (styp, moof, ...) that the standard's rule does not take.

// The MIME Sniffing Standard's MP4: an "ftyp" box, its size a multiple of four
// and within the bytes, whose major brand or a compatible one starts "mp4".
inline bool MatchMp4Brand(std::string_view d) {
  if (d.size() < 12) return false;
  const std::uint32_t boxSize = Be32(d, 0);
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Compatible brands follow the major brand and its version.
  for (std::size_t read = 16; read < boxSize; read += 4)
    if (d.substr(read, 3) == "mp4") return true;
  return false;
}

// An ISO base media file or a fragment of one: a box header at 0, its size
// >= 8 (or 1 with a 64-bit size >= 16, or 0 for "to the end"), its type one
// that starts a file or a segment.
inline bool MatchMp4Box(std::string_view d) {
  if (d.size() < 8) return false;
  const std::uint32_t size = Be32(d, 0);
  if (size == 1) {
    if (d.size() < 16) return false;
    const std::uint64_t large = (std::uint64_t{Be32(d, 8)} << 32) | Be32(d, 12);
    if (large < 16) return false;
  } else if (size != 0 && size < 8) {
    return false;
  }
  static constexpr std::string_view kTypes[] = {"ftyp", "styp", "moof", "moov", "sidx", "emsg",
                                                "prft", "free", "skip", "mdat", "uuid"};
  const std::string_view type = d.substr(4, 4);
  for (std::string_view t : kTypes)
    if (type == t) return true;
  return false;
}

}  // namespace chanvet::stream::signatures
