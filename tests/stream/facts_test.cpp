// Resolution words of titles against the stream's highest resolution.
#include <gtest/gtest.h>

#include "stream/facts.hpp"

namespace {

using chanvet::stream::Mislabelled;
using chanvet::stream::PromisedHeight;

// Each row pairs a title with the height its words promise, 0 meaning no promise. PromisedHeight
// is checked against that number, then the same number drives the calls to Mislabelled just at and
// just below the limit.
struct TitleCase {
  const char* title;
  int promised;
};

// GoogleTest picks this overload up by argument type, so a failing row shows its title instead of
// the raw bytes of the struct.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << '"' << c.title << '"'; }

class Titles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Titles, Promise) {
  const auto& c = GetParam();
  EXPECT_EQ(PromisedHeight(c.title), c.promised);
  // a stream of the promised height is not mislabelled, one line less is
  if (c.promised > 0) {
    // For "Sport 4K" this asks about 2160, which passes, and then 2159, which must not.
    EXPECT_FALSE(Mislabelled(c.title, c.promised));
    EXPECT_TRUE(Mislabelled(c.title, c.promised - 1));
  }
  // Height 0 must not accuse a title, even one that promises 2160. Nor may 4320, which exceeds
  // every promise in the table.
  EXPECT_FALSE(Mislabelled(c.title, 0));
  EXPECT_FALSE(Mislabelled(c.title, 4320));
}

// Neighbouring characters decide whether a word counts: in "Film|1080" it stands alone, in "1080x"
// and "HDTV" it does not. An ASCII letter in front blocks it ("ShD" gives 0), while the non-ASCII
// bytes directly before HD do not.
INSTANTIATE_TEST_SUITE_P(
    Words, Titles,
    ::testing::Values(TitleCase{"Sport 4K", 2160}, TitleCase{"Nature UHD", 2160},
                      TitleCase{"Movies 2160p", 2160}, TitleCase{"Movies (2160)", 2160},
                      TitleCase{"news fhd", 1080}, TitleCase{"Cinema FullHD", 1080},
                      TitleCase{"Film 1080i", 1080}, TitleCase{"Film [1080p50]", 1080},
                      TitleCase{"Film|1080", 1080}, TitleCase{"Channel One HD", 720},
                      TitleCase{"Channel One hd", 720}, TitleCase{"Sport 720p", 720},
                      TitleCase{"Sport-720", 720},
                      TitleCase{"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE HD", 720},
                      TitleCase{"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBEHD", 720},
                      // the highest promise counts
                      TitleCase{"HD | 4K", 2160}, TitleCase{"FHD HD", 1080},
                      // no promise
                      TitleCase{"", 0}, TitleCase{"HDTV News", 0}, TitleCase{"HDR Movies", 0},
                      TitleCase{"SD News", 0}, TitleCase{"Channel 7200", 0}, TitleCase{"ShD", 0},
                      TitleCase{"1080x", 0}, TitleCase{"720pp", 0}, TitleCase{"4KTV", 0},
                      TitleCase{"x1080", 0}, TitleCase{"FHDR", 0}));

}  // namespace
