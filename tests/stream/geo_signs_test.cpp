// The geo-denial signs: each sign of the table found in a header or the
// body of a 403, and the answers that carry none.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "stream/geo_signs.hpp"

namespace {

using chanvet::stream::GeoMarked;
using chanvet::stream::GeoSignOf;
using chanvet::stream::GeoSigns;
using chanvet::stream::GeoWhere;
using chanvet::stream::IsGeoDenial;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(GeoSigns, EverySignIsFoundWhereItIsLookedFor) {
  ASSERT_FALSE(GeoSigns().empty());
  for (const auto& s : GeoSigns()) {
    SCOPED_TRACE(std::string(s.Words));
    for (char c : s.Words) EXPECT_FALSE(c >= 'A' && c <= 'Z');  // matched as lower case
    EXPECT_FALSE(s.Source.empty());
    if (s.Where == GeoWhere::HeaderName) {
      const std::string line = upper(s.Words) + ": 1\r\n";
      EXPECT_TRUE(IsGeoDenial(403, "Server: edge\r\n" + line, ""));
      EXPECT_EQ(GeoSignOf(line, ""), &s);
      // the name in a value, or in the body, is not this sign
      const chanvet::stream::GeoSign* other =
          GeoSignOf("X-Note: " + std::string(s.Words) + "\r\n", std::string(s.Words));
      EXPECT_NE(other, &s);
      // nor is a longer name
      EXPECT_EQ(GeoSignOf(std::string(s.Words) + "-by: 1\r\n", ""), nullptr);
    } else {
      const std::string body = "<html><p>Sorry, this " + upper(s.Words) + ".</p></html>";
      EXPECT_TRUE(IsGeoDenial(403, "", body));
      EXPECT_TRUE(IsGeoDenial(403, "X-Reason: " + upper(s.Words) + "\r\n", "<html></html>"));
      // in a header's name it is not a value
      EXPECT_EQ(GeoSignOf(std::string(s.Words) + "\r\n", ""), nullptr);
      // only a 403 comes with a geo page; other statuses stay http-status
      EXPECT_FALSE(IsGeoDenial(404, "", body));
      EXPECT_FALSE(IsGeoDenial(401, "", body));
      EXPECT_FALSE(IsGeoDenial(500, "", body));
    }
  }
}

TEST(GeoSigns, Cases) {
  struct Case {
    long Status;
    const char* Headers;
    const char* Body;
    bool Geo;
  };
  const Case cases[] = {
      {451, "", "", true},
      {451, "", "<html>Unavailable For Legal Reasons</html>", true},
      {403, "", "", false},
      {403, "Content-Type: text/html\r\n", "<html><h1>403 Forbidden</h1></html>", false},
      {403, "", "Access Denied. You don't have permission to access this server.", false},
      {403, "", "error code: 1020", false},  // a firewall rule, not a country ban
      {403, "", "error code: 1009", true},
      {403, "", "The owner of this website has banned the country or region your IP address is in",
       true},
      {403, "",
       "The Amazon CloudFront distribution is configured to block access from your country.", true},
      {403, "Server: CloudFront\r\nX-Cache: Error from cloudfront\r\n", "<html>Forbidden</html>",
       false},
      {403, "X-Geo-Blocked: 1\r\n", "", true},
      {403, "x-geoblock:\r\n", "", true},
      {403, "X-Geo-Blocked-By: nobody\r\n", "", false},  // a name is matched whole
      {403, "X-Error: Geo-Restricted content\r\n", "", true},
      {403, "", "This programme is NOT AVAILABLE IN YOUR REGION", true},
      {410, "", "not available in your country", false},
      {404, "X-Geo-Blocked: 1\r\n", "", false},
      {200, "", "not available in your country", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Status) + " " + c.Headers + c.Body);
    EXPECT_EQ(IsGeoDenial(c.Status, c.Headers, c.Body), c.Geo);
  }
}

TEST(GeoSigns, HandMarkers) {
  EXPECT_TRUE(GeoMarked("BBC One [Geo-blocked]"));
  EXPECT_TRUE(GeoMarked("[Geo-Blocked] ITV"));
  EXPECT_TRUE(GeoMarked("Rai 1 \xE2\x92\xBC"));
  EXPECT_TRUE(GeoMarked("[GEO-BLOCKED]"));
  EXPECT_FALSE(GeoMarked("Geo-blocked"));  // the marker is the bracketed word
  EXPECT_FALSE(GeoMarked("BBC One"));
  EXPECT_FALSE(GeoMarked("G"));
  EXPECT_FALSE(GeoMarked("\xE2\x92\xBD"));  // another circled letter
  EXPECT_FALSE(GeoMarked(""));
}

}  // namespace
