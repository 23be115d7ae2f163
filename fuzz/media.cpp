// Media sniffing on any bytes: it reads only the bytes given (a copy of
// exactly that size), a format has a name and nothing else does, and a whole
// ID3 tag put in front changes nothing about what follows it.
#include <cstring>
#include <string>

#include "check.hpp"
#include "stream/media.hpp"

using chanvet::stream::Media;
using chanvet::stream::MediaName;
using chanvet::stream::SniffMedia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto* bytes = new char[size];
  if (size) std::memcpy(bytes, data, size);
  const std::string_view body(bytes, size);
  const Media m = SniffMedia(body);
  FUZZ_CHECK(MediaName(m).empty() == (m == Media::None));

  // An empty ID3v2.4 tag: ten bytes, size 0.
  std::string tagged("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
  tagged.append(body);
  const Media after = SniffMedia(tagged);
  FUZZ_CHECK(after == (size == 0 ? Media::Id3 : m));
  delete[] bytes;

  // Text starts no signature; only a box size and the 192-byte packets' time
  // code may be any four bytes.
  if (size > 0 && (data[0] == '<' || data[0] == '#' || data[0] == '{'))
    FUZZ_CHECK(m == Media::None || m == Media::Ts || m == Media::Mp4);
  return 0;
}
