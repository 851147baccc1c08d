/*
 * Checks how character maps split bytes into codes and turn these into CIDs. A CMap is filled
 * first with single codes and ranges and then decodes: at each position the longest code that
 * matches wins, a single code beats a range of the same length, and bytes that match nothing are
 * skipped. The identity maps need no entries, and DynCMap puts the kinds behind one interface. The
 * CMapDB tests cover the choice of kind and direction from a name alone.
 */
#include "font/cmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_test_util.hpp"

namespace quarnel {
namespace {

using quarnel::test::bytes_of;
using V = std::vector<std::uint32_t>;

// Decodes into a new vector, so each result holds just the CIDs of this call.
V decode(const CMap& m, std::string_view data) {
  V out;
  m.decode_into(bytes_of(data), out);
  return out;
}

TEST(CMapTest, DecodeLongestCodeExplicitBeforeRangeFirstRangeWins) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the builders capture nothing; each fills the
    // empty map it is handed.
    void (*build)(CMap&);
    std::string data;
    V expect;
  };
  const Case cases[] = {
      {"2-byte range beats a 1-byte entry",
       [](CMap& m) {
         // 81 alone would give 7, but the two bytes 81 40 are tried first and are the start of the
         // range, giving 1000.
         m.add_code2cid("\x81", 7);
         m.add_cid_range("\x81\x40", "\x81\x7E", 1000);
       },
       "\x81\x40",
       {1000}},
      {"explicit 2-byte entry beats a range of its length",
       [](CMap& m) {
         m.add_code2cid("\x81\x40", 5);
         // 81 40 lies in this range too, yet its own entry gives 5. 81 41 has none and gets 100 +
         // 1.
         m.add_cid_range("\x81\x40", "\x81\x50", 100);
       },
       "\x81\x40\x81\x41",
       {5, 101}},
      {"overlapping ranges: the first added decides",
       [](CMap& m) {
         // 00 41 gives 1 + 0x41 = 0x42. The later range also holds this code and would have given
         // 501.
         m.add_cid_range(std::string("\x00\x00", 2), std::string("\x00\xFF", 2), 1);
         m.add_cid_range(std::string("\x00\x40", 2), std::string("\x00\x50", 2), 500);
       },
       std::string("\x00\x41", 2),
       {0x42}},
      {"unmatched bytes are dropped", [](CMap& m) { m.add_code2cid("A", 1); }, "xAyA", {1, 1}},
      {"empty map decodes nothing", [](CMap&) {}, "anything", {}},
      {"range with start 0000 maps 0041 to 1065",
       [](CMap& m) {
         m.add_cid_range(std::string("\x00\x00", 2), std::string("\x00\xFF", 2), 1000);
       },
       std::string("\x00\x41", 2),
       {1065}},
      {"last byte only tried as one byte",
       [](CMap& m) { m.add_cid_range(std::string("\x00\x00", 2), std::string("\xFF\xFF", 2), 0); },
       std::string("\x12\x34\x56", 3),
       {0x1234}},
      {"3- and 4-byte explicit codes",
       [](CMap& m) {
         // At the first byte all four match and give 10. The next four end in 05, so the
         // three-byte code gives 9, and 05 is then read alone as 11.
         m.add_code2cid("\x01\x02\x03", 9);
         m.add_code2cid("\x01\x02\x03\x04", 10);
         m.add_code2cid("\x05", 11);
       },
       "\x01\x02\x03\x04\x01\x02\x03\x05",
       {10, 9, 11}},
      {"a code that only begins with a shorter end lies beyond it",
       [](CMap& m) { m.add_cid_range(std::string("\x10\x00", 2), std::string("\x20", 1), 0); },
       "\x20\x00",
       {}},
      {"range cid arithmetic wraps at 32 bits",
       [](CMap& m) { m.add_cid_range("\x10", "\x20", 0xFFFFFFFF); },
       "\x11",
       {0}},
      {"codes longer than four bytes never match",
       [](CMap& m) { m.add_code2cid("ABCDE", 3); },
       "ABCDE",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMap m;
    c.build(m);
    EXPECT_EQ(decode(m, c.data), c.expect);
  }
}

TEST(CMapTest, DecoderIsLazyAndAddReplaces) {
  CMap m;
  m.add_code2cid("A", 1);
  m.add_code2cid("A", 2);  // second CID kept
  m.add_code2cid("", 4);   // empty code goes to the n-byte map
  // Just the one-byte code "A" is here: the second add replaced its CID, and the empty code was
  // stored elsewhere.
  EXPECT_EQ(m.code_to_cid.size(), 1u);
  CMapDecoder dec = m.decode(bytes_of("?A"));
  // One call skips the unmatched "?" and returns the CID of "A", leaving the position after both
  // bytes.
  EXPECT_EQ(dec.next(), 2u);
  EXPECT_EQ(dec.pos(), 2u);
  EXPECT_EQ(dec.next(), std::nullopt);
}

TEST(CMapTest, NameAndEntriesRoundTrip) {
  CMap m;
  EXPECT_EQ(m.name(), std::nullopt);
  m.attrs["CMapName"] = "Custom";
  m.add_code2cid("\x01", 1);
  m.add_code2cid("\x01\x02", 2);
  m.add_code2cid("\x01\x02\x03", 3);
  m.add_cid_range("\x10", "\x20", 5);
  EXPECT_EQ(m.name(), "Custom");
  // Listed by code length, shortest first. The range is not expanded into this list and is read
  // through range_entries.
  const auto ex = m.explicit_mappings();
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[0], std::make_pair(std::string("\x01"), 1u));
  EXPECT_EQ(ex[1], std::make_pair(std::string("\x01\x02"), 2u));
  EXPECT_EQ(ex[2], std::make_pair(std::string("\x01\x02\x03"), 3u));
  ASSERT_EQ(m.range_entries().size(), 1u);
  EXPECT_EQ(m.range_entries()[0].cid_start, 5u);
}

