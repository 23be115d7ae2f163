// CSV as RFC 4180 has it: fields quoted when they hold a comma, a double
// quote, CR or LF, quotes doubled inside quotes, records ended by CRLF.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace chanvet::utils {

// Appends one field to `out`, quoted when it needs to be. Bytes that are not
// valid UTF-8 become U+FFFD, so the file is UTF-8 whatever the source held.
void AppendCsvField(std::string& out, std::string_view field);

// The same for a whole record: fields joined by commas, then CRLF.
void AppendCsvRecord(std::string& out, const std::vector<std::string_view>& fields);

// Calls `row` for every record of `text` (CRLF or LF line ends; a final line
// break is optional), with its fields unquoted. The fields are valid only
// during the call; a false return stops the reading. An error names the
// line of a quote that is not closed or of text after a closing quote.
MaybeError ReadCsv(std::string_view text,
                   const std::function<bool(const std::vector<std::string>&)>& row);

// `text` as one record, the way a command-line value is one: it ends only
// where the text ends, so line breaks are field text, and a double quote
// inside an unquoted field is an error, as is one not closed or text after a
// closing quote. An empty text is a record of no fields.
Result<std::vector<std::string>> ReadCsvRecord(std::string_view text);

// Appends `s` with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view s);

}  // namespace chanvet::utils
