// Reference resolution on any text: against a fixed base, and with the text
// before its first newline as the base and the rest as the reference. The
// result keeps the scheme it comes from and the base's authority when the
// reference names none, and it is never longer than its parts.
#include <string>

#include "check.hpp"
#include "stream/uri.hpp"

namespace {

// The scheme of `s` and its ':', or "" (a letter, then letters, digits, "+-.").
std::string_view schemeOf(std::string_view s) {
  std::size_t end = s.find_first_of(":/?#");
  if (end == std::string_view::npos || end == 0 || s[end] != ':') return {};
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return {};
  for (std::size_t i = 1; i < end; ++i) {
    char c = s[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return s.substr(0, end + 1);
}

void check(std::string_view base, std::string_view reference) {
  const std::string out = chanvet::stream::ResolveUri(base, reference);
  FUZZ_CHECK(out.size() <= base.size() + reference.size() + 1);
  std::string_view scheme = schemeOf(reference);
  if (scheme.empty()) scheme = schemeOf(base);
  FUZZ_CHECK(std::string_view(out).starts_with(scheme));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  check(kBase, text);
  if (schemeOf(text).empty() && !text.starts_with("//")) {
    // the reference's path is relative to the base's authority
    const std::string out = chanvet::stream::ResolveUri(kBase, text);
    FUZZ_CHECK(std::string_view(out).starts_with("http://a/"));
  }
  if (std::size_t nl = text.find('\n'); nl != std::string_view::npos)
    check(text.substr(0, nl), text.substr(nl + 1));
  return 0;
}
