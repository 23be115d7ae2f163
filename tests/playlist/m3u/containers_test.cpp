// The containers the parser fills: RecordMap's index (hash bits in the slots,
// growth, reserve, keys other than the records' ids), AttrMap::appendUnique
// and the ids' IdString.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "playlist/attrmap.hpp"
#include "playlist/id_string.hpp"
#include "playlist/recordmap.hpp"

using chanvet::playlist::AttrMap;
using chanvet::playlist::IdString;
using chanvet::playlist::RecordMap;

namespace {

struct Rec {
  std::string Id;
  int V = 0;
  bool operator==(const Rec&) const = default;
};

Rec rec(const std::string& id, int v) { return Rec{id, v}; }

TEST(RecordMap, GrowsReplacesAndFinds) {
  for (bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved" : "grown");
    RecordMap<Rec> m;
    const int n = 100000;
    if (reserved) m.reserve(n);
    for (int i = 0; i < n; ++i)
      m.insert_or_assign("k" + std::to_string(i), rec("k" + std::to_string(i), i));
    for (int i = 0; i < n; i += 3)
      m.insert_or_assign("k" + std::to_string(i), rec("k" + std::to_string(i), -i));
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const Rec* v = m.find("k" + std::to_string(i));
      ASSERT_TRUE(v) << i;
      EXPECT_EQ(v->V, i % 3 == 0 ? -i : i);
    }
    EXPECT_FALSE(m.find("k-1"));
    EXPECT_FALSE(m.find(""));
    EXPECT_FALSE(m.find("k" + std::to_string(n)));
    // insertion order, replaced entries keep their place
    int expect = 0;
    for (const auto& [k, v] : m) {
      EXPECT_EQ(k, "k" + std::to_string(expect));
      EXPECT_EQ(v.Id, k);
      ++expect;
    }
    // a copy has a working index of its own
    RecordMap<Rec> copy = m;
    copy.insert_or_assign("extra", rec("extra", 1));
    EXPECT_EQ(copy.find("k99998")->V, 99998);
    EXPECT_FALSE(m.find("extra"));
    EXPECT_TRUE(copy == copy);
    EXPECT_FALSE(copy == m);
    m.clear();
    EXPECT_FALSE(m.find("k1"));
    m.insert_or_assign("k1", rec("k1", 5));
    EXPECT_EQ(m.find("k1")->V, 5);
  }
}

// Records stored under a key other than their id keep that key through growth
// (rehashing), copies and replacement; a replacement whose id is the key drops
// the side key.
TEST(RecordMap, KeysOtherThanTheIds) {
  RecordMap<Rec> m;
  m.insert_or_assign("alias", rec("real", 1));
  m.insert_or_assign("", rec("", 2));
  m.insert_or_assign("blank-id", rec("", 3));
  for (int i = 0; i < 1000; ++i)
    m.insert_or_assign("k" + std::to_string(i), rec("k" + std::to_string(i), i));
  ASSERT_EQ(m.size(), 1003u);
  EXPECT_EQ(m.find("alias")->V, 1);
  EXPECT_FALSE(m.find("real"));
  EXPECT_EQ(m.find("")->V, 2);
  EXPECT_EQ(m.find("blank-id")->V, 3);
  EXPECT_EQ(m.keyAt(0), "alias");
  EXPECT_EQ(m.keyAt(2), "blank-id");

  RecordMap<Rec> copy = m;
  EXPECT_TRUE(copy == m);
  copy.insert_or_assign("alias", rec("alias", 4));
  EXPECT_EQ(copy.find("alias")->V, 4);
  EXPECT_EQ(copy.keyAt(0), "alias");
  EXPECT_FALSE(copy == m);
  EXPECT_EQ(m.find("alias")->Id, "real");

  auto order = m.sortedIndices();
  ASSERT_EQ(order.size(), m.size());
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(m.keyAt(order[i - 1]), m.keyAt(order[i]));
  EXPECT_EQ(m.keyAt(order[0]), "");

  // iteration by index, as the prober walks the channels
  auto it = m.begin() + 2;
  EXPECT_EQ(it->first, "blank-id");
  it->second.V = 30;
  EXPECT_EQ(m.find("blank-id")->V, 30);
  EXPECT_EQ(m.end() - m.begin(), 1003);
}

