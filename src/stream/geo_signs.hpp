// Whether an answer says its content is fenced by the location of whoever
// asks: the status, and the wording of the geo pages of common CDNs and
// broadcasters. The list is short on purpose: a sign must say "location" in
// so many words, so that a plain 403 (a missing token, an expired link) stays
// an http-status.
#pragma once

#include <span>
#include <string_view>

namespace chanvet::stream {

// Where a sign is looked for.
enum class GeoWhere : unsigned char {
  HeaderName,  // a header field of this name came (any value)
  Text,        // the words, in a header value or in the first body bytes
};

struct GeoSign {
  GeoWhere Where;
  std::string_view Words;   // lower case; matched without regard to case
  std::string_view Source;  // whose page or header it is
};

// The signs, in the order they are tried.
std::span<const GeoSign> GeoSigns();

// Whether `status` says it alone (451 Unavailable For Legal Reasons).
inline bool GeoStatus(long status) { return status == 451; }
// Whether `status` is one that a geo page comes with (403 Forbidden).
inline bool GeoPageStatus(long status) { return status == 403; }

// Whether an answer of `status`, with the header field lines `headers`
// ("Name: value" lines as they came, line ends included) and the first body
// bytes `body`, is a geo denial: status 451, or a 403 with a sign in its
// headers or body.
bool IsGeoDenial(long status, std::string_view headers, std::string_view body);

// The sign an answer carries, or null (any status).
const GeoSign* GeoSignOf(std::string_view headers, std::string_view body);

// Whether an entry's title carries a hand marker of a geo-fenced channel:
// "[Geo-blocked]" (any case) or "Ⓖ" (U+24BC).
bool GeoMarked(std::string_view title);

}  // namespace chanvet::stream
