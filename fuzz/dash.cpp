// DASH manifests on any text, against a loopback base: the picked
// representation exists, the init URL is empty or absolute, a byte range
// comes only with a URL and in the form a-b, and reading is repeatable.
#include <string>

#include "check.hpp"
#include "stream/dash.hpp"

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hasScheme(std::string_view s) {
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  return s.substr(0, colon).find_first_of("/?#") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(fuzz::asText(data, size));
  const auto m = chanvet::stream::ParseMpd(xml, "http://127.0.0.1:8080/live/manifest.mpd");
  if (!m.Valid) {
    FUZZ_CHECK(m.Representations.empty() && !m.Picked && m.InitUrl.empty() && m.InitRange.empty());
    FUZZ_CHECK(!m.Drm && !m.Live);
  }
  if (m.Picked) FUZZ_CHECK(*m.Picked < m.Representations.size());
  if (!m.InitUrl.empty()) {
    FUZZ_CHECK(m.Picked);
    FUZZ_CHECK(hasScheme(m.InitUrl));
  }
  if (!m.InitRange.empty()) {
    FUZZ_CHECK(!m.InitUrl.empty());
    std::size_t dash = m.InitRange.find('-');
    FUZZ_CHECK(dash != std::string::npos);
    FUZZ_CHECK(digits(m.InitRange.substr(0, dash)) && digits(m.InitRange.substr(dash + 1)));
  }
  for (const auto& r : m.Representations)
    FUZZ_CHECK(r.Bandwidth >= 0 && r.Width >= 0 && r.Height >= 0 && r.FrameRate >= 0);
  const auto again = chanvet::stream::ParseMpd(xml, "http://127.0.0.1:8080/live/manifest.mpd");
  FUZZ_CHECK(again.InitUrl == m.InitUrl &&
             again.Representations.size() == m.Representations.size());
  return 0;
}
