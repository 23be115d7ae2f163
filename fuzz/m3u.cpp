// The M3U parser on any text. Every channel it keeps comes from a URL line of
// the input and is stored under the MD5 of that URL; every group a channel
// names exists; a second parse gives the same record; and the JSON form of the
// record reads back, to the same record when the texts are UTF-8. The line,
// attribute and title scanners also run on the input buffer itself (the
// parser works on a copy, whose spare capacity would hide a read past the end),
// and agree with the literal RE2 forms of their rules.
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "check.hpp"
#include "m3u_reference.hpp"
#include "playlist/json.hpp"
#include "playlist/m3u_scan.hpp"
#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

namespace {

// The lines as the format defines them, done the plain way: every byte order
// mark removed (one pass, left to right), then split at LF, then blanks trimmed.
std::vector<std::string> plainLines(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string clean;
  for (std::size_t i = 0;;) {
    std::size_t at = text.find(kBom, i);
    clean.append(text.substr(i, at == std::string_view::npos ? at : at - i));
    if (at == std::string_view::npos) break;
    i = at + kBom.size();
  }
  std::vector<std::string> lines = fuzz::split(clean, '\n');
  for (auto& l : lines) {
    const auto b = l.find_first_not_of(" \t\r\n");
    const auto e = l.find_last_not_of(" \t\r\n");
    l = b == std::string::npos ? std::string() : l.substr(b, e - b + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet;
  const std::string_view text = fuzz::asText(data, size);
  playlist::m3u::LineReader reader(text);
  playlist::m3u::AttrCollector attrs;
  std::string_view line;
  for (int n = 0; reader.next(line); ++n) {
    attrs.collect(line);
    const std::string_view title = playlist::m3u::titleOf(line);
    FUZZ_CHECK(title.empty() || (title.data() >= line.data() &&
                                 title.data() + title.size() <= line.data() + line.size()));
    if (n >= 64) continue;  // the RE2 forms are slow
    std::map<std::string, std::string> found;
    for (const auto& p : attrs.pairs()) found.emplace(p.name, p.value);
    FUZZ_CHECK(found == fuzz::m3u::attributes(line));
    FUZZ_CHECK(title == fuzz::m3u::title(line));
  }

  playlist::Playlist pls;
  pls.Content.assign(text);
  pls.ParseInPlace();
  FUZZ_CHECK(pls.Attributes && pls.Groups && pls.Channels);

  std::unordered_set<std::string> urls;
  std::size_t entries = 0;
  for (auto& l : plainLines(text)) {
    if (l.starts_with("#EXTINF")) ++entries;
    if (l.starts_with("http")) urls.insert(std::move(l));
  }
  FUZZ_CHECK(pls.Channels->size() <= entries);
  for (const auto& [key, ch] : *pls.Channels) {
    FUZZ_CHECK(urls.count(ch.URL) == 1);
    FUZZ_CHECK(ch.Id == utils::Md5str(ch.URL));
    FUZZ_CHECK(key == ch.Id);
    FUZZ_CHECK(ch.GroupId.empty() || pls.Groups->contains(ch.GroupId));
  }
  for (const auto& [key, g] : *pls.Groups) {
    FUZZ_CHECK(key == g.Id);
    FUZZ_CHECK(g.Id == utils::Md5str(g.Name));
  }

  playlist::Playlist again;
  again.Content.assign(text);
  FUZZ_CHECK(again.Parse() == pls);

  // The writer turns bytes that are not UTF-8 into U+FFFD, so only records of
  // well-formed text can come back unchanged; the keys (MD5 digests and
  // attribute names) are ASCII, so the maps keep their sizes in any case.
  const std::string json = playlist::ToJson(pls);
  auto [back, backErr] = playlist::FromJson(json);
  FUZZ_CHECK(!backErr);
  FUZZ_CHECK(back.Channels && back.Channels->size() == pls.Channels->size());
  FUZZ_CHECK(back.Groups && back.Groups->size() == pls.Groups->size());
  FUZZ_CHECK(back.Attributes && back.Attributes->size() == pls.Attributes->size());
  if (fuzz::validUtf8(text)) FUZZ_CHECK(back == pls);
  return 0;
}
