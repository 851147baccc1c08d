#include "layout/bidi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel {
namespace {

#define ALEF "\xD7\x90"
#define BET "\xD7\x91"
#define GIMEL "\xD7\x92"

TEST(BidiTest, ReorderPerLine) {
  struct Case {
    const char* in;
    const char* want;
    const char* what;
  };
  const Case cases[] = {
      {"", "", "empty"},
      {"abc\n", "abc\n", "plain line keeps its line feed"},
      {"\n\n", "\n\n", "empty lines"},
      {ALEF BET GIMEL, GIMEL BET ALEF, "right-to-left letters reversed"},
      {"abc " ALEF BET, "abc " BET ALEF, "left-to-right paragraph"},
      {ALEF BET " abc", "abc " BET ALEF, "right-to-left paragraph"},
      {ALEF BET "\nabc " ALEF BET, BET ALEF "\nabc " BET ALEF,
       "a right-to-left first line leaves the second line's direction alone"},
      {"(" ALEF ")", ")" ALEF "(", "brackets reversed but not mirrored"},
      // The separator ends the right-to-left paragraph at its level, so it moves to the front;
      // the next paragraph finds its own direction.
      {ALEF "\r"
            "abc",
       "\r" ALEF "abc", "a carriage return separates paragraphs, not lines"},
  };
  for (const Case& c : cases) EXPECT_EQ(reorder_text_per_line(c.in), c.want) << c.what;
}

TEST(BidiTest, ReorderKeepsEveryCharacter) {
  // Explicit embedding controls and marks are kept; the result is a rearrangement.
  const std::string in = "a\xE2\x80\xAB" ALEF
                         "b\xE2\x80\xAC"
                         "c\xE2\x80\x8F" GIMEL "1 2";
  std::string out = reorder_text_per_line(in);
  // The characters of a UTF-8 text, sorted.
  auto decode = [](const std::string& s) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      r.push_back(s.substr(i, n));
      i += n;
    }
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(decode(in), decode(out));
  EXPECT_NE(in, out);
}

TEST(BidiTest, PresentationFormsNormalised) {
  // U+FB01 alone is kept; Arabic presentation forms are folded, and bring the ligature along.
  EXPECT_EQ(normalize_presentation_forms_for_output("\xEF\xAC\x81"), "\xEF\xAC\x81");
  // U+FEDF U+FEE0 (lam initial, lam medial) become U+0644 U+0644.
  EXPECT_EQ(normalize_presentation_forms_for_output("\xEF\xBB\x9F\xEF\xBB\xA0"),
            "\xD9\x84\xD9\x84");
  EXPECT_EQ(normalize_presentation_forms_for_output("\xEF\xAC\x81\xEF\xBB\x9F"), "fi\xD9\x84");
  // U+FEFF lies in Forms-B: the whole text is normalised (the full-width A becomes A).
  EXPECT_EQ(normalize_presentation_forms_for_output("\xEF\xBB\xBF\xEF\xBC\xA1"),
            "\xEF\xBB\xBF"
            "A");
  // U+FDFA expands to 18 letters.
  EXPECT_EQ(normalize_presentation_forms_for_output("\xEF\xB7\xBA").size(), 33u);
}

TEST(BidiTest, OutputTextOfLine) {
  std::vector<TextLineElement> elems;
  auto chr = [](const char* t) {
    LTChar c;
    c.text = t;
    return TextLineElement(Owned<LTChar>(c));
  };
  elems.push_back(chr("A"));
  elems.push_back(LTAnno{" "});
  elems.push_back(chr("B"));
  elems.push_back(LTAnno{"\n"});
  EXPECT_EQ(collect_reordered_text(elems), "A B\n");
  // Reorder and fold together: Arabic presentation forms in logical order.
  EXPECT_EQ(reorder_text_for_output("\xEF\xBB\x9F\xEF\xBB\xA0\n"), "\xD9\x84\xD9\x84\n");
  // Invalid UTF-8 is kept as a replacement character, nothing is dropped silently.
  EXPECT_EQ(reorder_text_per_line("\xFF" ALEF), ALEF "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quarnel
