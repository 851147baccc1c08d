#include "parser/pdf_parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "limits.hpp"
#include "token_text.hpp"

namespace quarnel {
namespace {

using testing::object_text;

// Every object of the input in text form, space-separated; an error ends the list as
// "!<display text>".
std::string parse_all(std::string_view input) {
  auto parser = PDFParser::from_bytes(input);
  std::string out;
  for (int i = 0; i < 50; ++i) {
    auto r = parser.parse_object();
    if (!out.empty()) out += ' ';
    if (!r) {
      if (r.error().kind() == PdfError::Kind::UnexpectedEof && !out.empty()) out.pop_back();
      if (r.error().kind() == PdfError::Kind::UnexpectedEof && i > 0) break;
      return out + "!" + r.error().to_string();
    }
    out += object_text(*r);
  }
  return out;
}

TEST(PDFParserTest, Objects) {
  struct Case {
    std::string_view input;
    std::string_view objects;
  };
  const Case cases[] = {
      {"1 0 R", "1 0 R"},
      {"[1 2 R 3]", "[1 2 R 3]"},
      {"[1 2]", "[1 2]"},
      {"1 2", "1 2"},
      {"1 2 3 R", "1 2 3 R"},  // the lookahead hands back what it read
      {"1 2 /A", "1 2 /A"},
      {"1 R", "1 !invalid token at position 3: unexpected keyword: R"},
      {"-1 0 R", "4294967295 0 R"},  // low 32 bits, not refused
      {"4294967298 -2 R", "2 4294967294 R"},
      {"<< /A 1 /A 2 >>", "<< /A 2 >>"},  // a repeated key keeps the later value
      {"<< /A >>", "!invalid token at position 8: unexpected keyword: DictEnd"},
      {"<< 1 2 >>", "!invalid token at position 4: expected name as dict key"},
      {"[1 2", "!unexpected end of input"},
      {"<< /A 1", "!unexpected end of input"},
      {"", "!unexpected end of input"},
      {"foo", "/foo"},  // stray words become names
      {"> )", "/> /)"},
      {"\xe9t\xe9", "/\\xC3\\xA9t\\xC3\\xA9"},
      {"null true false", "null true false"},
      {"endobj", "!invalid token at position 6: unexpected keyword: EndObj"},
      {"]", "!invalid token at position 1: unexpected keyword: ArrayEnd"},
      {"1.5 (s) <41> /N#20x", "1.5r (s) (A) /N x"},
      {"<< /Kids [3 0 R 4 0 R] /Count 2 /Parent 1 0 R >>",
       "<< /Count 2 /Kids [3 0 R 4 0 R] /Parent 1 0 R >>"},
      {"<< /D << /E [<< >>] >> >>", "<< /D << /E [<< >>] >> >>"},
      {"[1 0 obj]", "!invalid token at position 8: unexpected keyword: Obj"},
      {"[ (a", "!unexpected end of input"},
      {"+. 1", "!invalid token at position 0: invalid number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_all(c.input), c.objects) << "input: " << c.input;
  }
}

TEST(PDFParserTest, IntegerRunsInArrays) {
  // Integers in an array are read in runs; a run ends the way a lone integer's look-ahead does.
  struct Case {
    std::string_view input;
    std::string_view objects;
  };
  const Case cases[] = {
      {"[1 2 3 4 5]", "[1 2 3 4 5]"},
      {"[1 2 3 0 R 5 6]", "[1 2 3 0 R 5 6]"},
      {"[1 0 R 2 0 R]", "[1 0 R 2 0 R]"},
      {"[1 2 R]", "[1 2 R]"},
      {"[1 2 3 R 4]", "[1 2 3 R 4]"},
      {"[1 2 /A 3 4.5 5 6 R]", "[1 2 /A 3 4.5r 5 6 R]"},
      {"[1 2 [3 4] 5 [6]]", "[1 2 [3 4] 5 [6]]"},
      {"[0 [500 600] 3 5 700]", "[0 [500 600] 3 5 700]"},
      {"[1 2 3 4 R]", "[1 2 3 4 R]"},
      {"[1 R]", "!invalid token at position 4: unexpected keyword: R"},
      // A lexer error met while looking ahead is met again by the value after the integer.
      {"[7 +. 9]", "!invalid token at position 3: invalid number"},
      {"[7 8 +. 9]", "!invalid token at position 5: invalid number"},
      {"[7 8 9 +. 1 0 R]", "!invalid token at position 7: invalid number"},
      {"[1", "!unexpected end of input"},
      {"[1 2 3", "!unexpected end of input"},
      {"[7 8 (open", "!unexpected end of input"},
      {"[1 2] 3 4 R", "[1 2] 3 4 R"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_all(c.input), c.objects) << "input: " << c.input;
  }
}

// An array of at least 64 numbers and nothing else is kept as numbers; each item reads back as
// the object the parser makes of it token by token. Anything else in the array (a reference, a
// name, an integer past what a double holds, a number read by decimal conversion or failing, the
// end of input) leaves it an array of objects, read as before.
TEST(PDFParserTest, LongArraysOfNumbersAreKeptAsNumbers) {
  // Every form the number rule reads, each with the object it reads as.
  const std::pair<std::string_view, std::string_view> forms[] = {
      {"1", "1"},       {"-2", "-2"},         {"+3", "3"},         {"4.5", "4.5r"},
      {"-.5", "-0.5r"}, {".25", "0.25r"},     {"007", "7"},        {"-0", "0"},
      {"-0.0", "-0r"},  {"1.2.3", "1.2r 0.3r"}, {"%c\n5", "5"},   {"6%c\r", "6"},
      {std::string_view("\0 7", 3), "7"}, {"9007199254740992", "9007199254740992"},
      {"-9007199254740992", "-9007199254740992"}, {"123456789012345", "123456789012345"},
      {"1234567890123456", "1234567890123456"}, {"0.000000000000000001", "1e-18r"},
  };
  std::string text, objects;
  std::size_t items = 0;
  for (std::size_t i = 0; items < 70; ++i) {
    const auto& [form, object] = forms[i % std::size(forms)];
    text += std::string(form) + (i % 5 == 0 ? "\n" : " ");
    objects += std::string(object) + " ";
    items += object.find(' ') != std::string_view::npos ? 2 : 1;
  }
  objects.pop_back();
  std::string short_text, short_objects;
  for (int i = 0; i < 63; ++i) {
    short_text += std::to_string(i) + " ";
    short_objects += (i ? " " : "") + std::to_string(i);
  }
  struct Case {
    std::string input;
    std::string objects;
    bool numbers;  // the first object is kept as numbers
  };
  const Case cases[] = {
      {"[" + text + "]", "[" + objects + "]", true},
      {"[ " + text + "] 7 0 R", "[" + objects + "] 7 0 R", true},
      {"[" + short_text + "]", "[" + short_objects + "]", false},
      {"[" + short_text + "64]", "[" + short_objects + " 64]", true},
      {"[" + text + "5 0 R]", "[" + objects + " 5 0 R]", false},
      {"[" + text + "/A 1]", "[" + objects + " /A 1]", false},
      {"[" + text + "true]", "[" + objects + " true]", false},
      {"[" + text + "9007199254740993]", "[" + objects + " 9007199254740993]", false},
      {"[" + text + "0.1234567890123456789]", "[" + objects + " 0.12345678901234568r]", true},
      {"[" + text + "0.12345678901234567890123]", "[" + objects + " 0.12345678901234568r]",
       false},
      {"[" + text + "12abc]", "[" + objects + " 12 /abc]", false},
      {"[" + text + "1.5 99999999999999999999]",
       "!invalid token at position " + std::to_string(text.size() + 5) +
           ": invalid int: 99999999999999999999",
       false},
      {"[" + text + "+.]", "!invalid token at position " + std::to_string(text.size() + 1) +
                               ": invalid number",
       false},
      {"[" + text, "!unexpected end of input", false},
      {"[" + text + "(open", "!unexpected end of input", false},
      {"[0 [" + text + "] 5 [" + short_text + "]]",
       "[0 [" + objects + "] 5 [" + short_objects + "]]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(c.input.size() > 40 ? c.input.size() - 40 : 0));
    EXPECT_EQ(parse_all(c.input), c.objects);
    auto first = PDFParser::from_bytes(c.input).parse_object();
    EXPECT_EQ(first && first->if_numbers() != nullptr, c.numbers);
  }

  // Inside an array of objects, the arrays of numbers it holds are kept as numbers.
  auto nested = PDFParser::from_bytes("[0 [" + text + "] 5 [" + short_text + "]]").parse_object();
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->if_numbers(), nullptr);
  EXPECT_NE((*nested->if_array())[1].if_numbers(), nullptr);
  EXPECT_EQ((*nested->if_array())[3].if_numbers(), nullptr);

  // The numbers as they stand, and a copy that a writer takes becomes an array of objects.
  auto kept = PDFParser::from_bytes("[" + short_text + "64.5 -7]").parse_object();
  ASSERT_TRUE(kept && kept->if_numbers());
  const PDFNumbers& numbers = *kept->if_numbers();
  ASSERT_EQ(numbers.size(), 65u);
  EXPECT_EQ(numbers[63], 64.5);
  EXPECT_FALSE(numbers.is_int(63));
  EXPECT_EQ(numbers[64], -7);
  EXPECT_TRUE(numbers.is_int(64));
  EXPECT_EQ(kept->type(), PDFObject::Type::Array);
  EXPECT_STREQ(kept->type_name(), "array");
  PDFObject copy = *kept;
  EXPECT_EQ(copy.if_numbers(), &numbers);  // shared, as it is never changed
  ASSERT_NE(copy.if_array(), nullptr);     // the writer's form
  EXPECT_EQ(copy.if_numbers(), nullptr);
  EXPECT_EQ(object_text(copy), object_text(*kept));
}

TEST(PDFParserTest, LookaheadErrorsBelongToTheNextObject) {
  // A lexer error met while looking for "g R" is not reported for the integer before it.
  auto parser = PDFParser::from_bytes("7 +. 9");
  auto first = parser.parse_object();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->if_int(), 7);
  auto second = parser.parse_object();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "invalid token at position 2: invalid number");

