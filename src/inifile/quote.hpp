// Text helpers of the INI reader: Unicode white space at the ends of a byte
// string, and double-quoted escaping of a text for error messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chanvet::inifile::text {

// Number of bytes of the white-space character (Unicode White_Space, plus the
// ASCII controls \t \n \v \f \r) at the start / end of `s`; 0 when there is none.
std::size_t leadingSpaceLen(std::string_view s) noexcept;
std::size_t trailingSpaceLen(std::string_view s) noexcept;

std::string_view trimLeft(std::string_view s) noexcept;
std::string_view trimRight(std::string_view s) noexcept;
inline std::string_view trim(std::string_view s) noexcept { return trimRight(trimLeft(s)); }

// `s` in double quotes; quotes and backslashes escaped, control characters as
// \a \b \f \n \r \t \v or \xNN, bytes that are not UTF-8 as \xNN, other
// non-printable characters as \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view s);

}  // namespace chanvet::inifile::text
