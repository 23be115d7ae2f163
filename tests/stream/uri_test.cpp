// Reference resolution: the examples of RFC 3986 (5.4.1 normal, 5.4.2
// abnormal) against "http://a/b/c/d;p?q", and the forms playlists use.
#include <gtest/gtest.h>

#include <string>

#include "stream/uri.hpp"

namespace {

using chanvet::stream::ResolveUri;

// One base, one reference and the exact text expected from joining them. The comparison is by
// string, so the case of letters, a trailing slash and a leftover query all matter.
struct UriCase {
  const char* base;
  const char* reference;
  const char* want;
};

// Many rows share one base, so both parts are printed to tell them apart.
void PrintTo(const UriCase& c, std::ostream* os) {
  *os << '"' << c.base << "\" + \"" << c.reference << '"';
}

class UriTable : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriTable, Resolves) {
  const auto& c = GetParam();
  EXPECT_EQ(ResolveUri(c.base, c.reference), c.want);
}

// Resolving drops everything after the last slash of the path, so "g" joins "/b/c/" and replaces
// "d;p?q". The ";p" is part of that last segment and goes with it.
constexpr const char* kBase = "http://a/b/c/d;p?q";

// How much of the base survives depends on what the reference starts with. "?y" keeps the path
// including "d;p" but replaces the query, while "#s" and the empty reference keep the query too. A
// final "." or ".." leaves a trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Normal, UriTable,
    ::testing::Values(
        UriCase{kBase, "g:h", "g:h"}, UriCase{kBase, "g", "http://a/b/c/g"},
        UriCase{kBase, "./g", "http://a/b/c/g"}, UriCase{kBase, "g/", "http://a/b/c/g/"},
        UriCase{kBase, "/g", "http://a/g"}, UriCase{kBase, "//g", "http://g"},
        UriCase{kBase, "?y", "http://a/b/c/d;p?y"}, UriCase{kBase, "g?y", "http://a/b/c/g?y"},
        UriCase{kBase, "#s", "http://a/b/c/d;p?q#s"}, UriCase{kBase, "g#s", "http://a/b/c/g#s"},
        UriCase{kBase, "g?y#s", "http://a/b/c/g?y#s"}, UriCase{kBase, ";x", "http://a/b/c/;x"},
        UriCase{kBase, "g;x", "http://a/b/c/g;x"},
        UriCase{kBase, "g;x?y#s", "http://a/b/c/g;x?y#s"}, UriCase{kBase, "", "http://a/b/c/d;p?q"},
        UriCase{kBase, ".", "http://a/b/c/"}, UriCase{kBase, "./", "http://a/b/c/"},
        UriCase{kBase, "..", "http://a/b/"}, UriCase{kBase, "../", "http://a/b/"},
        UriCase{kBase, "../g", "http://a/b/g"}, UriCase{kBase, "../..", "http://a/"},
        UriCase{kBase, "../../", "http://a/"}, UriCase{kBase, "../../g", "http://a/g"}));

// Surplus ".." segments stop at the root instead of failing. Only whole segments count, so "..g"
// is an ordinary name, and dots after "?" or "#" are left alone. "http:g" has a scheme and is
// taken as absolute, even though the scheme equals that of the base.
INSTANTIATE_TEST_SUITE_P(
    Abnormal, UriTable,
    ::testing::Values(
        UriCase{kBase, "../../../g", "http://a/g"}, UriCase{kBase, "../../../../g", "http://a/g"},
        UriCase{kBase, "/./g", "http://a/g"}, UriCase{kBase, "/../g", "http://a/g"},
        UriCase{kBase, "g.", "http://a/b/c/g."}, UriCase{kBase, ".g", "http://a/b/c/.g"},
        UriCase{kBase, "g..", "http://a/b/c/g.."}, UriCase{kBase, "..g", "http://a/b/c/..g"},
        UriCase{kBase, "./../g", "http://a/b/g"}, UriCase{kBase, "./g/.", "http://a/b/c/g/"},
        UriCase{kBase, "g/./h", "http://a/b/c/g/h"}, UriCase{kBase, "g/../h", "http://a/b/c/h"},
        UriCase{kBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        UriCase{kBase, "g;x=1/../y", "http://a/b/c/y"},
        UriCase{kBase, "g?y/./x", "http://a/b/c/g?y/./x"},
        UriCase{kBase, "g?y/../x", "http://a/b/c/g?y/../x"},
        UriCase{kBase, "g#s/./x", "http://a/b/c/g#s/./x"},
        UriCase{kBase, "g#s/../x", "http://a/b/c/g#s/../x"}, UriCase{kBase, "http:g", "http:g"}));

INSTANTIATE_TEST_SUITE_P(
    Playlists, UriTable,
    ::testing::Values(
        // the final URL after redirects keeps its query; a sibling does not
        UriCase{"https://cdn.test/live/master.m3u8?token=1", "chunks/720.m3u8",
                "https://cdn.test/live/chunks/720.m3u8"},
        UriCase{"https://cdn.test/live/master.m3u8", "//edge.test/x/seg.ts",
                "https://edge.test/x/seg.ts"},
        UriCase{"https://cdn.test/live/master.m3u8", "/abs/seg.ts", "https://cdn.test/abs/seg.ts"},
        UriCase{"https://cdn.test/a/b/index.m3u8", "../../seg 1.ts", "https://cdn.test/seg 1.ts"},
        // an absolute reference is normalised by the same rules
        UriCase{"https://cdn.test/a/", "http://other.test/x/../y/./z.ts",
                "http://other.test/y/z.ts"},
        UriCase{"https://cdn.test/a/", "HTTPS://Other.test/Seg.ts", "HTTPS://Other.test/Seg.ts"},
        // a base without a path
        UriCase{"http://127.0.0.1:8080", "seg.ts", "http://127.0.0.1:8080/seg.ts"},
        UriCase{"http://127.0.0.1:8080?x=1", "", "http://127.0.0.1:8080?x=1"},
        // text before a ':' that is no scheme makes a relative path
        UriCase{"http://a/b/", "1x:y", "http://a/b/1x:y"},
        UriCase{"http://a/b/", "a_b:c", "http://a/b/a_b:c"}));

}  // namespace