TEST(CMapTest, IdentityMaps) {
  std::vector<std::uint32_t> out;
  IdentityCMap{}.decode_into(bytes_of("\x12\x34\x56"), out);
  // The odd last byte 56 cannot form a pair and is dropped.
  EXPECT_EQ(out, V{0x1234});
  out.clear();
  IdentityCMapByte{}.decode_into(bytes_of("\x12\x34"), out);
  EXPECT_EQ(out, (V{0x12, 0x34}));
  EXPECT_TRUE(DynCMap(IdentityCMap{true}).is_vertical());
  EXPECT_EQ(DynCMap(IdentityCMapByte{}).decode(bytes_of("ab")), (V{'a', 'b'}));
  // A default DynCMap holds an empty table map, so it gives no ids rather than treating bytes as
  // ids.
  EXPECT_TRUE(DynCMap().decode(bytes_of("ab")).empty());
}

TEST(CMapDBTest, NamePredicates) {
  // The direction depends on the last character being a capital V, whatever comes before it. A
  // small v or a trailing space does not count.
  for (const char* n : {"Identity-V", "OneByteIdentityV", "UniJIS-UCS2-V", "V", "Custom-V", "XV"}) {
    EXPECT_TRUE(CMapDB::is_vertical(n)) << n;
  }
  for (const char* n : {"", "Identity-H", "v", "V "}) EXPECT_FALSE(CMapDB::is_vertical(n)) << n;
  EXPECT_TRUE(CMapDB::is_identity_cmap("DLIdent-V"));
  EXPECT_FALSE(CMapDB::is_identity_cmap("identity-h"));
  EXPECT_TRUE(CMapDB::is_identity_cmap_byte("OneByteIdentityH"));
  EXPECT_FALSE(CMapDB::is_identity_cmap_byte("Identity-H"));
  for (const char* n : {"H", "V", "90ms-RKSJ-H", "UniCNS-UTF16-V", "KSCms-UHC-H", "B5pc-V"}) {
    EXPECT_TRUE(CMapDB::is_cjk_2byte_cmap(n)) << n;
  }
  // Matching is case-sensitive and covers the whole name: a known name with an extra part, such as
  // the -HW- here, is refused.
  for (const char* n : {"h", "uniJIS-UCS2-H", "UniJIS-UCS2-HW-H", "Identity-H", "", "EUC"}) {
    EXPECT_FALSE(CMapDB::is_cjk_2byte_cmap(n)) << n;
  }
}

}  // namespace
}  // namespace quarnel