  parser = PDFParser::from_bytes("7 8 (open");
  ASSERT_EQ(*parser.parse_object()->if_int(), 7);
  ASSERT_EQ(*parser.parse_object()->if_int(), 8);
  EXPECT_EQ(parser.parse_object().error().kind(), PdfError::Kind::UnexpectedEof);
}

TEST(PDFParserTest, PushBackIsLastInFirstOut) {
  auto parser = PDFParser::from_bytes("5");
  parser.push_back(PSToken::make_literal("B"));
  parser.push_back(PSToken::make_literal("A"));
  EXPECT_EQ(*parser.parse_object()->if_name(), "A");
  EXPECT_EQ(*parser.parse_object()->if_name(), "B");
  EXPECT_EQ(*parser.parse_object()->if_int(), 5);

  // Pushed-back tokens join references and composites like lexed ones.
  parser = PDFParser::from_bytes("R");
  parser.push_back(PSToken::make_int(0));
  parser.push_back(PSToken::make_int(12));
  EXPECT_EQ(object_text(*parser.parse_object()), "12 0 R");

  parser = PDFParser::from_bytes("x");
  parser.push_back(PSToken::make_array({}));
  auto r = parser.parse_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid token at position 0: unexpected compound token");
}

TEST(PDFParserTest, TellRemainingAndBorrowedInput) {
  std::string text = "<< /Length 3 >>\nstream\nabc";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto parser = PDFParser::new_borrowed(bytes);
  auto dict = parser.parse_object();
  ASSERT_TRUE(dict);
  EXPECT_EQ(parser.tell(), 15u);
  // The stream keyword is read by the caller, which then takes the data from remaining().
  auto kw = parser.lexer().next_token();
  ASSERT_TRUE(kw && *kw);
  EXPECT_TRUE((*kw)->token.is_keyword(KeywordTag::Stream));
  EXPECT_EQ(parser.remaining().data(), bytes.data() + 22);
  parser.set_pos(23);
  EXPECT_EQ(parser.remaining().size(), 3u);
  EXPECT_EQ(*parser.parse_object()->if_name(), "abc");
}

TEST(PDFParserTest, NestingLimit) {
  const std::size_t limit = limits::kMaxNesting;
  // At the limit, arrays and dictionaries still parse (and are destroyed) normally.
  std::string deep;
  for (std::size_t i = 0; i < limit; ++i) deep += i % 2 ? "<</K" : "[";
  deep += " 0 ";
  for (std::size_t i = limit; i-- > 0;) deep += i % 2 ? ">>" : "]";
  auto ok = PDFParser::from_bytes(deep).parse_object();
  ASSERT_TRUE(ok) << ok.error().to_string();
  std::size_t depth = 0;
  for (const PDFObject* o = &*ok; o != nullptr; ++depth) {
    if (auto* a = o->if_array()) {
      o = a->empty() ? nullptr : &(*a)[0];
    } else if (auto* d = o->if_dict()) {
      o = d->get("K");
    } else {
      o = nullptr;
    }
  }
  EXPECT_EQ(depth, limit + 1);  // the composites and the innermost 0

  // One level more fails at the offending opener, without recursing further.
  auto over = PDFParser::from_bytes(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
  auto r = over.parse_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PdfError::Kind::TokenError);
  EXPECT_EQ(r.error().to_string(),
            "invalid token at position " + std::to_string(limit + 1) + ": nesting too deep");

  // Hostile depth fails cleanly too, also inside dictionaries.
  r = PDFParser::from_bytes(std::string(100000, '[')).parse_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "nesting too deep");
  std::string dicts;
  for (int i = 0; i < 100000; ++i) dicts += "<</A ";
  r = PDFParser::from_bytes(dicts).parse_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "nesting too deep");
}

