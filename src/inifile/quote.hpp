// Double-quoted escaping of a text, for the INI reader's error messages.
#pragma once

#include <string>
#include <string_view>

namespace chanvet::inifile::detail {

// `s` in double quotes; quotes and backslashes escaped, control characters as
// \a \b \f \n \r \t \v or \xNN, bytes that are not UTF-8 as \xNN, other
// non-printable characters as \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view s);

}  // namespace chanvet::inifile::detail
