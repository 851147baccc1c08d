#include "parser/ps_lexer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "token_text.hpp"

namespace quarnel {
namespace {

using testing::lex_all;

struct LexCase {
  std::string_view input;
  std::string_view tokens;  // "offset:token" list, "!error" at the end
};

void run_cases(std::initializer_list<LexCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(lex_all(c.input), c.tokens) << "input: " << testing::escaped(c.input);
  }
}

TEST(PSBaseParserTest, CommentsAndOffsets) {
  run_cases({
      {"% comment\n42", "10:42"},  // offsets count the skipped comment
      {"% only a comment", ""},
      {"", ""},
      {" \t\r\n\f", ""},
      {std::string_view("\0 7", 3), "2:7"},  // NUL is whitespace
      {"%a\r\n1", "4:1"},                    // CR ends the comment, LF is whitespace
      {"%a\rx", "3:?x"},
      {"1%c\n2", "0:1 4:2"},  // no delimiter needed before a comment
      {"  1  [/a]", "2:1 5:k:ArrayStart 6:/a 8:k:ArrayEnd"},
      {"a\x0Bz", "0:?a\\x0Bz"},  // vertical tab is not whitespace
  });
}

TEST(PSBaseParserTest, LiteralStrings) {
  run_cases({
      {"()", "0:()"},
      {"(a(b)c)", "0:(a(b)c)"},
      {"(a\\)b)", "0:(a)b)"},
      {"(\\(\\))", "0:(())"},
      {"(\\\\)", "0:(\\x5C)"},
      {"(\\101)", "0:(A)"},
      {"(\\8)", "0:(8)"},  // not octal: the byte itself
      {"(\\q)", "0:(q)"},
      {"(\\400)", "0:(\\x00)"},  // octal kept modulo 256
      {"(\\777)", "0:(\\xFF)"},
      {"(\\0053)", "0:(\\x053)"},  // at most three digits
      {"(\\12x)", "0:(\\x0Ax)"},   // fewer digits end at a non-octal byte
      {"(\\n\\r\\t\\b\\f)", "0:(\\x0A\\x0D\\x09\\x08\\x0C)"},
      {"(a\\\nb)", "0:(ab)"},  // line continuations
      {"(a\\\rb)", "0:(ab)"},
      {"(a\\\r\nb)", "0:(ab)"},
      {"(a\\\n\nb)", "0:(a\\x0Ab)"},              // only one line end is continued
      {"(a\rb\r\nc)", "0:(a\\x0Db\\x0D\\x0Ac)"},  // line ends are copied as they are
      {"(a)(b) (c)", "0:(a) 3:(b) 7:(c)"},
      {"(x(y\\)z)w)", "0:(x(y)z)w)"},
      {"(a", "!unexpected end of input"},
      {"((a)", "!unexpected end of input"},
      {"(a\\", "!unexpected end of input"},
      {"(a\\1", "!unexpected end of input"},
      {")", "0:?)"},
      {") 1", "0:?) 2:1"},
  });
}

TEST(PSBaseParserTest, Names) {
  run_cases({
      {"/", "0:/"},
      {"/ /", "0:/ 2:/"},
      {"/A#20B", "0:/A B"},
      {"/A#", "0:/A"},
      {"/A#2", "0:/A2"},  // a bad '#' is dropped, the rest is kept
      {"/A#2G", "0:/A2G"},
      {"/A#4a#4A", "0:/AJJ"},
      {"/A##41", "0:/AA"},
      {"/#E9", "0:/\\xC3\\xA9"},  // bytes above 0x7F become U+00xx
      {"/\xff", "0:/\\xC3\\xBF"},
      {"/#00", "0:/\\x00"},
      {"/a/b", "0:/a 2:/b"},
      {"/a(x)", "0:/a 2:(x)"},
      {"/a%c\n1", "0:/a 5:1"},
      {"/Type/Page", "0:/Type 5:/Page"},
  });
}

TEST(PSBaseParserTest, HexStrings) {
  run_cases({
      {"<>", "0:()"},
      {"< 4 1 >", "0:(A)"},
      {"<41zz>", "0:(A) 3:?zz 5:?>"},  // a foreign byte ends the string unconsumed
      {"<41A>", "0:(A\\xA0)"},         // an odd digit is a high nibble
      {"<4a6B>", "0:(Jk)"},
      {"<", "!unexpected end of input"},
      {"<41", "!unexpected end of input"},
      {"<<", "0:k:DictStart"},
      {"<</A 1>>", "0:k:DictStart 2:/A 5:1 6:k:DictEnd"},
      {">", "0:?>"},
      {"> >", "0:?> 2:?>"},
      {">>", "0:k:DictEnd"},
      {"<41>)", "0:(A) 4:?)"},
      {std::string_view("<\n41\t42\r43\f44\0"
                        "45>",
                        17),
       "0:(ABCDE)"},
      // Blocks of sixteen digits and the byte-wise tail give the same bytes.
      {"<4142434445464748494A4B4C4D4E4F50>", "0:(ABCDEFGHIJKLMNOP)"},
      {"<4142434445464748494A4B4C4D4E4F505>", "0:(ABCDEFGHIJKLMNOPP)"},
      {"<4 142434445464748494A4B4C4D4E4F5051>", "0:(ABCDEFGHIJKLMNOPQ)"},
      {"<41424344454647484\n94A4B4C4D4E4F50515253>", "0:(ABCDEFGHIJKLMNOPQRS)"},
      {"<41424344454647484x94A4B4C4D4E4F50>", "0:(ABCDEFGH@) 18:?x94A4B4C4D4E4F50 34:?>"},
  });
}

TEST(PSBaseParserTest, KeywordsAndBooleans) {
  run_cases({
      {"true false null", "0:true 5:false 11:k:Null"},
      {"True", "0:?True"},
      {"truex", "0:?truex"},
      {"obj endobj R", "0:k:Obj 4:k:EndObj 11:k:R"},
      {"[]{}", "0:k:ArrayStart 1:k:ArrayEnd 2:k:BraceOpen 3:k:BraceClose"},
      {"f* W* n", "0:k:FStar 3:k:WStar 6:k:N"},
      {"f*W*", "0:?f*W*"},  // operators need a delimiter between them
      {"' \" T*", "0:k:Quote 2:k:DoubleQuote 4:k:TStar"},
      {"BT/F1 12 Tf", "0:k:BT 2:/F1 6:12 9:k:Tf"},
      {"Tj(x)Tj", "0:k:Tj 2:(x) 5:k:Tj"},
      {"--1", "0:?--1"},
      {"foo#bar", "0:?foo#bar"},
      {"\x80\xff", "0:?\\x80\\xFF"},
  });
}

TEST(PSBaseParserTest, Numbers) {
  run_cases({
      {"0", "0:0"},
      {"+5", "0:5"},
      {"-0", "0:0"},
      {"-.5", "0:-0.5r"},
      {".5", "0:0.5r"},
      {"+.5", "0:0.5r"},
      {"5.", "0:5r"},
      {"3.14", "0:3.14r"},
      {"-0.0", "0:-0r"},  // negative zero survives
      {"- ", "0:?-"},
      {"-", "0:?-"},
      {"+x", "0:?+x"},
      {".", "0:?."},
      {".x", "0:?.x"},
      {"1.2.3", "0:1.2r 3:0.3r"},  // no delimiter needed between numbers
      {"12abc", "0:12 2:?abc"},
      {"1e5", "0:1 1:?e5"},  // no exponent syntax
      {"1-2", "0:1 1:-2"},
      {"9223372036854775807", "0:9223372036854775807"},
      {"-9223372036854775808", "0:-9223372036854775808"},
      {"9223372036854775808", "!invalid token at position 0: invalid int: 9223372036854775808"},
      {" +9223372036854775808", "!invalid token at position 1: invalid int: +9223372036854775808"},
      {"-123456789012345678901234567890",
       "!invalid token at position 0: invalid int: -123456789012345678901234567890"},
      // Values the accumulators cannot hold are converted from their text.
      {"99999999999999999999.5", "0:1e+20r"},
      {"0.12345678901234567890123", "0:0.12345678901234568r"},
      {"99999999999999999999.", "0:1e+20r"},
      {"-.12345678901234567890123", "0:-0.12345678901234568r"},
      {"+.12345678901234567890123", "0:0.12345678901234568r"},
      {"-00000000000000000000000001.5", "0:-1.5r"},
      {"+.", "!invalid token at position 0: invalid number"},
      {"1 -.x", "0:1 !invalid token at position 2: invalid number"},
  });
}

TEST(PSBaseParserTest, RealsUseIntegerPartPlusScaledFraction) {
  struct Case {
    std::string_view text;
    double value;
  };
  // The fraction is F / 10^n with 10^n formed by repeated multiplication.
  const Case cases[] = {
      {"0.1", 1.0 / 10.0},
      {"12.345", 12.0 + 345.0 / 1000.0},
      {"-7.0625", -(7.0 + 625.0 / 10000.0)},
      {"0.000001", 1.0 / (10.0 * 10.0 * 10.0 * 10.0 * 10.0 * 10.0)},
  };
  for (const auto& c : cases) {
    auto lexer = PSBaseParser::from_bytes(c.text);
    auto tok = lexer.next_token();
    ASSERT_TRUE(tok && *tok) << c.text;
    const double* v = (*tok)->token.if_real();
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // Hundreds of digits overflow a double: infinity, as any rounding conversion gives.
  auto huge = PSBaseParser::from_bytes("-1" + std::string(400, '0') + ".5");
  auto tok = huge.next_token();
  ASSERT_TRUE(tok && *tok);
  EXPECT_EQ(*(*tok)->token.if_real(), -INFINITY);
  // A very long run of fraction zeros scales to zero without looping past infinity.
  auto tiny = PSBaseParser::from_bytes("0." + std::string(100000, '0') + "1");
  tok = tiny.next_token();
  ASSERT_TRUE(tok && *tok);
  EXPECT_EQ(*(*tok)->token.if_real(), 0.0);
}

TEST(PSBaseParserTest, PositionAfterErrors) {
  // "invalid number" leaves the position at the number: asking again gives the same error.
  auto lexer = PSBaseParser::from_bytes("  -.]");
  for (int i = 0; i < 2; ++i) {
    auto r = lexer.next_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfError::Kind::TokenError);
    EXPECT_EQ(r.error().pos(), 2u);
    EXPECT_EQ(r.error().text(), "invalid number");
    EXPECT_EQ(lexer.tell(), 2u);
  }
  // "invalid int" has moved past the number.
  lexer = PSBaseParser::from_bytes("99999999999999999999 7");
  EXPECT_FALSE(lexer.next_token());
  EXPECT_EQ(lexer.tell(), 20u);
  auto r = lexer.next_token();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(*(*r)->token.if_int(), 7);
  // An unterminated literal string moves to the end; a hex string stays at its "<".
  lexer = PSBaseParser::from_bytes("1 (abc");
  ASSERT_TRUE(lexer.next_token());
  EXPECT_EQ(lexer.next_token().error().kind(), PdfError::Kind::UnexpectedEof);
  EXPECT_EQ(lexer.tell(), 6u);
  EXPECT_EQ(lexer.next_token().value(), std::nullopt);
  lexer = PSBaseParser::from_bytes("1 <41 4");
  ASSERT_TRUE(lexer.next_token());
  EXPECT_EQ(lexer.next_token().error().kind(), PdfError::Kind::UnexpectedEof);
  EXPECT_EQ(lexer.tell(), 2u);
  EXPECT_EQ(lexer.token_pos(), 2u);
}

TEST(PSBaseParserTest, SeekTellAndRemaining) {
  auto lexer = PSBaseParser::from_bytes("1 22 333");
  ASSERT_TRUE(lexer.next_token());
  EXPECT_EQ(lexer.tell(), 1u);
  EXPECT_EQ(lexer.remaining().size(), 7u);
  lexer.set_pos(5);
  auto r = lexer.next_token();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->pos, 5u);
  EXPECT_EQ(*(*r)->token.if_int(), 333);
  EXPECT_TRUE(lexer.remaining().empty());
  // A position past the end is accepted and lexes as the end of the input.
  lexer.set_pos(100);
  EXPECT_EQ(lexer.tell(), 100u);
  EXPECT_TRUE(lexer.remaining().empty());
  EXPECT_EQ(lexer.next_token().value(), std::nullopt);
  EXPECT_EQ(lexer.tell(), 100u);
}

