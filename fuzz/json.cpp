// The JSON reader of reports and cache values on any text. What it reads,
// written back out, reads back to the same record, and writing that gives the
// same text again; so does each element of a report (a list) of such records.
// The code alone is read as the whole read sees it.
#include "playlist/json.hpp"

#include <simdjson.h>

#include <string>
#include <vector>

#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet::playlist;
  const std::string_view text = fuzz::asText(data, size);
  // a record is kept up to the member that failed
  const Playlist read = FromJson(text).Value;
  FUZZ_CHECK(CodeFromJson(text) == read.Code);

  const std::string json = ToJson(read);
  auto [back, backErr] = FromJson(json);
  FUZZ_CHECK(!backErr);
  FUZZ_CHECK(back == read);
  FUZZ_CHECK(ToJson(back) == json);

  const std::vector<Playlist> report = {read, Playlist{}, read};
  const std::string list = ToJson(report);
  simdjson::dom::parser parser;
  simdjson::dom::array items;
  FUZZ_CHECK(parser.parse(list).get(items) == simdjson::SUCCESS && items.size() == report.size());
  std::size_t i = 0;
  for (simdjson::dom::element item : items) {
    auto [p, err] = FromJson(simdjson::minify(item));
    FUZZ_CHECK(!err);
    FUZZ_CHECK(p == report[i++]);
  }
  return 0;
}
