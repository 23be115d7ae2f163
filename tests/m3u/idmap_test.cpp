// The containers the parser fills: IdMap's index (hash bits in the slots,
// growth, reserve) and AttrMap::appendUnique.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/attrmap.hpp"

using chanvet::playlist::AttrMap;
using chanvet::playlist::IdMap;

namespace {

// The whole body runs twice, once with the index growing as entries arrive and once with room
// reserved up front, so both ways of reaching 100000 entries must give the same answers.
TEST(IdMap, GrowsReplacesAndFinds) {
  for (bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved" : "grown");
    IdMap<int> m;
    const int n = 100000;
    if (reserved) m.reserve(n);
    for (int i = 0; i < n; ++i) m.insert_or_assign("k" + std::to_string(i), i);
    // Keys k0, k3, k6 and so on are assigned a second time: k3 goes from 3 to -3 while k4 stays 4.
    // The size check after this fails if a replacement is stored as a new entry.
    for (int i = 0; i < n; i += 3) m.insert_or_assign("k" + std::to_string(i), -i);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int* v = m.find("k" + std::to_string(i));
      ASSERT_TRUE(v) << i;
      EXPECT_EQ(*v, i % 3 == 0 ? -i : i);
    }
    EXPECT_FALSE(m.find("k-1"));
    EXPECT_FALSE(m.find(""));
    EXPECT_FALSE(m.find("k" + std::to_string(n)));
    // insertion order, replaced entries keep their place
    int expect = 0;
    for (const auto& [k, v] : m) {
      EXPECT_EQ(k, "k" + std::to_string(expect));
      ++expect;
    }
    // a copy has a working index of its own
    IdMap<int> copy = m;
    copy.insert_or_assign("extra", 1);
    // 99998 leaves 2 when divided by 3, so the second loop did not touch it and its value is still
    // positive.
    EXPECT_EQ(*copy.find("k99998"), 99998);
    EXPECT_FALSE(m.find("extra"));
    EXPECT_TRUE(copy == copy);
    EXPECT_FALSE(copy == m);
    m.clear();
    EXPECT_FALSE(m.find("k1"));
    // Inserting after clear shows that the emptied map can be used again and that k1 gets the new
    // value, not its old 1.
    m.insert_or_assign("k1", 5);
    EXPECT_EQ(*m.find("k1"), 5);
  }
}

TEST(AttrMap, AppendUniqueBuildsTheSameMapAsSet) {
  AttrMap a, b;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i));
  // Seven bits per byte cover lengths up to 16383 in two bytes, so 70000 needs the third.
  const std::string longValue(70000, 'v');  // a length of three varint bytes
  for (const auto& name : names) {
    a.set(name, name == "n7" ? longValue : name + "=x");
    b.appendUnique(name, name == "n7" ? longValue : name + "=x");
  }
  a.set("", "");
  b.appendUnique("", "");
  EXPECT_EQ(a, b);
  // The 300 generated names plus the empty name, which counts as a key like the others.
  EXPECT_EQ(b.size(), 301u);
  EXPECT_EQ(*b.find("n7"), longValue);
  EXPECT_EQ(*b.find("n299"), "n299=x");
  EXPECT_EQ(*b.find(""), "");
  // Setting a name that appendUnique added must find that entry and replace it. If the append had
  // left it out of the index, the size would go to 302.
  b.set("n0", "changed");
  EXPECT_EQ(b.size(), 301u);
  EXPECT_EQ(*b.find("n0"), "changed");
}

}  // namespace
