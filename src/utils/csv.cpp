#include "utils/csv.hpp"

#include "utils/text.hpp"

namespace chanvet::utils {

void AppendValidUtf8(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // runs of ASCII go in whole
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.substr(i, j - i));
    i = j;
    if (i == s.size()) break;
    const std::size_t len = utf8::SequenceLength(s, i);
    // Only one byte is skipped, so decoding resumes at the very next one and a valid character
    // after a bad byte survives.
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
}

void AppendCsvField(std::string& out, std::string_view field) {
  // Most fields are plain ASCII with nothing to quote: one scan, one append.
  std::size_t i = 0;
  bool quote = false;
  for (; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c >= 0x80) break;
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (i == field.size()) {
    out.append(field);
    return;
  }
  // The first scan stopped at a non-ASCII byte with nothing to quote before it, so the search
  // resumes at i.
  if (!quote) {
    for (std::size_t j = i; j < field.size() && !quote; ++j) {
      const char c = field[j];
      quote = c == ',' || c == '"' || c == '\r' || c == '\n';
    }
  }
  if (!quote) {
    AppendValidUtf8(out, field);
    return;
  }
  out.push_back('"');
  std::size_t from = 0;
  for (;;) {
    // Cuts the field at its quotes: a"b gives a, then a doubled quote, then b. A quote is ASCII,
    // so a cut never splits a valid sequence.
    const std::size_t q = field.find('"', from);
    AppendValidUtf8(out, field.substr(from, q == std::string_view::npos ? q : q - from));
    if (q == std::string_view::npos) break;
    out.append("\"\"");
    from = q + 1;
  }
  out.push_back('"');
}

void AppendCsvRecord(std::string& out, const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendCsvField(out, fields[i]);
  }
  out.append("\r\n");
}

namespace {

// Where a record ends: at a line break (CRLF, LF, or a CR that ends the
// text), or only where the text ends, as for a command-line value; there a
// line break is field text and a double quote inside an unquoted field is an
// error.
enum class Records : unsigned char { ByLine, Whole };

// Reads the fields of the record that starts at text[i] into `fields` and
// leaves `i` after the record's end; `line` counts the line breaks passed.
MaybeError readRecord(std::string_view text, Records records, std::size_t& i, std::size_t& line,
                      std::vector<std::string>& fields, std::string& field) {
  const bool byLine = records == Records::ByLine;
  const std::size_t n = text.size();
  // a line break that ends the record at text[k]
  const auto recordEnd = [&](std::size_t k) {
    return byLine && (text[k] == '\n' || (text[k] == '\r' && (k + 1 == n || text[k + 1] == '\n')));
  };
  fields.clear();
  for (;;) {
    field.clear();
    if (i < n && text[i] == '"') {
      const std::size_t openLine = line;
      ++i;
      for (;;) {
        if (i >= n) {
          return Error("line " + std::to_string(openLine) + ": a quoted field is not closed");
        }
        const char c = text[i];
        if (c == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (c == '\n') ++line;
        field.push_back(c);
        ++i;
      }
      if (i < n && text[i] != ',' && !recordEnd(i)) {
        return Error("line " + std::to_string(line) + ": text after a closing quote");
      }
    } else {
      while (i < n && text[i] != ',' && !recordEnd(i)) {
        if (!byLine && text[i] == '"') {
          return Error("line " + std::to_string(line) + ": a quote inside an unquoted field");
        }
        if (text[i] == '\n') ++line;
        field.push_back(text[i]);
        ++i;
      }
    }
    fields.push_back(field);
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  // the end of the record: CRLF, LF or the end of the text
  if (i < n && text[i] == '\r') ++i;
  if (i < n && text[i] == '\n') {
    ++i;
    ++line;
  }
  return std::nullopt;
}

}  // namespace

MaybeError ReadCsv(std::string_view text,
                   const std::function<bool(const std::vector<std::string>&)>& row) {
  std::vector<std::string> fields;
  std::string field;
  std::size_t i = 0;
  std::size_t line = 1;
  while (i < text.size()) {
    if (auto err = readRecord(text, Records::ByLine, i, line, fields, field)) return err;
    if (!row(fields)) break;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> ReadCsvRecord(std::string_view text) {
  Result<std::vector<std::string>> r;
  if (text.empty()) return r;
  std::string field;
  std::size_t i = 0;
  std::size_t line = 1;
  r.Err = readRecord(text, Records::Whole, i, line, r.Value, field);
  return r;
}

}  // namespace chanvet::utils
