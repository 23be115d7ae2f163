// The URL gate of every request: parse with libcurl's URL parser, check the
// scheme, and word what is refused the same way for downloads and probes;
// and the words of a failed request, with the URL's password hidden.
#pragma once

#include <string>
#include <string_view>

// libcurl's URL handle (curl/urlapi.h), declared so that the words of a failed
// request can be had without libcurl's headers.
typedef struct Curl_URL CURLU;

namespace chanvet::http {

// What the gate refused, if anything.
enum class UrlFault {
  None,
  NoScheme,     // empty, or without a scheme: a request that no transport takes
  Unparsed,     // the parser refused it; nothing can be sent
  Scheme,       // a scheme other than http and https (downloads only)
  OutOfMemory,  // memory ran out for the parse: the URL itself may be sound
};

// Where a URL goes; the two differ only where libcurl's own words are kept.
enum class UrlUse {
  // A scheme other than http or https is refused here, and a NUL byte is
  // named as such.
  Download,
  // Any scheme parses (the transfer refuses all but http and https, in
  // libcurl's words), and a NUL byte is the parser's malformed input.
  Probe,
};

struct UrlCheck {
  UrlFault Fault = UrlFault::None;
  // Why it was refused, e.g. `unsupported protocol scheme "ftp"`.
  std::string Cause;
  // The whole text: `Get "URL": cause` for a scheme, `parse "URL": cause` for
  // a URL that does not parse; the password of the URL shown as "***".
  std::string Error;
};

// Parses `url` into `u`, dropping whatever `u` held, so that a relative URL is
// never resolved against an earlier one. Blanks are taken (and sent encoded).
// A null `u` (no handle could be made) is the parser's out of memory.
UrlCheck CheckUrl(CURLU* u, const std::string& url, UrlUse use);

// Whether the parser of CheckUrl takes `url` (a NUL byte never parses).
bool Parses(std::string_view url);

// "Get \"URL\": cause", with a user-info password shown as "***".
std::string RequestError(std::string_view url, std::string_view cause);

// The URL with a user-info password replaced by "***": the password libcurl's
// parser finds (what a request with the URL sends, "http:/u:p@h" included),
// and the one of the text's own reading: what comes before the last '@' of
// the authority after "://"; in a URL that does not parse, before the last
// '@' of the whole text.
std::string RedactUrl(std::string_view url);

}  // namespace chanvet::http
