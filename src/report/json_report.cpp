#include "report/json_report.hpp"

#include <new>

#include "logger/output.hpp"
#include "playlist/json.hpp"
#include "utils/error.hpp"

namespace chanvet::report {

bool WriteReport(FILE* out, const std::vector<playlist::Playlist>& lists) {
  std::string text;
  try {
    text = playlist::ToJson(lists);
    if (out == stdout && logger::StdoutIsTerminal()) text = ShieldJsonForTerminal(text);
    text.push_back('\n');
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("writing the JSON report");
  }
  return logger::WriteAndFlush(out, text) == 0;
}

std::string ShieldJsonForTerminal(std::string_view json) {
  // Both occur only inside strings, where \u00HH stands for the same character.
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    unsigned code = 0;
    if (c == 0x7f) {
      code = c;
    } else if (c == 0xC2 && i + 1 < json.size() &&
               static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(json[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(json[++i]);
    } else {
      out.push_back(json[i]);
      continue;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out.append("\\u00").push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0x0f]);
  }
  return out;
}

}  // namespace chanvet::report
