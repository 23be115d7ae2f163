// The geo-denial signs: every sign chanvet knows is in this one table.
#include "stream/geo_signs.hpp"

#include <array>
#include <cstddef>

namespace chanvet::stream {

namespace {

using enum GeoWhere;

// Header names are matched whole, words anywhere. Each entry is the wording
// of a geo page or header as such services send it; nothing here is a word
// that a 403 of another cause would carry ("forbidden", "access denied").
constexpr std::array kSigns{
    // Cloudflare's country block (error 1009) and its plain-text form
    GeoSign{Text, "has banned the country or region", "Cloudflare error 1009 page"},
    GeoSign{Text, "error code: 1009", "Cloudflare error 1009, plain text"},
    // Amazon CloudFront's geographic restriction
    GeoSign{Text, "configured to block access from your country", "Amazon CloudFront"},
    // the words of broadcasters' and streaming CDNs' geo pages
    GeoSign{Text, "not available in your country", "broadcasters' geo pages"},
    GeoSign{Text, "not available in your region", "broadcasters' geo pages"},
    GeoSign{Text, "not available in your location", "broadcasters' geo pages"},
    GeoSign{Text, "unavailable in your country", "broadcasters' geo pages"},
    GeoSign{Text, "unavailable in your region", "broadcasters' geo pages"},
    GeoSign{Text, "geo-restricted", "CDN geo pages"},
    GeoSign{Text, "geo-blocked", "CDN geo pages"},
    GeoSign{Text, "geoblocked", "CDN geo pages"},
    GeoSign{Text, "geo restriction", "CDN geo pages"},
    // headers that origins and edge rules set on a geo denial
    GeoSign{HeaderName, "x-geo-blocked", "edge rules' geo header"},
    GeoSign{HeaderName, "x-geoblock", "edge rules' geo header"},
    GeoSign{HeaderName, "x-geo-block", "edge rules' geo header"},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `words` (lower case) occur in `text`, without regard to ASCII case.
bool contains(std::string_view text, std::string_view words) {
  if (words.empty() || text.size() < words.size()) return false;
  for (std::size_t i = 0; i + words.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < words.size() && lower(text[i + k]) == words[k]) ++k;
    if (k == words.size()) return true;
  }
  return false;
}

bool sameName(std::string_view a, std::string_view lowerName) {
  if (a.size() != lowerName.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lowerName[i]) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Whether a header line carries `sign`.
bool lineHas(std::string_view line, const GeoSign& sign) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (sign.Where == HeaderName) return sameName(trim(line.substr(0, colon)), sign.Words);
  return contains(line.substr(colon + 1), sign.Words);
}

bool headersHave(std::string_view headers, const GeoSign& sign) {
  while (!headers.empty()) {
    const std::size_t end = headers.find('\n');
    const std::string_view line = headers.substr(0, end);
    if (lineHas(line, sign)) return true;
    if (end == std::string_view::npos) break;
    headers.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::span<const GeoSign> GeoSigns() { return kSigns; }

const GeoSign* GeoSignOf(std::string_view headers, std::string_view body) {
  for (const GeoSign& s : kSigns) {
    if (headersHave(headers, s)) return &s;
    if (s.Where == Text && contains(body, s.Words)) return &s;
  }
  return nullptr;
}

bool IsGeoDenial(long status, std::string_view headers, std::string_view body) {
  if (GeoStatus(status)) return true;
  return GeoPageStatus(status) && GeoSignOf(headers, body) != nullptr;
}

bool GeoMarked(std::string_view title) {
  return contains(title, "[geo-blocked]") || title.find("\xE2\x92\xBC") != std::string_view::npos;
}

}  // namespace chanvet::stream
