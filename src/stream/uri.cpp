// RFC 3986: the component split of Appendix B (with the scheme's own syntax),
// the transform of 5.2.2, merge (5.2.3), remove_dot_segments (5.2.4) and
// recomposition (5.3).
#include "stream/uri.hpp"

#include <optional>

namespace chanvet::stream {
namespace {

// Splits the base and the reference into views, takes each part of the target from the reference
// or else from the base, and joins the chosen parts into a new string. The views point into the
// caller's strings, so a split result must not outlive them. An absent part differs from an empty
// one: "a?" has an empty Query and gets its '?' back, while "a" has none.
struct Components {
  std::optional<std::string_view> Scheme, Authority, Query, Fragment;
  std::string_view Path;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The fragment is cut first because it may contain '?', then the query because it may contain '/'
// or ':'. "a?b#c?d" gives Path "a", Query "b" and Fragment "c?d".
Components split(std::string_view s) {
  Components c;
  if (std::size_t hash = s.find('#'); hash != std::string_view::npos) {
    c.Fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (std::size_t q = s.find('?'); q != std::string_view::npos) {
    c.Query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by ':'
  if (!s.empty() && isAlpha(s[0])) {
    std::size_t i = 1;
    while (i < s.size() &&
           (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
      ++i;
    if (i < s.size() && s[i] == ':') {
      c.Scheme = s.substr(0, i);
      s = s.substr(i + 1);
    }
  }
  if (s.substr(0, 2) == "//") {
    std::size_t end = s.find('/', 2);
    if (end == std::string_view::npos) end = s.size();
    c.Authority = s.substr(2, end - 2);
    s = s.substr(end);
  }
  c.Path = s;
  return c;
}

// 5.2.4, in one pass: every byte of the input is copied at most once and
// removed from the output at most once.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // Removes the last segment with its leading slash, "/a/b" becoming "/a". With no slash left the
  // output is emptied, so surplus ".." segments cannot climb above the root.
  auto dropLastSegment = [&out] {
    std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  std::size_t i = 0;
  while (i < in.size()) {
    std::string_view rest = in.substr(i);
    if (rest.starts_with("../")) {
      i += 3;
    } else if (rest.starts_with("./")) {
      i += 2;
    } else if (rest.starts_with("/./")) {
      i += 2;
    } else if (rest == "/.") {
      out += '/';
      break;
    } else if (rest.starts_with("/../")) {
      // Stops on the second slash, which begins the next segment: for "/a/b/../c" the output goes
      // "/a/b", "/a", "/a/c".
      i += 3;
      dropLastSegment();
    } else if (rest == "/..") {
      dropLastSegment();
      out += '/';
      break;
    } else if (rest == "." || rest == "..") {
      break;
    } else {
      // Searching from i + 1 skips the segment's own leading slash, so each round advances even on
      // "//".
      std::size_t end = in.find('/', i + 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// 5.2.3
std::string merge(const Components& base, std::string_view refPath) {
  std::string merged;
  if (base.Authority && base.Path.empty()) {
    merged += '/';
  } else if (std::size_t slash = base.Path.rfind('/'); slash != std::string_view::npos) {
    merged = base.Path.substr(0, slash + 1);
  }
  merged += refPath;
  return merged;
}

}  // namespace

std::string ResolveUri(std::string_view base, std::string_view reference) {
  const Components r = split(reference);
  const Components b = split(base);
  std::optional<std::string_view> scheme, authority, query;
  std::string path;
  if (r.Scheme) {
    scheme = r.Scheme;
    authority = r.Authority;
    path = removeDotSegments(r.Path);
    query = r.Query;
  } else {
    scheme = b.Scheme;
    if (r.Authority) {
      authority = r.Authority;
      path = removeDotSegments(r.Path);
      query = r.Query;
    } else {
      authority = b.Authority;
      if (r.Path.empty()) {
        // The base path is kept as written here, dot segments included.
        path = b.Path;
        query = r.Query ? r.Query : b.Query;
      } else {
        path = removeDotSegments(r.Path.starts_with('/') ? std::string(r.Path) : merge(b, r.Path));
        query = r.Query;
      }
    }
  }
  std::string out;
  // The extra byte is for the slash that merge may insert.
  out.reserve(base.size() + reference.size() + 1);
  if (scheme) {
    out += *scheme;
    out += ':';
  }
  if (authority) {
    out += "//";
    out += *authority;
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (r.Fragment) {
    out += '#';
    out += *r.Fragment;
  }
  return out;
}

}  // namespace chanvet::stream
