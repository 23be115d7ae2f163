// The content sniffer on any body: it looks at the first 512 bytes only, and
// the type it names does not live in the body.
#include "stream/sniff.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy that is released before the answer is read.
  auto* body = new char[size];
  if (size) std::memcpy(body, data, size);
  const std::string_view type = chanvet::stream::SniffMime(std::string_view(body, size));
  const std::string_view head =
      chanvet::stream::SniffMime(std::string_view(body, std::min<std::size_t>(size, 512)));
  delete[] body;
  FUZZ_CHECK(!type.empty());
  FUZZ_CHECK(type == head);
  return 0;
}