// Append() with a late Settle() builds the map insert_or_assign builds from
// the same records: repeated keys keep their first place and take the last
// value, also when the last record repeats one, when the map grows on the
// way, when a repeated key was stored under another id before, and when the
// records are settled in batches (as the parser does, giving each batch its
// ids after appending it) with repeats inside a batch and across batches.
TEST(RecordMap, AppendThenSettleMatchesInsertOrAssign) {
  std::vector<Rec> recs;
  for (int i = 0; i < 5000; ++i) {
    recs.push_back(rec("k" + std::to_string(i), i));
    if (i % 7 == 3) recs.push_back(rec("k" + std::to_string(i / 2), -i));  // an earlier key
    if (i % 11 == 5) recs.push_back(rec("k" + std::to_string(i), i + 1));  // the key just stored
  }
  recs.push_back(rec("k0", 99));  // the last record repeats the first
  struct Case {
    const char* name;
    bool reserved;
    std::size_t batch;  // Settle() after this many appends; 0: once at the end
  };
  for (const Case& c :
       {Case{"grown", false, 0}, Case{"reserved", true, 0}, Case{"grown, batches of 16", false, 16},
        Case{"reserved, batches of 5", true, 5}}) {
    SCOPED_TRACE(c.name);
    RecordMap<Rec> want, got;
    want.insert_or_assign("k1", rec("alias", 7));  // k1 stored under another id
    got.insert_or_assign("k1", rec("alias", 7));
    if (c.reserved) got.reserve(recs.size());
    // the ids of the records appended since the last Settle(), recs[..done)
    std::size_t batched = 0;
    auto settle = [&](std::size_t done) {
      for (std::size_t i = 0; i < batched; ++i)
        got.valueAt(got.size() - batched + i).Id = recs[done - batched + i].Id;
      got.Settle();
      batched = 0;
    };
    for (std::size_t n = 0; n < recs.size(); ++n) {
      want.insert_or_assign(recs[n].Id, recs[n]);
      if (c.batch == 0) {
        Rec copy = recs[n];
        got.Append(std::move(copy));
        continue;
      }
      got.Append(rec("", recs[n].V));  // its id comes with the rest of its batch
      if (++batched == c.batch) settle(n + 1);
    }
    settle(recs.size());
    got.Settle();  // nothing pending: no change
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got.keyAt(i), want.keyAt(i)) << i;
      EXPECT_EQ(got.valueAt(i), want.valueAt(i)) << i;
    }
    EXPECT_EQ(got.find("k0")->V, 99);
    EXPECT_EQ(got.find("k1")->Id, "k1");
    EXPECT_FALSE(got.find("alias"));
    EXPECT_TRUE(got == want);
    // the map goes on as any other
    got.insert_or_assign("new", rec("new", 1));
    EXPECT_EQ(got.keyAt(got.size() - 1), "new");
    EXPECT_EQ(got.find("k4998")->V, 4998);
    EXPECT_EQ(got.find("k4999")->V, 5000);  // its repeat right after it
  }
}

// The ids' string: inline up to 32 bytes, on the heap beyond, through
// assignment (also from its own text), copies, moves and clearing.
TEST(IdString, KeepsItsTextInlineOrOnTheHeap) {
  const std::string digest = "0123456789abcdef0123456789abcdef";
  const std::string longer = digest + "-and-more-than-32-bytes";
  for (const std::string& text : {std::string(), std::string("g1"), digest, longer}) {
    SCOPED_TRACE(text);
    IdString s(text);
    EXPECT_EQ(s, text);
    EXPECT_EQ(s.size(), text.size());
    EXPECT_EQ(s.empty(), text.empty());
    IdString copy = s;
    EXPECT_EQ(copy, s);
    IdString moved = std::move(copy);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());                                     // a moved-from id is empty
    moved = std::string_view(moved).substr(text.empty() ? 0 : 1);  // from its own text
    EXPECT_EQ(moved, text.empty() ? "" : text.substr(1));
    moved = longer;
    EXPECT_EQ(moved, longer);
    moved = std::string_view(moved).substr(2, 30);  // heap to inline, from its own text
    EXPECT_EQ(moved, longer.substr(2, 30));
    moved.assign(text.data(), text.size());
    EXPECT_EQ(std::string(moved), text);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved, "");
  }
  IdString a("a"), b("b");
  EXPECT_LT(a, b);
  EXPECT_NE(a, b);
  std::ostringstream os;
  os << IdString(longer);
  EXPECT_EQ(os.str(), longer);
}

TEST(AttrMap, AppendUniqueBuildsTheSameMapAsSet) {
  AttrMap a, b;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i));
  const std::string longValue(70000, 'v');  // a length of three varint bytes
  for (const auto& name : names) {
    a.set(name, name == "n7" ? longValue : name + "=x");
    b.appendUnique(name, name == "n7" ? longValue : name + "=x");
  }
  a.set("", "");
  b.appendUnique("", "");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.size(), 301u);
  EXPECT_EQ(*b.find("n7"), longValue);
  EXPECT_EQ(*b.find("n299"), "n299=x");
  EXPECT_EQ(*b.find(""), "");
  b.set("n0", "changed");
  EXPECT_EQ(b.size(), 301u);
  EXPECT_EQ(*b.find("n0"), "changed");
}

// A map moved from is empty and usable again, its size included.
TEST(AttrMap, MovedFromMapIsEmpty) {
  AttrMap a;
  a.set("x", "1");
  a.set("y", "2");
  AttrMap b = std::move(a);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_TRUE(a.empty());
  a.set("z", "3");
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(std::distance(a.begin(), a.end()), 1);
  AttrMap c;
  c.set("z", "3");
  EXPECT_EQ(a, c);
  c = std::move(b);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(*c.find("y"), "2");
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.begin(), b.end());
}

}  // namespace
