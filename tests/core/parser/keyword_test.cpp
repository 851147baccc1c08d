/*
 * Checks the mapping between fixed keywords, their tag numbers and their written forms, and what
 * Keyword keeps of a word outside that set. One test takes each tag to its bytes and back, one
 * pins chosen numbers to names and spellings, and one feeds in near misses. The tests share no
 * state, so their order does not matter.
 */
#include "parser/keyword.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarnel {
namespace {

TEST(KeywordTest, EveryFixedWordRoundTrips) {
  std::set<std::string_view> forms;
  std::set<std::string_view> names;
  // The cast from index to tag relies on the fixed tags running from 0 without gaps.
  for (std::size_t i = 0; i < kFixedKeywordCount; ++i) {
    auto tag = static_cast<KeywordTag>(i);
    std::string_view form = keyword_written_form(tag);
    // An empty form is what Unknown gives, so the test stops here instead of looking up a word
    // that does not exist.
    ASSERT_FALSE(form.empty()) << i;
    EXPECT_EQ(keyword_tag_from_bytes(form), tag) << form;
    Keyword k = Keyword::from_bytes(form);
    EXPECT_EQ(k.tag_number(), i);
    EXPECT_FALSE(k.is_unknown());
    EXPECT_EQ(k.as_bytes(), form);
    EXPECT_EQ(k, Keyword(tag));
    forms.insert(form);
    names.insert(keyword_variant_name(tag));
  }
  // Distinct written forms and variant names: a duplicate would shadow a word.
  EXPECT_EQ(forms.size(), kFixedKeywordCount);
  EXPECT_EQ(names.size(), kFixedKeywordCount);
}

TEST(KeywordTest, TagsNamesAndFormsAtTheGroupBoundaries) {
  struct Case {
    int tag;
    std::string_view variant;
    std::string_view form;
  };
  // The tag is a stable number and the variant name appears in error texts.
  const Case cases[] = {
      {0, "ArrayStart", "["},
      {3, "DictEnd", ">>"},
      {6, "True", "true"},
      {10, "EndObj", "endobj"},
      {11, "R", "R"},
      {16, "StartXref", "startxref"},
      {17, "Q", "Q"},
      {18, "Qq", "q"},
      {39, "FStar", "f*"},
      {45, "WClip", "W"},
      {59, "TStar", "T*"},
      {62, "Quote", "'"},
      {63, "DoubleQuote", "\""},
      {85, "Sh", "sh"},
      {89, "EX", "EX"},
      {90, "BeginCMap", "begincmap"},
      {93, "BeginCodeSpaceRange", "begincodespacerange"},
      {106, "EndNotDefRange", "endnotdefrange"},
      {107, "Begin", "begin"},
      {133, "PsString", "string"},
      {145, "FontDirectory", "FontDirectory"},
      {159, "SetGlobal", "setglobal"},
  };
  // A word inserted between tags 63 and 85 would push "sh" to 86: the rows up to 63 still pass and
  // the row for 85 fails.
  for (const auto& c : cases) {
    auto tag = static_cast<KeywordTag>(c.tag);
    EXPECT_EQ(keyword_variant_name(tag), c.variant) << c.tag;
    EXPECT_EQ(keyword_written_form(tag), c.form) << c.tag;
  }
  EXPECT_EQ(static_cast<int>(KeywordTag::Unknown), 160);
  EXPECT_EQ(keyword_variant_name(KeywordTag::Unknown), "Unknown");
  EXPECT_EQ(keyword_written_form(KeywordTag::Unknown), "");
}

TEST(KeywordTest, OtherWordsAreUnknownWithTheirBytes) {
  // Case-sensitive, exact length, prefixes and extensions of fixed words are not matches.
  for (std::string_view w : std::initializer_list<std::string_view>{
           "True", "Null", "beginbf", "begincodespacerangex", "TJJ", "tj", "x", "ob", "objx",
           "\xff", std::string_view("q\0", 2)}) {
    // The explicit length 2 keeps the NUL in the last entry; without it the view would be "q",
    // which is tag 18.
    Keyword k = Keyword::from_bytes(w);
    EXPECT_TRUE(k.is_unknown()) << w;
    EXPECT_EQ(k.as_bytes(), w);
    EXPECT_EQ(keyword_tag_from_bytes(w), KeywordTag::Unknown);
  }
  Keyword empty = Keyword::from_bytes("");
  EXPECT_TRUE(empty.is_unknown());
  EXPECT_EQ(empty.as_bytes(), "");
  // Unknown words compare by their bytes.
  EXPECT_EQ(Keyword::from_bytes("foo"), Keyword::unknown("foo"));
  EXPECT_FALSE(Keyword::from_bytes("foo") == Keyword::unknown("bar"));
  // Equal bytes are not enough: from_bytes gives "q" its fixed tag, while unknown() does not.
  EXPECT_FALSE(Keyword::from_bytes("q") == Keyword::unknown("q"));
}

}  // namespace
}  // namespace quarnel
