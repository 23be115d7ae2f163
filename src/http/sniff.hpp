// MIME type sniffing of a resource without a supplied type (WHATWG MIME
// Sniffing Standard, restricted as the prober needs it).
#pragma once

#include <string_view>

namespace chanvet::http {

// The sniffed type of `body` (at most the first 512 bytes are examined), e.g.
// "text/html; charset=utf-8", "video/mp4", "application/octet-stream".
std::string_view SniffMime(std::string_view body);

}  // namespace chanvet::http