TEST(PSBaseParserTest, InputOwnership) {
  std::string bytes = "/Name (str)";
  auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Borrowed input is read in place; shared input keeps its buffer alive.
  auto borrowed = PSBaseParser::borrowed(span);
  EXPECT_EQ(borrowed.data().data(), span.data());
  EXPECT_TRUE(borrowed.shared().empty());
  PdfBytes buffer = PdfBytes::copy_of(bytes);
  auto shared = PSBaseParser::new_shared(buffer);
  EXPECT_EQ(shared.data().data(), buffer.data());
  EXPECT_TRUE(shared.shared().shares_storage_with(buffer));
  auto copied = PSBaseParser::from_bytes(span);
  EXPECT_NE(copied.data().data(), span.data());
  for (PSBaseParser* p : {&borrowed, &shared, &copied}) {
    auto r = p->next_token();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(*(*r)->token.if_literal(), "Name");
  }
}

TEST(PSBaseParserTest, ByteClasses) {
  std::string white, delim;
  for (int b = 0; b < 256; ++b) {
    if (is_pdf_whitespace(static_cast<std::uint8_t>(b))) white.push_back(static_cast<char>(b));
    if (is_pdf_delimiter(static_cast<std::uint8_t>(b))) delim.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(white, std::string("\0\t\n\f\r ", 6));
  EXPECT_EQ(delim, std::string("\0\t\n\f\r %()/<>[]{}", 16));
}

TEST(PSBaseParserTest, NameFromBytesAndHexDecoding) {
  EXPECT_EQ(name_from_bytes(""), "");
  EXPECT_EQ(name_from_bytes("abc"), "abc");
  EXPECT_EQ(name_from_bytes("\x41\x80\xff"), "A\xC2\x80\xC3\xBF");
  std::string appended = "x";
  append_name_from_bytes(appended, "\xe9");
  EXPECT_EQ(appended, "x\xC3\xA9");

  std::string_view text = "ab<48 69>cd<4";
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto hex = decode_hex_string(data, 2);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->bytes, "Hi");
  EXPECT_EQ(hex->next_pos, 9u);
  auto open = decode_hex_string(data, 11);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind(), PdfError::Kind::UnexpectedEof);
}

}  // namespace
}  // namespace quarnel
