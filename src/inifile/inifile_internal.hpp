// The section readers behind inifile::Init, exposed for their tests.
#pragma once

#include <string>
#include <string_view>

#include "inifile/inifile.hpp"

namespace chanvet::inifile::detail {

// The value of `key` without LF, tab and space at its ends; empty when the
// section lacks the key.
std::string getValue(std::string_view key, const Section& section);
// The "name" value, or "Playlist #<section>" when it is empty.
std::string getName(const Section& section);

}  // namespace chanvet::inifile::detail
