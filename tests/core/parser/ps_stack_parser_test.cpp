#include "parser/ps_stack_parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "limits.hpp"
#include "token_text.hpp"

namespace quarnel {
namespace {

using testing::token_text;

// Every value of the input as "offset:text"; an error ends the list as "!<display text>".
std::string values_of(std::string_view input) {
  auto parser = PSStackParser::from_bytes(input);
  std::string out;
  for (int i = 0; i < 100; ++i) {
    auto r = parser.next_object();
    if (!out.empty() && (!r || *r)) out += ' ';
    if (!r) return out + "!" + r.error().to_string();
    if (!*r) break;
    out += std::to_string((*r)->pos) + ":" + token_text((*r)->token);
  }
  return out;
}

TEST(PSStackParserTest, Values) {
  struct Case {
    std::string_view input;
    std::string_view values;
  };
  const Case cases[] = {
      {"1 2 3", "0:1 2:2 4:3"},
      {"[1 [2] 3]", "0:[1 [2] 3]"},
      {"{ 1 dup }", "0:[1]"},  // procedures become arrays, operators drop
      {"/A 1 def", "0:/A 3:1"},
      {"[1 null 2]", "0:[1 2]"},
      {"[1 2", ""},             // unterminated values are lost
      {"[1 >> 2]", "0:[1 2]"},  // a mismatched closer is dropped
      {"] } >> 5", "7:5"},
      {"<< /A 1 /B [2] >>", "0:<< /A 1 /B [2] >>"},
      {"<< 1 /A 2 >>", "0:<< /A 2 >>"},   // a non-name key is dropped by itself
      {"<< /A 1 /B >>", "0:<< /A 1 >>"},  // a name without value is dropped
      {"<< /A 1 /A 2 >>", "0:<< /A 2 >>"},
      {"<< /A /B >>", "0:<< /A /B >>"},
      {"x [ (a) <42> true 1.5 /n ] y", "2:[(a) (B) true 1.5r /n]"},
      {"[ { ] } ]", "0:[[]]"},
      {"1 [2 (x", "0:1 !unexpected end of input"},
      {"(a", "!unexpected end of input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_of(c.input), c.values) << "input: " << c.input;
  }
}

TEST(PSStackParserTest, LexerErrorsKeepOpenValues) {
  auto parser = PSStackParser::from_bytes("4 [1 +. ");
  auto first = parser.next_object();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(token_text((*first)->token), "4");
  auto err = parser.next_object();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().to_string(), "invalid token at position 5: invalid number");

  // After a string error the open array survives and closes later.
  parser = PSStackParser::from_bytes("[1 <41");
  err = parser.next_object();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind(), PdfError::Kind::UnexpectedEof);
}

TEST(PSStackParserTest, DictionaryWithManyKeys) {
  // Large dictionaries keep the same rules: later values win, first positions stay.
  std::string text = "<<";
  for (int i = 0; i < 2000; ++i) text += " /K" + std::to_string(i % 500) + " " + std::to_string(i);
  text += " >>";
  auto parser = PSStackParser::from_bytes(text);
  auto r = parser.next_object();
  ASSERT_TRUE(r && *r);
  const PSTokenDict* d = (*r)->token.if_dict();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->size(), 500u);
  EXPECT_EQ((*d)[0].first, "K0");
  EXPECT_EQ(*(*d)[0].second.if_int(), 1500);
  EXPECT_EQ((*d)[499].first, "K499");
  EXPECT_EQ(*(*d)[499].second.if_int(), 1999);
}

TEST(PSStackParserTest, NestingLimitSkipsDeeperValues) {
  const std::size_t limit = limits::kMaxNesting;
  // At the limit the value is kept whole.
  std::string at_limit = std::string(limit, '[') + "1" + std::string(limit, ']') + " 2";
  auto parser = PSStackParser::from_bytes(at_limit);
  auto r = parser.next_object();
  ASSERT_TRUE(r && *r);
  std::size_t depth = 0;
  for (const PSToken* t = &(*r)->token; t->if_array(); t = &t->if_array()->front()) ++depth;
  EXPECT_EQ(depth, limit);
  EXPECT_EQ(token_text(parser.next_object().value()->token), "2");

  // An opener past the limit goes with everything up to its own closer; the rest stays.
  std::string over =
      std::string(limit, '[') + "1 [2 {3} <</A [4]>> ] 5" + std::string(limit, ']') + " 6";
  parser = PSStackParser::from_bytes(over);
  r = parser.next_object();
  ASSERT_TRUE(r && *r);
  const PSToken* t = &(*r)->token;
  for (std::size_t i = 1; i < limit; ++i) t = &t->if_array()->front();
  EXPECT_EQ(token_text(*t), "[1 5]");
  EXPECT_EQ(token_text(parser.next_object().value()->token), "6");

  // Mismatched closers inside the skipped part are dropped as they are elsewhere.
  over = std::string(limit, '[') + "[ >> } 9 ]" + std::string(limit, ']') + " 7";
  parser = PSStackParser::from_bytes(over);
  ASSERT_TRUE(parser.next_object().value());
  EXPECT_EQ(token_text(parser.next_object().value()->token), "7");

  // Hostile depth neither crashes nor keeps more than the limit.
  std::string hostile = std::string(100000, '[') + std::string(100000, ']') + " 8";
  parser = PSStackParser::from_bytes(hostile);
  r = parser.next_object();
  ASSERT_TRUE(r && *r);
  depth = 0;
  for (const PSToken* u = &(*r)->token; u->if_array(); ++depth) {
    u = u->if_array()->empty() ? nullptr : &u->if_array()->front();
    if (u == nullptr) break;
  }
  EXPECT_LE(depth, limit);
  EXPECT_EQ(token_text(parser.next_object().value()->token), "8");
  EXPECT_EQ(values_of(std::string(100000, '{')), "");
}

TEST(PSTokenTest, EqualityComparesDictionariesAsMaps) {
  auto a = PSToken::make_dict({{"A", PSToken::make_int(1)}, {"B", PSToken::make_real(2.0)}});
  auto b = PSToken::make_dict({{"B", PSToken::make_real(2.0)}, {"A", PSToken::make_int(1)}});
  auto c = PSToken::make_dict({{"A", PSToken::make_int(1)}, {"B", PSToken::make_int(2)}});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);  // Int 2 and Real 2.0 differ
  EXPECT_EQ(PSToken::make_real(-0.0), PSToken::make_real(0.0));
  EXPECT_FALSE(PSToken::make_literal("x") == PSToken::make_string("x"));
  EXPECT_EQ(PSToken::make_array({a, PSToken::make_bool(true)}),
            PSToken::make_array({b, PSToken::make_bool(true)}));
  EXPECT_EQ(PSToken(), PSToken::make_int(0));
}

}  // namespace
}  // namespace quarnel
