#include "http/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "http/libcurl.hpp"
#include "utils/text.hpp"

namespace chanvet::http {
namespace {

// Shared by CheckUrl and Parses so that both take the same URLs. No flag supplies a scheme, so
// "example.com/a" fails with CURLUE_BAD_SCHEME.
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
  if (rc == CURLUE_OUT_OF_MEMORY) return refused(UrlFault::OutOfMemory, url, "out of memory");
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

namespace {

// Where a password sits in `url`: from just after the ':' of the user-info to
// its '@' (an empty password is an empty span). Nothing when there is none.
struct Span {
  std::size_t From = 0, To = 0;
};

// The password as chanvet's own reading of the text finds it: the user-info
// is what comes before the last '@' of the authority after "://"; in a URL
// that does not parse, before the last '@' of the whole text.
std::optional<Span> textPassword(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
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
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = url.substr(authStart, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Span{authStart + colon + 1, authStart + at};
}

// The password as the transfer sends it: libcurl's parser, with the flags of
// CheckUrl, says whether there is one. It reads the user-info after the
// scheme's ':' and the '/'s that follow (one to three, "http:/u:p@h" too),
// up to the first '@', which in a URL that parses is the user-info's: the
// scheme holds none and the host and port cannot.
std::optional<Span> sentPassword(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  InitLibcurl();
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  const std::string text(url);
  char* password = nullptr;
  const bool has = curl_url_set(u, CURLUPART_URL, text.c_str(), kUrlFlags) == CURLUE_OK &&
                   curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK &&
                   password != nullptr;
  std::string said = has ? password : "";
  curl_free(password);
  curl_url_cleanup(u);
  if (!has) return std::nullopt;
  const std::size_t at = url.find('@');
  const std::size_t scheme = url.find(':');
  if (at == std::string_view::npos || scheme == std::string_view::npos || scheme > at) {
    return std::nullopt;
  }
  const std::size_t userStart = url.find_first_not_of('/', scheme + 1);
  const std::size_t colon = url.substr(0, at).find(':', userStart);
  // Should the text not hold the password where libcurl found it, the whole
  // user-info is hidden rather than a part too little.
  if (colon == std::string_view::npos || url.substr(colon + 1, at - colon - 1) != said) {
    return Span{userStart, at};
  }
  return Span{colon + 1, at};
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  // Either reading may find a password the other misses; both are hidden.
  const std::optional<Span> a = textPassword(url);
  const std::optional<Span> b =
      url.find('@') == std::string_view::npos ? std::nullopt : sentPassword(url);
  Span spans[2];
  std::size_t n = 0;
  if (a) spans[n++] = *a;
  if (b && !(a && b->From >= a->From && b->To <= a->To)) {
    if (a && a->From >= b->From && a->To <= b->To) {
      spans[0] = *b;
    } else {
      spans[n++] = *b;
    }
  }
  if (n == 0) return std::string(url);
  if (n == 2 && spans[1].From < spans[0].From) std::swap(spans[0], spans[1]);
  if (n == 2 && spans[1].From <= spans[0].To) {  // overlapping: one span
    spans[0].To = std::max(spans[0].To, spans[1].To);
    n = 1;
  }
  std::string out;
  out.reserve(url.size() + 3 * n);
  std::size_t done = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out.append(url.substr(done, spans[i].From - done));
    out.append("***");
    done = spans[i].To;
  }
  out.append(url.substr(done));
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
