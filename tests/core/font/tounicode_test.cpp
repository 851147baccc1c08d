/*
 * Tests the map from character ids to text, first by filling it directly and then by parsing
 * ToUnicode CMap text into it. The map keeps single entries apart from stored ranges, and a lookup
 * prefers a single entry to a range that covers the same id. A lookup without a match gives an
 * empty optional, which is not the same as an empty string: that means the id is covered but its
 * bytes decode to nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/tounicode_parser.hpp"
#include "font/unicode_map.hpp"
#include "font_test_util.hpp"
#include "limits.hpp"

namespace quarnel {
namespace {

using quarnel::test::bytes_of;

UnicodeMap parse(std::string_view text) {
  return parse_tounicode_cmap(bytes_of(text));
}

TEST(UnicodeMapTest, NoBreakSpaceNeverReplacesSpace) {
  UnicodeMap m;
  m.add_cid2unichr(3, " ");
  // This call must leave the entry alone. The rule works one way only: other text, such as the x
  // below, does replace a space, and a no-break space may fill an id that has no entry yet.
  m.add_cid2unichr(3, "\u00A0");
  EXPECT_EQ(m.get_unichr(3), " ");
  m.add_cid2unichr(3, "x");
  EXPECT_EQ(m.get_unichr(3), "x");
  m.add_cid2unichr(4, "\u00A0");
  EXPECT_EQ(m.get_unichr(4), "\u00A0");
  // UTF-16 entries always replace.
  m.add_cid2unichr(5, " ");
  const std::uint8_t nbsp[] = {0x00, 0xA0};
  // The bytes are big-endian UTF-16, so 00 A0 is the single unit U+00A0.
  m.add_cid2unichr_bytes(5, nbsp);
  EXPECT_EQ(m.get_unichr(5), "\u00A0");
}

TEST(UnicodeMapTest, RangesIncrementTheirLastFourBytes) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> dst;
    std::uint32_t cid;  // range starts at 0x10 and ends at 0x20
    std::optional<std::string> expect;
  };
  // The distance from the range start is added to the last four bytes as one big-endian number.
  // For id 0x11, D835 DC00 becomes D835 DC01, which is U+1D401. For id 0x12, the tail 0041 0041 of
  // the six bytes becomes 0041 0043, giving fAC. A single FF plus 1 stays one byte, 00, and half a
  // unit decodes to nothing.
  const Case cases[] = {
      {"start itself", {0x00, 0x41}, 0x10, "A"},
      {"next id", {0x00, 0x41}, 0x11, "B"},
      {"surrogate pair counts in its low unit", {0xD8, 0x35, 0xDC, 0x00}, 0x11, "\U0001D401"},
      {"six bytes: only the last four count", {0x00, 0x66, 0x00, 0x41, 0x00, 0x41}, 0x12, "fAC"},
      {"carry out of one byte is lost", {0xFF}, 0x11, ""},  // odd byte ignored
      {"empty destination", {}, 0x15, ""},
      {"outside the range", {0x00, 0x41}, 0x21, std::nullopt},
      {"lone surrogate dropped", {0xD8, 0x00, 0x00, 0x41}, 0x10, "A"},
  };
  std::vector<std::uint8_t> long_dst;
  // Twenty units of the letter A make 40 bytes; the increment reaches only the last unit, so 19
  // letters stay as they are.
  for (int i = 0; i < 20; ++i) long_dst.insert(long_dst.end(), {0x00, 0x41});
  {
    UnicodeMap m;
    m.add_bf_range(0x10, 0x20, long_dst);  // longer than the on-stack copy
    EXPECT_EQ(m.get_unichr(0x11), std::string(19, 'A') + "B");
    EXPECT_EQ(m.get_unichr(0x11), std::string(19, 'A') + "B");  // the range itself is unchanged
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh map, because the first range added wins and would hide the later
    // ones.
    UnicodeMap m;
    m.add_bf_range(0x10, 0x20, c.dst);
    EXPECT_EQ(m.get_unichr(c.cid), c.expect);
  }
  UnicodeMap m;
  m.add_bf_range(0x10, 0x20, {0x00, 0x41});
  m.add_bf_range(0x10, 0x20, {0x00, 0x61});
  m.add_cid2unichr(0x12, "z");
  EXPECT_EQ(m.get_unichr(0x11), "B");  // first range wins
  EXPECT_EQ(m.get_unichr(0x12), "z");  // explicit entry wins
}

TEST(UnicodeMapTest, IdentityAndJis) {
  IdentityUnicodeMap id;
  EXPECT_EQ(id.get_unichr(0x41), "A");
  // Surrogates and values above U+10FFFF are not characters, so the identity map gives no text for
  // them.
  EXPECT_EQ(id.get_unichr(0xD800), std::nullopt);
  EXPECT_EQ(id.get_unichr(0x110000), std::nullopt);
  const UnicodeMap jis = create_jis_unicode_map();
  // The three counts match runs that start at low byte 0x21 and end at 0x2473, 0x2576 and 0x3027:
  // 0x73 - 0x20 is 83, 0x76 - 0x20 is 86 and 0x27 - 0x20 is 7. The lookups below test these ends,
  // and 0x3028 is the first code past the last run.
  EXPECT_EQ(jis.cid2unichr.size(), 83u + 86u + 7u);
  EXPECT_EQ(jis.get_unichr(0x2422), "\u3042");  // あ
  EXPECT_EQ(jis.get_unichr(0x2473), "\u3093");
  EXPECT_EQ(jis.get_unichr(0x2576), "\u30F6");
  EXPECT_EQ(jis.get_unichr(0x3027), "\u6328");
  EXPECT_EQ(jis.get_unichr(0x3028), std::nullopt);
}

TEST(ToUnicodeParserTest, HexHelpers) {
  // A sequence runs from an opening bracket to the next closing one. The doubled form therefore
  // keeps both opening brackets but one closing bracket, and the unclosed tail is dropped.
  EXPECT_EQ(extract_hex_sequences("<01> x <0041><<02>> <open"),
            (std::vector<std::string_view>{"<01>", "<0041>", "<<02>"}));
  EXPECT_EQ(parse_hex_value("<<00FF>>"), 0xFFu);
  EXPECT_EQ(parse_hex_value("<+1A>"), 0x1Au);
  EXPECT_EQ(parse_hex_value("<>"), std::nullopt);
  EXPECT_EQ(parse_hex_value("<1G>"), std::nullopt);
  // Nine digits make 2 to the power 32, one more than the 32-bit result can hold.
  EXPECT_EQ(parse_hex_value("<100000000>"), std::nullopt);
  // No digits at all is a valid empty byte string here, while the same text read as a number is
  // refused above.
  EXPECT_EQ(parse_hex_bytes("<>"), std::vector<std::uint8_t>{});
  EXPECT_EQ(parse_hex_bytes("<0041>"), (std::vector<std::uint8_t>{0x00, 0x41}));
  EXPECT_EQ(parse_hex_bytes("<041>"), std::nullopt);
  EXPECT_EQ(parse_hex_bytes("<00 41>"), std::nullopt);
}

TEST(ToUnicodeParserTest, Blocks) {
  struct Case {
    const char* what;
    const char* text;
    // Only the ids listed are checked; an empty optional states that the id must have no mapping.
    std::vector<std::pair<std::uint32_t, std::optional<std::string>>> expect;
  };
  // In the open block case, the bfrange line is read as pairs, so 02 gives C and 03 is left
  // without a partner; the end word on its own line then closes the block, and 04 comes too late.
  // Numbers after cid codes are decimal code points: 48 is the digit 0, and 160 is the no-break
  // space that may not replace the space at id 3. In the stored range, id 0x41 is 0x21 past the
  // start, and 0x20 + 0x21 gives A.
  const Case cases[] = {
      {"bfchar pairs, several per line",
       "1 beginbfchar\n<01> <0041> <02> <0042>\n<03> <D835DC00>\nendbfchar\n",
       {{1, "A"}, {2, "B"}, {3, "\U0001D400"}}},
      {"odd last sequence of a bfchar line ignored",
       "beginbfchar\n<01> <0041> <02>\nendbfchar",
       {{1, "A"}, {2, std::nullopt}}},
      {"end word must stand alone: block stays open and later lines read as pairs",
       "beginbfchar\n<01> <0041> endbfchar\nbeginbfrange\n<02> <0043> <03>\nendbfchar\n<04> <0044>",
       {{1, "A"}, {2, "C"}, {3, std::nullopt}, {4, std::nullopt}}},
      {"whole CMap on one line: the entries between begin and end words count",
       "/CIDInit begincmap 1 beginbfchar <01> <0041> endbfchar 1 beginbfrange <05> <06> <0061> "
       "endbfrange endcmap",
       {{1, "A"}, {5, "a"}, {6, "b"}}},
      {"entries on the begin word's line, more on lines of their own",
       "2 beginbfchar <0048> <0048>\n<0049> <0049>\nendbfchar\n"
       "2 beginbfrange <0050> <0051> <0070>\n<0060> <0060> [<0078>]\nendbfrange\n"
       "1 begincidrange <0030> <0031> 48\nendcidrange\n1 begincidchar <0040> 64\nendcidchar",
       {{0x48, "H"}, {0x49, "I"}, {0x50, "p"}, {0x51, "q"}, {0x60, "x"}, {0x30, "0"},
        {0x31, "1"}, {0x40, "@"}}},
      {"begin only as a word of its own",
       "xbeginbfchar <01> <0041>\nendbfchar",
       {{1, std::nullopt}}},
      {"bfrange array, fourth destination skipped",
       "beginbfrange\n<0010> <0012> [<0041> <0042> <0043> <0044>]\nendbfrange",
       {{0x10, "A"}, {0x11, "B"}, {0x12, "C"}, {0x13, std::nullopt}}},
      {"bfrange stored as a range",
       "2 beginbfrange\n<0020> <007E> <0020>\nendbfrange\n",
       {{0x41, "A"}, {0x7E, "~"}, {0x7F, std::nullopt}}},
      {"bfrange lines are dropped when the block never closes",
       "beginbfrange\n<0020> <007E> <0020>\n",
       {{0x41, std::nullopt}}},
      {"a second begin drops the lines gathered so far",
       "beginbfrange\n<0020> <007E> <0020>\nbeginbfrange\n<0030> <0031> <0061>\nendbfrange",
       {{0x20, std::nullopt}, {0x30, "a"}, {0x31, "b"}}},
      {"invalid destination with a space skipped",
       "beginbfchar\n<01> <00 41>\nendbfchar",
       {{1, std::nullopt}}},
      {"cidchar", "begincidchar\n<0041> 66\nendcidchar", {{0x41, "B"}}},
      {"cidrange",
       "begincidrange\n<0030> <0032> 48\nendcidrange",
       {{0x30, "0"}, {0x31, "1"}, {0x32, "2"}, {0x33, std::nullopt}}},
      {"cidchar surrogate code point left out",
       "begincidchar\n<01> 55296\nendcidchar",
       {{1, std::nullopt}}},
      {"later scans overwrite, but never a space by a no-break space",
       "beginbfchar\n<03> <0020>\n<04> <0020>\nendbfchar\nbegincidchar\n<03> 160\n<04> "
       "120\nendcidchar",
       {{3, " "}, {4, "x"}}},
      {"CR, CRLF and white space around lines",
       "  beginbfchar \r\n\t<01> <0041>  \r<02> <0042>\n  endbfchar  ",
       {{1, "A"}, {2, "B"}}},
      {"invalid UTF-8 elsewhere on the line does not stop it",
       "beginbfchar\n<01> <0041> \xFF\xFE\nendbfchar",
       {{1, "A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UnicodeMap m = parse(c.text);
    for (const auto& [cid, text] : c.expect) EXPECT_EQ(m.get_unichr(cid), text) << cid;
  }
}

TEST(ToUnicodeParserTest, HostileRanges) {
  // A full 32-bit cidrange would store four billion entries; only the first codes of the line
  // are kept.
  const UnicodeMap huge = parse("begincidrange\n<00000000> <FFFFFFFF> 32\nendcidrange");
  // 65,536 codes, less the 2,048 that land on surrogates.
  EXPECT_EQ(huge.cid2unichr.size(), limits::kMaxCodesPerRange - 2048);
  EXPECT_EQ(huge.get_unichr(0), " ");
  // Id 0 maps to 32, so id 65,535 maps to 65,567, which is U+1001F. The kept codes thus run across
  // the whole surrogate block, which accounts for the 2,048 missing entries.
  EXPECT_EQ(huge.get_unichr(limits::kMaxCodesPerRange - 1), "\U0001001F");
  EXPECT_EQ(huge.get_unichr(limits::kMaxCodesPerRange), std::nullopt);
  // A reversed range would wrap around; it is skipped.
  const UnicodeMap reversed =
      parse("begincidrange\n<0010> <0001> 65\n<0020> <0021> 97\nendcidrange");
  // Two entries show that skipping the reversed line does not end the block: the next line still
  // maps 0x20 to a and 0x21 to b.
  EXPECT_EQ(reversed.cid2unichr.size(), 2u);
  EXPECT_EQ(reversed.get_unichr(0x21), "b");
  // Code points past U+10FFFF end the line.
  const UnicodeMap past = parse("begincidrange\n<0000> <FFFF> 1114110\nendcidrange");
  // 1114110 is U+10FFFE, so ids 0 and 1 get the last two code points and id 2 would pass the end.
  EXPECT_EQ(past.cid2unichr.size(), 2u);
  // A bfrange over the whole id space is stored as one range, not expanded.
  const UnicodeMap bf = parse("beginbfrange\n<00000000> <FFFFFFFF> <0041>\nendbfrange");
  EXPECT_EQ(bf.ranges.size(), 1u);
  // The text is worked out at lookup from the stored start: id 1 adds 1 to 0041.
  EXPECT_EQ(bf.get_unichr(1), "B");
}

TEST(ToUnicodeParserTest, UnreadableDataGivesEmptyMap) {
  // The parser returns a plain map with no error value, so a caller can tell that nothing was read
  // only by finding the map empty.
  EXPECT_TRUE(parse("").is_empty());
  EXPECT_TRUE(parse("\x00\x01\x02 garbage <<>> [").is_empty());
}

}  // namespace
}  // namespace quarnel
