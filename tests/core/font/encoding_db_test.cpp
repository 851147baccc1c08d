/*
 * Checks the tables that give each one-byte code of a simple font its text. A table starts from a
 * named base encoding and is changed by a Differences array, which is first parsed into codes and
 * names and then applied in order. build_font_encoding does both for an Encoding object, with a
 * separate rule for numbered glyph names in Type 3 fonts. FontEncodingCache keeps the result under
 * the place the object came from and the kind of font, so the same place and kind get the same
 * table again.
 */
#include "font/encoding_db.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "font/font_encoding_cache.hpp"
#include "font_test_util.hpp"

namespace quarnel {
namespace {

using namespace quarnel::test;

TEST(EncodingDBTest, BaseEncodingSizes) {
  // Every glyph name of the Latin table converts, so each column is complete.
  EXPECT_EQ(EncodingDB::get_encoding("StandardEncoding", std::nullopt).size(), 149u);
  EXPECT_EQ(EncodingDB::get_encoding("MacRomanEncoding", std::nullopt).size(), 208u);
  EXPECT_EQ(EncodingDB::get_encoding("WinAnsiEncoding", std::nullopt).size(), 217u);
  EXPECT_EQ(EncodingDB::get_encoding("PDFDocEncoding", std::nullopt).size(), 229u);
}

TEST(EncodingDBTest, BaseEncodingEntries) {
  const EncodingTable win = EncodingDB::get_encoding("WinAnsiEncoding", std::nullopt);
  EXPECT_EQ(*win.get(128), "\u20AC");
  EXPECT_EQ(*win.get(160), "\u00A0");  // the nbspace row
  // get returns a pointer, and null means that the code has no text; 129 is unassigned in
  // WinAnsiEncoding.
  EXPECT_EQ(win.get(129), nullptr);
  const EncodingTable mac = EncodingDB::get_encoding("MacRomanEncoding", std::nullopt);
  EXPECT_EQ(*mac.get(202), "\u00A0");
  EXPECT_EQ(*mac.get(128), "\u00C4");
  const EncodingTable std_enc = EncodingDB::get_encoding("StandardEncoding", std::nullopt);
  // StandardEncoding has the curly quote at 39, where ASCII has the straight apostrophe.
  EXPECT_EQ(*std_enc.get(39), "\u2019");  // quoteright
  EXPECT_EQ(*std_enc.get(174), "\uFB01");
  const EncodingTable pdfdoc = EncodingDB::get_encoding("PDFDocEncoding", std::nullopt);
  EXPECT_EQ(*pdfdoc.get(24), "\u02D8");  // breve
  EXPECT_EQ(*pdfdoc.get(160), "\u20AC");
  EXPECT_EQ(pdfdoc.get(159), nullptr);
}

TEST(EncodingDBTest, UnknownNamesSelectStandardEncoding) {
  const EncodingTable std_enc = EncodingDB::get_encoding("StandardEncoding", std::nullopt);
  // Names are matched exactly, including case, and a name that is not one of the base encodings
  // gives the standard table instead of an error.
  for (const char* n : {"", "winansiencoding", "Identity-H", "MacExpertEncoding"}) {
    EXPECT_EQ(EncodingDB::get_encoding(n, std::nullopt), std_enc) << n;
  }
}

TEST(EncodingDBTest, Differences) {
  struct Case {
    const char* what;
    std::vector<DiffEntry> diffs;
    std::vector<std::pair<int, const char*>> expect;  // code -> text, nullptr for absent
  };
  // A code sets the position and each name moves it on by one. In the second case "x" comes before
  // any code and "b" after 255, so neither is stored: 120 keeps its base "x" and 0 stays empty. In
  // the third, "nosuchglyph" uses up 65, which keeps "A", and "Z" goes to 66.
  const Case cases[] = {
      {"codes then names",
       {DiffEntry::code(65), DiffEntry::name("B"), DiffEntry::name("C")},
       {{65, "B"}, {66, "C"}, {67, "C"}}},
      {"wraps past 255 and waits for a code",
       {DiffEntry::name("x"), DiffEntry::code(255), DiffEntry::name("a"), DiffEntry::name("b")},
       {{255, "a"}, {0, nullptr}, {120, "x"}}},
      {"unconvertible name keeps the base entry but uses up its code",
       {DiffEntry::code(65), DiffEntry::name("nosuchglyph"), DiffEntry::name("Z")},
       {{65, "A"}, {66, "Z"}}},
      {"new code restarts",
       {DiffEntry::code(32), DiffEntry::name("A"), DiffEntry::code(200),
        DiffEntry::name("uni20AC")},
       {{32, "A"}, {33, "!"}, {200, "\u20AC"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EncodingTable t = EncodingDB::get_encoding("StandardEncoding", c.diffs);
    for (const auto& [code, text] : c.expect) {
      const std::string* got = t.get(static_cast<std::uint8_t>(code));
      if (text) {
        // Stops here on null, since the next line reads through the pointer.
        ASSERT_NE(got, nullptr) << code;
        EXPECT_EQ(*got, text) << code;
      } else {
        EXPECT_EQ(got, nullptr) << code;
      }
    }
  }
}

// The table of a Differences array holds each code once, with the text of the last name at it
// that converts, and an encoding built from it equals one built from the array's entries.
TEST(EncodingDBTest, DifferencesTableKeepsEachCodeOnce) {
  struct Case {
    const char* what;
    std::vector<PDFObject> items;
    // Order matters. In the third case 200 is given twice: it keeps its first place, before 32,
    // and takes its later text "B".
    std::vector<std::pair<int, const char*>> text;  // in the order first given
  };
  const Case cases[] = {
      {"a later name at a code wins", {num(65), name("B"), num(65), name("C")}, {{65, "C"}}},
      {"a later name that does not convert leaves the earlier",
       {num(65), name("B"), num(65), name("nosuchglyph")},
       {{65, "B"}}},
      {"codes kept in the order first given",
       {num(200), name("Euro"), num(32), name("A"), num(200), name("B")},
       {{200, "B"}, {32, "A"}}},
      {"a name at no code gives nothing", {name("A"), num(254), name("a"), name("b")},
       {{254, "a"}, {255, "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PDFObject items = arr(c.items);
    const std::vector<DiffEntry> parsed = *parse_encoding_differences(items);
    const DifferencesTable table = differences_table(parsed);
    // The sizes must agree before the loop indexes both lists by the same position.
    ASSERT_EQ(table.text.size(), c.text.size());
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      EXPECT_EQ(table.text[i].first, c.text[i].first);
      EXPECT_EQ(table.text[i].second, c.text[i].second);
    }
    // Compares complete tables, so codes that Differences does not mention must agree as well.
    EXPECT_EQ(*build_font_encoding(dict_obj({{"Differences", items}})),
              EncodingDB::get_encoding("StandardEncoding", parsed));
  }
}

TEST(EncodingDBTest, ParseDifferencesKeepsIntsInRangeAndNames) {
  // 300, -1, the real 65.0, the reference and the string are all dropped, while the names around
  // them stay. "A" thus follows "space" directly and will take 33, not 300.
  const PDFObject diffs = arr({num(32), name("space"), num(300), name("A"), num(-1), real(65.0),
                               ref(4), str("B"), name("C")});
  const auto parsed = parse_encoding_differences(diffs);
  ASSERT_TRUE(parsed);
  const std::vector<DiffEntry> expect = {DiffEntry::code(32), DiffEntry::name("space"),
                                         DiffEntry::name("A"), DiffEntry::name("C")};
  EXPECT_EQ(*parsed, expect);
  // A value that is not an array gives no result, which differs from the empty list that an empty
  // array gives.
  EXPECT_FALSE(parse_encoding_differences(name("Differences")));
  EXPECT_TRUE(parse_encoding_differences(arr({}))->empty());
}

TEST(EncodingDBTest, BuildFontEncoding) {
  const EncodingTable std_enc = EncodingDB::get_encoding("StandardEncoding", std::nullopt);
  const EncodingTable win = EncodingDB::get_encoding("WinAnsiEncoding", std::nullopt);
  EXPECT_EQ(*build_font_encoding(name("WinAnsiEncoding")), win);
  // BaseEncoding as a string is not a name: StandardEncoding.
  EXPECT_EQ(*build_font_encoding(dict_obj({{"BaseEncoding", str("WinAnsiEncoding")}})), std_enc);
  // A Differences reference is not followed.
  EXPECT_EQ(*build_font_encoding(
                dict_obj({{"BaseEncoding", name("WinAnsiEncoding")}, {"Differences", ref(9)}})),
            win);
  const auto with_diffs = build_font_encoding(
      dict_obj({{"Differences", arr({num(32), name("space"), num(300), name("A"), name("B")})}}));
  // 300 gives no entry, so A and B continue from 33.
  EXPECT_EQ(*with_diffs->get(33), "A");
  // 32 is taken by "space", so "A" gets 33 and "B" gets 34.
  EXPECT_EQ(*with_diffs->get(34), "B");
  // A number or an unresolved reference gives no table at all, not StandardEncoding, so the caller
  // can tell that the entry was unusable.
  EXPECT_FALSE(build_font_encoding(num(3)));
  EXPECT_FALSE(build_font_encoding(ref(3)));
}

// Type 3 fonts made from bitmaps name glyphs by a letter and the code: a numbered name reads as
// its number's character when every name of the list is numbered, and only in a Type 3 font.
TEST(EncodingDBTest, NumberedGlyphNamesOfType3Fonts) {
  struct Case {
    const char* what;
    const char* base;  // BaseEncoding, or nullptr for none
    std::vector<PDFObject> diffs;
    std::vector<std::pair<int, const char*>> type3;   // code -> text, nullptr for absent
    // Says whether the Type 3 table should differ from the Type 1 table built from the same list.
    bool numbered;  // the rule applies
  };
  // The rule takes the whole list or none of it. In the first case each number equals its code, so
  // 192 reads as U+00C0, while 39 and 96 give the curly quotes of StandardEncoding. In the third,
  // a201 stands at 200, and so a65 and a66 lose the rule too and the base entries show. Leading
  // zeros are allowed: a0192 counts as 192. The name with twenty digits falls past 255, so its
  // number is not compared.
  const std::vector<Case> cases = {
      {"every number its code: letters and Latin-1",
       nullptr,
       {num(192), name("a192"), num(224), name("a224"), num(65), name("g65"), name("g66"),
        num(39), name("a39"), num(96), name("a96"), num(255), name("a255")},
       {{192, "\u00C0"}, {224, "\u00E0"}, {65, "A"}, {66, "B"}, {39, "\u2019"}, {96, "\u2018"},
        {255, "\u00FF"}},
       true},
      {"glyph indexes, not codes: the base encoding's characters",
       nullptr,
       {num(72), name("g3"), num(101), name("g17"), num(108), name("g24"), num(111), name("g27")},
       {{72, "H"}, {101, "e"}, {108, "l"}, {111, "o"}},
       false},
      {"one number differing from its code is enough",
       nullptr,
       {num(65), name("a65"), name("a66"), num(200), name("a201")},
       {{65, "A"}, {66, "B"}, {200, "\u00A8"}},
       false},
      {"a code given twice is tested at each entry",
       nullptr,
       {num(65), name("a65"), num(65), name("a66")},
       {{65, "A"}},
       false},
      {"numbers outside 32..126 and 160..255 give no text, never the base entry",
       "WinAnsiEncoding",
       {num(7), name("a7"), num(31), name("a31"), num(127), name("a127"), num(128), name("a128"),
        num(150), name("a150"), num(159), name("a159"), num(192), name("a0192"), num(72),
        name("H72")},
       {{7, nullptr}, {31, nullptr}, {127, nullptr}, {128, nullptr}, {150, nullptr},
        {159, nullptr}, {192, "\u00C0"}, {72, "H"}, {65, "A"}},
       true},
      {"names given no code (before the first number, past 255) are not compared",
       nullptr,
       {name("a5"), num(254), name("a254"), name("a255"), name("a256"),
        name("b99999999999999999999")},
       {{254, "\u00FE"}, {255, "\u00FF"}},
       true},
      {".notdef is not counted and keeps the base entry",
       nullptr,
       {num(65), name(".notdef"), name("a66"), num(200), name("a200")},
       {{65, "A"}, {66, "B"}, {200, "\u00C8"}},
       true},
      {"one word name: today's rule for all",
       nullptr,
       {num(65), name("a65"), name("C"), num(192), name("a192")},
       {{65, "A"}, {66, "C"}, {192, nullptr}},
       false},
      {"names that are not a letter and a number",
       nullptr,
       {num(65), name("a"), name("ab1"), name("1a"), name("a1b")},
       {{65, "a"}, {66, "B"}, {67, "C"}, {68, "D"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, PDFObject>> entries = {{"Differences", arr(c.diffs)}};
    // The key is added only when the case has a base; without it the table starts from
    // StandardEncoding.
    if (c.base != nullptr) entries.emplace_back("BaseEncoding", name(c.base));
    const PDFObject enc = dict_obj(entries);
    // The same object is built for both kinds, so a difference between the tables comes from the
    // kind alone.
    const auto t3 = build_font_encoding(enc, EncodingFontKind::Type3);
    const auto t1 = build_font_encoding(enc, EncodingFontKind::Simple);
    ASSERT_TRUE(t3 && t1);
    for (const auto& [code, text] : c.type3) {
      const std::string* got = t3->get(static_cast<std::uint8_t>(code));
      if (text == nullptr) {
        EXPECT_EQ(got, nullptr) << code << " gave " << (got ? *got : "");
      } else {
        ASSERT_NE(got, nullptr) << code;
        EXPECT_EQ(*got, text) << code;
      }
    }
    // Numbered names never convert as glyph names, so a Type 1 font keeps the base entries
    // under them (where the rule does not apply, the Type 3 table is that same table).
    std::vector<DiffEntry> diffs = *parse_encoding_differences(arr(c.diffs));
    EXPECT_EQ(*t1, EncodingDB::get_encoding(c.base != nullptr ? c.base : "StandardEncoding",
                                            diffs));
    // Each numbered case has at least one code whose text the rule changes, such as 192, which
    // StandardEncoding lacks. Unequal tables therefore show that the rule was applied, and equal
    // ones that it was not.
    EXPECT_EQ(*t3 == *t1, !c.numbered);
  }
}

TEST(FontEncodingCacheTest, Type3AndOtherFontsGetTheirOwnTables) {
  FontEncodingCache cache;
  // a192 at code 192 meets the rule for numbered names, so the two kinds must give different
  // tables for this one object.
  const PDFObject enc = dict_obj({{"Differences", arr({num(192), name("a192")})}});
  const auto type1 = cache.get_or_build(SourceKey::object(12), enc, EncodingFontKind::Simple);
  const auto type3 = cache.get_or_build(SourceKey::object(12), enc, EncodingFontKind::Type3);
  ASSERT_TRUE(type1 && type3);
  // As a glyph name a192 means nothing, and StandardEncoding has no entry at 192 to fall back on.
  EXPECT_EQ(type1->get(192), nullptr);
  EXPECT_EQ(*type3->get(192), "\u00C0");
  // Compares pointers: each kind gets back the table stored for it, so building one did not
  // replace the other.
  EXPECT_EQ(cache.get_or_build(SourceKey::object(12), enc, EncodingFontKind::Simple), type1);
  EXPECT_EQ(cache.get_or_build(SourceKey::object(12), enc, EncodingFontKind::Type3), type3);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(FontEncodingCacheTest, SharesOneTablePerObject) {
  FontEncodingCache cache;
  const PDFObject enc = dict_obj({{"Differences", arr({num(65), name("Euro")})}});
  // One slot per thread. The vector keeps its size and no two threads write the same element, so
  // the writes need no lock.
  std::vector<std::shared_ptr<const EncodingTable>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&, i] { got[i] = cache.get_or_build(SourceKey::object(12), enc); });
  }
  // The results may be read only after each thread has finished.
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    // Compares contents, not pointers, so it holds even if threads that ran at the same time were
    // handed separate tables.
    EXPECT_EQ(*g, *got[0]);
    EXPECT_EQ(*g->get(65), "\u20AC");
  }
  // Later requests share the stored table, whatever object they pass.
  const auto again = cache.get_or_build(SourceKey::object(12), name("WinAnsiEncoding"));
  // The place and kind alone decide. The WinAnsiEncoding name passed above did not replace the
  // table stored from the Differences object.
  EXPECT_EQ(again, cache.get_or_build(SourceKey::object(12), enc));
  EXPECT_EQ(cache.size(), 1u);
  // Nothing buildable: the answer is remembered, and the value is not read again.
  const std::uint64_t made = made_count(MadeKind::Encoding);
  EXPECT_EQ(cache.get_or_build(SourceKey::object(13), num(1)), nullptr);
  EXPECT_EQ(cache.get_or_build(SourceKey::object(13), num(1)), nullptr);
  // Two requests raise the counter once, so the failed attempt was counted and the second request
  // was answered from the cache.
  EXPECT_EQ(made_count(MadeKind::Encoding), made + 1);
  // The null answer takes up an entry of its own beside the table of object 12.
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quarnel
