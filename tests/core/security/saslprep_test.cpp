// SASLprep of revision-6 passwords: mapping, NFKC, and the prohibition and bidirectional rules.
#include "document/saslprep.hpp"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(SaslPrepTest, MapsAndNormalizes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"\u00AD", ""},                       // only B.1 characters: empty, not an error
      {"I\u00ADX", "IX"},                   // soft hyphen removed
      {"a\u00A0b", "a b"},                  // NO-BREAK SPACE
      {"a\u2028b", "a b"},                  // LINE SEPARATOR counts as a space here
      {"a\u200Bb", "ab"},                   // ZERO WIDTH SPACE is mapped to nothing, not a space
      {"\uFF21\uFF42", "Ab"},               // full-width Latin letters
      {"\uFB01x", "fix"},                   // ligature
      {"S\u00AASL\u00ADprep", "SaSLprep"},  // feminine ordinal, soft hyphen
      {"\u2168", "IX"},                     // Roman numeral nine
      {"user", "user"},
      {"\u05D0\u05D1", "\u05D0\u05D1"},  // right-to-left throughout
  };
  for (const auto& c : cases) {
    auto r = saslprep(c.in, true);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(SaslPrepTest, RefusesWithTheRightMessage) {
  constexpr const char* kBidi = "failed bidirectional check";
  constexpr const char* kProhibited = "failed prohibited character check";
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"\u05D0abc", kBidi},            // Hebrew first, Latin last
      {"\u05D0a\u05D1", kProhibited},  // Hebrew at both ends, Latin inside
      {"a\u05D0b", kProhibited},       // Latin with Hebrew inside
      {"\u05D0\u0627", nullptr},       // Hebrew and Arabic: both RandALCat, fine
      {"a\x07", kProhibited},          // ASCII control
      {"\u0085x", kProhibited},        // non-ASCII control
      {"\uE000", kProhibited},         // private use
      {"\uFFFD", kProhibited},         // replacement character
      {"\xFF\xFE", kProhibited},       // not UTF-8: read as U+FFFD
      {"a\u200Eb", kProhibited},       // LEFT-TO-RIGHT MARK (C.8)
      {"\U000E0001", kProhibited},     // LANGUAGE TAG (C.9)
      {"\u2FF0", kProhibited},         // ideographic description (C.7)
  };
  for (const auto& c : cases) {
    auto r = saslprep(c.in, true);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.in;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().kind(), PdfError::Kind::SaslPrepError);
    EXPECT_EQ(r.error().text(), c.message) << c.in;
  }
}

TEST(SaslPrepTest, UnassignedOnlyWhenAsked) {
  // U+0221 is unassigned in Unicode 3.2 although later versions assign it; the tables must be
  // the old ones.
  EXPECT_TRUE(in_table_a1(0x0221));
  EXPECT_FALSE(in_table_a1(0x0041));
  EXPECT_FALSE(saslprep("x\u0221", true).has_value());
  EXPECT_EQ(saslprep("x\u0221", false).value(), "x\u0221");
  // U+08A0 (Arabic, Unicode 6.1) is not RandALCat in 3.2, so an Arabic string around it fails
  // only through the A.1 rule or not at all, never as a bidirectional failure.
  EXPECT_TRUE(in_table_a1(0x08A0));
  EXPECT_FALSE(in_table_d1(0x08A0));
}

TEST(SaslPrepTest, TableMembership) {
  EXPECT_TRUE(in_table_c12(0x3000));
  EXPECT_FALSE(in_table_c12(0x200B));
  EXPECT_TRUE(in_table_b1(0x200B));
  EXPECT_TRUE(in_table_d1(0x05D0));
  EXPECT_TRUE(in_table_d2(0x0041));
  EXPECT_TRUE(is_prohibited(0x0041, false, true, false));  // Latin in a right-to-left string
  EXPECT_FALSE(is_prohibited(0x0041, true, false, true));
  EXPECT_TRUE(is_prohibited(0x10FFFF, false, false, false));  // non-character
}

}  // namespace
}  // namespace quarnel
