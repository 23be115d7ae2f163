// The JSON reader of reports and cache values on any text. What it reads,
// written back out, reads back to the same record, and writing that gives the
// same text again; the code alone is read as the whole read sees it.
#include <string>

#include "check.hpp"
#include "playlist/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet::playlist;
  const std::string_view text = fuzz::asText(data, size);
  Playlist read;
  (void)FromJson(text, read);  // a record is kept up to the member that failed
  FUZZ_CHECK(CodeFromJson(text) == read.Code);

  const std::string json = ToJson(read);
  Playlist back;
  FUZZ_CHECK(!FromJson(json, back));
  FUZZ_CHECK(back == read);
  FUZZ_CHECK(ToJson(back) == json);
  return 0;
}
