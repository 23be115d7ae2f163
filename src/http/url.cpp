#include "http/url.hpp"

#include <curl/curl.h>

#include <utility>

#include "http/libcurl.hpp"
#include "utils/text.hpp"

namespace chanvet::http {
namespace {

constexpr unsigned int kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

UrlCheck refused(UrlFault fault, const std::string& url, std::string cause) {
  UrlCheck c;
  c.Fault = fault;
  c.Error = fault == UrlFault::Unparsed ? "parse \"" + RedactUrl(url) + "\": " + cause
                                        : RequestError(url, cause);
  c.Cause = std::move(cause);
  return c;
}

std::string unsupportedScheme(std::string_view scheme) {
  std::string out = "unsupported protocol scheme \"";
  out.append(scheme);
  out.push_back('"');
  return out;
}

// The scheme of a parsed URL, in lower case.
std::string schemeOf(CURLU* u) {
  std::string scheme;
  char* part = nullptr;
  if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) {
    scheme = part;
    curl_free(part);
  }
  for (char& c : scheme) c = utils::AsciiLower(c);
  return scheme;
}

}  // namespace

UrlCheck CheckUrl(CURLU* u, const std::string& url, UrlUse use) {
  const bool nul = url.find('\0') != std::string::npos;
  if (nul && use == UrlUse::Download) {
    return refused(UrlFault::Unparsed, url, "invalid NUL byte in URL");
  }
  CURLUcode rc = CURLUE_OUT_OF_MEMORY;
  if (u != nullptr) {
    curl_url_set(u, CURLUPART_URL, nullptr, 0);
    // The parser would stop at the NUL and take the part before it.
    rc = nul ? CURLUE_MALFORMED_INPUT : curl_url_set(u, CURLUPART_URL, url.c_str(), kUrlFlags);
  }
  if (rc == CURLUE_BAD_SCHEME || url.empty()) {
    return refused(UrlFault::NoScheme, url, unsupportedScheme(""));
  }
  if (rc != CURLUE_OK) return refused(UrlFault::Unparsed, url, curl_url_strerror(rc));
  if (use == UrlUse::Download) {
    const std::string scheme = schemeOf(u);
    if (scheme != "http" && scheme != "https") {
      return refused(UrlFault::Scheme, url, unsupportedScheme(scheme));
    }
  }
  return {};
}

bool Parses(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  InitLibcurl();  // libcurl's allocator is set before its first block
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  const std::string text(url);
  const bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), kUrlFlags) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

std::string RedactUrl(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const std::size_t authStart = schemeEnd + 3;
  std::size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string_view::npos) authEnd = url.size();
  const std::string_view authority = url.substr(authStart, authEnd - authStart);
  std::size_t at = authority.rfind('@');
  // A password written with '/', '?' or '#' in it ends the authority early,
  // and the URL then does not parse: there the user-info runs to the last '@'
  // of the whole text. (In a URL that parses, an '@' after the authority is
  // part of the path, the query or the fragment.)
  const std::size_t last = url.rfind('@');
  if (last != std::string_view::npos && last >= authEnd) {
    const std::string_view loose = url.substr(authStart, last - authStart);
    if (loose.find(':') != std::string_view::npos && !Parses(url)) at = loose.size();
  }
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = url.substr(authStart, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out;
  out.reserve(url.size());
  out.append(url.substr(0, authStart + colon + 1));
  out.append("***");
  out.append(url.substr(authStart + at));
  return out;
}

std::string RequestError(std::string_view url, std::string_view cause) {
  std::string out = "Get \"";
  out.append(RedactUrl(url));
  out.append("\": ");
  out.append(cause);
  return out;
}

}  // namespace chanvet::http