TEST(PDFParserTest, LeavingOutBadEntries) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string input;
    std::string object;  // text form, or "!" and the error
  } cases[] = {
      {"<< /A 1 /Rotate 99999999999999999999 /B 2 >>", "<< /A 1 /B 2 >>"},
      {"<< /A 1 /Resources << /Font " + deep + " >> /B 2 >>", "<< /A 1 /B 2 >>"},
      {"<< /UserUnit 1e300 /B [3 4] >>", "<< /B [3 4] /UserUnit 1 >>"},
      // A bad number read ahead after an int belongs to the next object, as in any reading.
      {"<< /A [1 99999999999999999999] /B 5 0 R >>", "<< /A [1] /B 5 0 R >>"},
      {"<< /A 99999999999999999999 >>", "<< >>"},
      {"<< /A 1 [2 3] /B 2 >>", "<< /A 1 /B 2 >>"},
      {"<< /A 1 /B (open", "!unexpected end of input"},
      {"[1 2]", "[1 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    auto parser = PDFParser::from_bytes(c.input);
    auto r = parser.parse_object_leaving_out_bad_entries();
    EXPECT_EQ(r ? object_text(*r) : "!" + r.error().to_string(), c.object);
  }
  // The plain reading of the same dictionaries fails as before.
  auto plain = PDFParser::from_bytes(cases[0].input);
  EXPECT_FALSE(plain.parse_object().has_value());
}

}  // namespace
}  // namespace quarnel
