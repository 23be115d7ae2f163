// Reference resolution of URIs (RFC 3986 section 5.2): how a playlist's or a
// manifest's relative URIs become the absolute URLs that are fetched.
#pragma once

#include <string>
#include <string_view>

namespace chanvet::stream {

// `reference` resolved against `base` (RFC 3986 5.2.2, strict: a reference
// with a scheme is absolute even when the scheme is the base's), with the dot
// segments of the path removed (5.2.4) and the result recomposed (5.3). `base`
// is meant to be an absolute URL such as the final URL after redirects; an
// absolute reference comes back with its dot segments removed. The fragment is
// kept. A scheme is a letter followed by letters, digits, '+', '-' or '.';
// anything else before a ':' makes the text a relative path. Never throws but
// std::bad_alloc; the result is at most |base| + |reference| + 1 bytes long.
std::string ResolveUri(std::string_view base, std::string_view reference);

}  // namespace chanvet::stream
