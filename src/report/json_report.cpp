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
  // Both occur only inside strings, where \u00HH stands for the same
  // character. The C1 controls are found and written as the log's are.
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\x7f') {
      logger::AppendU00Escape(out, 0x7f);
    } else if (const unsigned code = logger::C1ControlAt(json, i)) {
      logger::AppendU00Escape(out, code);
      ++i;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

}  // namespace chanvet::report
