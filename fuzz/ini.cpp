// The INI reader on any text: a failed read gives an empty document and an
// error text; a good one has "DEFAULT" first, distinct non-empty section names
// and distinct non-empty keys per section, and written out again with every
// key and value in backticks (which take their text verbatim) it reads back
// the same. The quoting of texts for error messages gives well-formed UTF-8
// free of control bytes.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "check.hpp"
#include "inifile/inifile.hpp"
#include "inifile/inifile_internal.hpp"
#include "inifile/quote.hpp"
#include "utils/text.hpp"

namespace {

using chanvet::inifile::Document;

// The document as INI text, or nothing when a key or value holds a backtick.
std::optional<std::string> write(const Document& doc) {
  std::string out;
  for (const auto& s : doc.Sections) {
    if (&s != &doc.Sections.front()) out += "[" + s.Name + "]\n";
    for (const auto& [k, v] : s.Keys) {
      if (k.find('`') != std::string::npos || v.find('`') != std::string::npos) return std::nullopt;
      out += "`" + k + "` = `" + v + "`\n";
    }
  }
  return out;
}

bool same(const Document& a, const Document& b) {
  if (a.Sections.size() != b.Sections.size()) return false;
  for (std::size_t i = 0; i < a.Sections.size(); ++i)
    if (a.Sections[i].Name != b.Sections[i].Name || a.Sections[i].Keys != b.Sections[i].Keys)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet::inifile;
  const std::string_view text = fuzz::asText(data, size);
  auto [doc, err] = ParseIni(text);
  if (err) {
    FUZZ_CHECK(doc.Sections.empty());
    FUZZ_CHECK(!err->Message.empty());
  } else {
    FUZZ_CHECK(!doc.Sections.empty() && doc.Sections[0].Name == "DEFAULT");
    std::set<std::string> names;
    for (const auto& s : doc.Sections) {
      FUZZ_CHECK(!s.Name.empty() && names.insert(s.Name).second);
      std::set<std::string> keys;
      for (const auto& [k, v] : s.Keys) {
        FUZZ_CHECK(!k.empty() && keys.insert(k).second);
        FUZZ_CHECK(s.find(k) == &v);
      }
      (void)detail::getName(s);
      (void)detail::getValue("pls", s);
    }
    if (auto again = write(doc)) {
      auto [back, backErr] = ParseIni(*again);
      FUZZ_CHECK(!backErr && same(back, doc));
    }
  }

  const std::string q = detail::quote(text);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  FUZZ_CHECK(fuzz::validUtf8(q));
  for (unsigned char c : q) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  namespace utils = chanvet::utils;
  const std::string_view t = utils::TrimUnicodeSpace(text);
  FUZZ_CHECK(utils::UnicodeSpacePrefix(t) == 0 && utils::UnicodeSpaceSuffix(t) == 0);
  return 0;
}
