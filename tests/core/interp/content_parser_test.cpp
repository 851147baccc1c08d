/*
 * Checks how PDF page content, cut into streams at chosen places, is read back as operands,
 * operators and inline images. Most tests hand the pieces to a PDFContentParser, drain it and
 * compare one line of text, in which integers, reals, operators and nested keywords each look
 * different. Others go around that text: numbers are compared bit by bit, the lexer's memory of
 * unclosed strings is checked against a second lexer, and the operand tape is read after a single
 * operation. Pseudo-random input comes from a fixed seed, so each run sees the same content.
 */
#include "interp/content_parser.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "recording_device.hpp"

namespace quarnel {
namespace {

// Turns a token into text, calling itself for the elements of arrays and dictionaries. The "r"
// before a real keeps "5." (r5) apart from the integer 5, and "kw:" marks a keyword held as a
// PSToken, where item_text writes "op:" for an operator.
std::string token_text(const PSToken& t) {
  switch (t.type()) {
    case PSToken::Type::Int: return std::to_string(*t.if_int());
    case PSToken::Type::Real: return "r" + test::num(*t.if_real());
    case PSToken::Type::Bool: return *t.if_bool() ? "true" : "false";
    case PSToken::Type::Literal: return "/" + test::printable(*t.if_literal());
    case PSToken::Type::String: return "(" + test::printable(*t.if_string()) + ")";
    case PSToken::Type::Keyword: return "kw:" + std::string(t.if_keyword()->as_bytes());
    case PSToken::Type::Array: {
      std::string s = "[";
      // The opening bracket is one character, so a longer string means an element is already there
      // and a space is due.
      for (const auto& e : *t.if_array()) s += (s.size() > 1 ? " " : "") + token_text(e);
      return s + "]";
    }
    case PSToken::Type::Dict: {
      std::string s = "<<";
      for (const auto& [k, v] : *t.if_dict()) s += (s.size() > 2 ? " /" : "/") + k + " " + token_text(v);
      return s + ">>";
    }
  }
  return "?";
}

// An item is a token, an operator or an inline image; std::get throws if the variant holds
// anything else, so a new alternative needs its own branch here.
std::string item_text(const ContentToken& item) {
  if (auto* t = std::get_if<PSToken>(&item.value)) return token_text(*t);
  if (auto* k = std::get_if<Keyword>(&item.value)) return "op:" + std::string(k->as_bytes());
  const auto& img = std::get<ContentInlineImage>(item.value);
  std::string s = "BI{";
  for (const auto& [k, v] : img.dict) s += (s.size() > 3 ? " " : "") + k + "=" + token_text(v);
  std::string data(img.data.begin(), img.data.end());
  return s + "} data=" + test::printable(data);
}

std::vector<PdfBytes> streams_of(const std::vector<std::string>& parts) {
  std::vector<PdfBytes> out;
  for (const auto& p : parts) out.push_back(PdfBytes::copy_of(std::string_view(p)));
  return out;
}

// Reads the streams to their end and joins the items with single spaces. With with_pos each item
// is followed by "@" and its position; a lookup is installed only if one was given.
std::string parse_all(const std::vector<std::string>& parts, bool with_pos = false,
                      PDFContentParser::ColorSpaceLookup lookup = {}) {
  PDFContentParser parser(streams_of(parts));
  if (lookup) parser.set_colorspace_lookup(std::move(lookup));
  std::string out;
  while (auto item = parser.next_with_pos()) {
    if (!out.empty()) out += " ";
    out += item_text(item->second);
    if (with_pos) out += "@" + std::to_string(item->first);
  }
  // The end must be lasting: asking again after the last item still gives nothing.
  EXPECT_FALSE(parser.next_with_pos().has_value());
  return out;
}

struct ParseCase {
  std::vector<std::string> streams;
  std::string expected;
};

TEST(ContentParser, TokensAndRecovery) {
  // Some results need working out. Octal \777 is 511 and keeps its low byte, \xff; "<41 4 2>"
  // pairs its digits across the space to give "AB"; an odd last digit is padded with 0, so "<4" is
  // 0x40, "@". "d" and "0" in two streams join because d0 is an operator, while "d" and "5" stay
  // apart. A wrong closer, as in "[1 2 >>", drops the open array with its contents.
  const std::vector<ParseCase> cases = {
      {{}, ""},
      {{"", ""}, ""},
      {{"1 0 0 1 50 700 cm"}, "1 0 0 1 50 700 op:cm"},
      // Tokens across stream boundaries.
      {{"(ab", "c) Tj"}, "(abc) op:Tj"},
      {{"/Na", "me"}, "/Name"},
      {{"12", "3 0 Td"}, "123 0 op:Td"},
      {{"Q", "1 0 0 1 0 0 cm"}, "op:Q 1 0 0 1 0 0 op:cm"},
      {{"B", "T"}, "op:BT"},
      {{"d", "0 1 m"}, "op:d0 1 op:m"},
      {{"d", "5 w"}, "op:d 5 op:w"},
      {{"Tf", "ET"}, "op:TfET"},
      {{"true", "1"}, "true 1"},
      {{"E", "T", "x"}, "op:ETx"},
      // Compound values.
      {{"[1 [2 3] /X] 5 d"}, "[1 [2 3] /X] 5 op:d"},
      {{"<< /A 1 /B >> x"}, "<</A 1>> op:x"},
      {{"<< /A 1 /A 2 3 /C >> x"}, "<</A 2>> op:x"},
      {{"{ 1 2 add } q"}, "[1 2 kw:add] op:q"},
      {{"1 2 ] 3 } m"}, "1 2 3 op:m"},
      {{"[1 2 >> 4 re"}, "4 op:re"},
      {{"[1 2 3"}, ""},
      {{"7 8"}, "7 8"},
      // Strings, names, numbers.
      {{"(a\\053b) Tj"}, "(a+b) op:Tj"},
      {{"(a\\\nb) Tj"}, "(ab) op:Tj"},
      {{"(x\\777y\\0) Tj"}, "(x\\xffy\\x00) op:Tj"},
      {{"(a(b)c) Tj"}, "(a(b)c) op:Tj"},
      {{"(\\q\\r\\n) Tj"}, "(q\\x0d\\x0a) op:Tj"},
      {{"<41 4 2> Tj"}, "(AB) op:Tj"},
      {{"<4G"}, "(@) op:G"},
      {{"/A#20B /C#2 /# x"}, "/A B /C2 / op:x"},
      {{"/F#e9 x"}, "/F\\xef\\xbf\\xbd op:x"},
      {{"12.5 -3 +7 .5 5. -.5 -0"}, "r12.5 -3 7 r0.5 r5 r-0.5 0"},
      {{"1.2.3"}, "r1.2 r0.3"},
      {{"1e5"}, "1 op:e5"},
      {{"% comment\n1 m"}, "1 op:m"},
      {{"1 %c", "ont\n2 l"}, "1 2 op:l"},
      // Recovery.
      {{"BT (abc"}, "op:BT op:abc"},
      {{")1 0 m"}, "op: 1 0 op:m"},
      {{"q -.Q"}, "op:q op:.Q"},
      {{"> x"}, "op:> op:x"},
      // Inline images.
      {{"BI /W 2 /H 1 /BPC 8 /CS /G ID \x80\x81\nEI Q"},
       "BI{W=2 H=1 BPC=8 CS=/G} data=\\x80\\x81 op:Q"},
      {{"BI /W 1 ID abEIQ EI Q"}, "BI{W=1} data=abEIQ  op:Q"},
      {{"BI /F /A85 ID 9jqo^~> EI Q"}, "BI{F=/A85} data=9jqo^ op:Q"},
      {{"BI /F [/AHx /DCT] /D [1 0] ID xx EI"}, "BI{F=[/AHx /DCT] D=[1 0]} data=xx "},
      {{"1 2 BI /W 1 ID d\nEI m"}, "BI{W=1} data=d op:m"},
      {{"BI /W 1 ID xxEI Q"}, "BI{W=1} data=xx op:Q"},
      {{"BI /W 1 I", "D  \r\nab\r\n", "EI"}, "BI{W=1} data=ab"},
      {{"BI /W 1 /H x"}, "/W 1 /H kw:x"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // A bar before each stream shows in a failure message where the content was cut, as in
    // "|(ab|c) Tj".
    for (const auto& s : c.streams) joined += "|" + s;
    EXPECT_EQ(parse_all(c.streams), c.expected) << "content: " << joined;
  }
}

// An unfiltered inline image whose dictionary gives its length takes that many bytes when "EI"
// follows them, whatever the samples hold; otherwise (and for filtered data) the first "EI"
// between white space ends it.
TEST(ContentParser, InlineSamplesOfKnownLength) {
  // Gives the number of components of a named colour space; 0 means unknown, which sends the
  // parser to the search for EI.
  auto lookup = [](std::string_view name) { return name == "CS0" ? 3 : 0; };
  // The length is the row's bits rounded up to bytes, times the height. Four 8-bit gray samples
  // take 4 bytes, so "EI x" is data; a 16-pixel mask takes 2; an indexed space counts one
  // component whatever its base, so two 4-bit samples take 1. The 9 by 9 image would need 81
  // bytes, more than there are, and falls back to the search. When the search stops at an early
  // EI, the later one yields no item.
  const std::vector<ParseCase> cases = {
      {{"BI /W 4 /H 1 /BPC 8 /CS /G ID EI x\nEI Q"}, "BI{W=4 H=1 BPC=8 CS=/G} data=EI x op:Q"},
      {{"BI /W 1 /H 1 /BPC 8 /CS /RGB ID EI EI Q"}, "BI{W=1 H=1 BPC=8 CS=/RGB} data=EI  op:Q"},
      {{"BI /Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray ID E", "I \r\nEI Q"},
       "BI{Width=3 Height=1 BitsPerComponent=8 ColorSpace=/DeviceGray} data=EI  op:Q"},
      {{"BI /IM true /W 16 /H 1 ID EI\nEI Q"}, "BI{IM=true W=16 H=1} data=EI op:Q"},
      {{"BI /W 2 /H 1 /BPC 4 /CS [/I /RGB 1 <000000ffffff>] ID E\nEI Q"},
       "BI{W=2 H=1 BPC=4 CS=[/I /RGB 1 (\\x00\\x00\\x00\\xff\\xff\\xff)]} data=E op:Q"},
      {{"BI /W 1 /H 1 /BPC 8 /CS /CS0 ID EI \nEI Q"}, "BI{W=1 H=1 BPC=8 CS=/CS0} data=EI  op:Q"},
      // The length does not end at EI: the search, as without a length.
      {{"BI /W 1 /H 1 /BPC 8 /CS /G ID abc EI Q"}, "BI{W=1 H=1 BPC=8 CS=/G} data=abc  op:Q"},
      {{"BI /W 9 /H 9 /BPC 8 /CS /G ID ab EI Q"}, "BI{W=9 H=9 BPC=8 CS=/G} data=ab  op:Q"},
      // No length known: a name the lookup does not know, a filter, a missing entry.
      {{"BI /W 1 /H 1 /BPC 8 /CS /Other ID EI x EI Q"}, "BI{W=1 H=1 BPC=8 CS=/Other} data= op:x op:Q"},
      {{"BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID EI x\nEI Q"}, "BI{W=4 H=1 BPC=8 CS=/G F=/AHx} data= op:x op:Q"},
      {{"BI /W 4 /H 1 /CS /G ID EI x\nEI Q"}, "BI{W=4 H=1 CS=/G} data= op:x op:Q"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& s : c.streams) joined += "|" + s;
    EXPECT_EQ(parse_all(c.streams, false, lookup), c.expected) << "content: " << joined;
  }
}

TEST(ContentParser, PositionsAreAbsoluteAcrossStreams) {
  EXPECT_EQ(parse_all({"1 [2 ", "3] m"}, true), "1@0 [2 3]@2 op:m@8");
  // An inline image is placed at its ID, byte 10 here, not at its BI, byte 2.
  EXPECT_EQ(parse_all({"q BI /W 1 ID x EI"}, true), "op:q@0 BI{W=1} data=x @10");
}

TEST(ContentParser, NumberEdgeCases) {
  // Wrapping is defined (no undefined behaviour) and long fractions stay close.
  EXPECT_EQ(parse_all({"0.123456789012345678901234567890"}), "r0.123457");
  EXPECT_EQ(parse_all({"123456789012345678901234567890.5"}), "r1.23457e+29");
  // This is 2^64 + 1, which wraps to 1; the long number above has a fraction, so it is read as a
  // real and keeps its size.
  EXPECT_EQ(parse_all({"18446744073709551617"}), "1");
  EXPECT_EQ(parse_all({"- . +x"}), "op:- op:. op:+x");
}

// A number is read the same whether its bytes sit in one stream or are cut across two: the
// integer part plus the fraction's digits over the power of ten of their count.
TEST(ContentParser, NumbersReadAlikeWholeOrCutAcrossStreams) {
  struct Case {
    std::string text;
    double value;
  };
  // Each value is spelled out as the parser must compute it, with the sign applied last. At most
  // 18 fraction digits count: the 20 of 3.14159265358979323846 are cut to 141592653589793238 over
  // 1e18.
  const Case cases[] = {
      {"12.5", 12 + 5 / 1e1},
      {"0.1", 1 / 1e1},
      {"-0.0001234", -(1234 / 1e7)},
      {"-.5", -(5 / 1e1)},
      {"5.", 5},
      {"+7.25", 7 + 25 / 1e2},
      {"612.000977", 612 + 977 / 1e6},
      {"3.14159265358979323846", 3 + 141592653589793238 / 1e18},
      {"0.123456789012345678", 123456789012345678 / 1e18},
      {"-98765.43210987654", -(98765 + 43210987654 / 1e11)},
  };
  // Returns NaN when the first item is not a real, so the comparison fails as well and no null is
  // dereferenced. EXPECT is used because ASSERT needs a function returning void.
  const auto value_of = [](const std::vector<std::string>& parts) {
    PDFContentParser parser(streams_of(parts));
    auto item = parser.next_with_pos();
    EXPECT_TRUE(item.has_value());
    const auto* t = item ? std::get_if<PSToken>(&item->second.value) : nullptr;
    EXPECT_TRUE(t && t->if_real());
    return t && t->if_real() ? *t->if_real() : std::nan("");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing bits accepts no difference in rounding, not even in the last place.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value_of({c.text + " m"})),
              std::bit_cast<std::uint64_t>(c.value));
    // Cuts at each inner position, so the sign, the point and the digits on both sides of it all
    // get separated: "12.5" becomes 1|2.5, 12|.5 and 12.|5.
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      SCOPED_TRACE(cut);
      const double v = value_of({c.text.substr(0, cut), c.text.substr(cut) + " m"});
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(c.value));
    }
    // Ending its stream, the number is read through to the next one.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value_of({c.text, " m"})),
              std::bit_cast<std::uint64_t>(c.value));
  }
}

TEST(ContentParser, DeepNestingIsSkippedToItsCloser) {
  const std::size_t n = limits::kMaxNesting;
  // Ten levels more than the limit, closed by as many brackets: the skipped levels must use up
  // their own closers, or the outer arrays would close too early and "5 w" would not be read
  // normally.
  std::string deep = std::string(n + 10, '[') + "1" + std::string(n + 10, ']') + " 5 w";
  // The outer levels survive as nested arrays; the deeper ones are dropped with their contents.
  EXPECT_EQ(parse_all({deep}), std::string(n, '[') + std::string(n, ']') + " 5 op:w");
  // 100,000 openers in a row end quickly and leave nothing behind.
  EXPECT_EQ(parse_all({std::string(100000, '[') + " 5 w"}), "");
}

TEST(ContentParser, UnclosedParenthesesEndInLinearTime) {
  // Quadratic retries would take hours here.
  std::string bomb(4u << 20, '(');
  // Each unclosed "(" is dropped without an item, and reading resumes just after it.
  EXPECT_EQ(parse_all({bomb + " 1 w"}), "1 op:w");
  std::string escaped;
  while (escaped.size() < (4u << 20)) escaped += "\\(";
  PDFContentParser parser(streams_of({escaped}));
  std::size_t items = 0;
  while (parser.next_with_pos()) ++items;
  // From any "(" the later ones are escaped, so the string never closes. Each two-byte pair leaves
  // one item, 2,097,152 for 4 MiB.
  EXPECT_EQ(items, escaped.size() / 2);
}

TEST(ContentParser, KnownUnclosedStringsMatchAFreshRead) {
  // For every "(" after a string that ran to the end, the memo agrees with reading the
  // string again from scratch, also when the content is split into several streams.
  std::uint64_t seed = 12345;
  // A xorshift generator; the seed must not be zero, since zero would only give zeros.
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Openers appear twice to make unclosed strings common; the others include escapes, octal digits
  // and line ends, which strings treat specially. As an array without a terminating null, sizeof
  // is the number of characters.
  const char alphabet[] = {'(', '(', ')', '\\', 'a', ' ', 'n', '0', '7', '\r', '\n'};
  int checked = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = "(";
    for (int i = 0, n = 1 + static_cast<int>(next() % 40); i < n; ++i) text += alphabet[next() % sizeof alphabet];
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < text.size();) {
      // Pieces of 1 to 7 bytes can split an escape or a CR LF pair; substr shortens the last one.
      std::size_t len = 1 + next() % 7;
      parts.push_back(text.substr(i, len));
      i += len;
    }
    SegmentedContentLexer lexer(streams_of(parts));
    if (lexer.next_token()) continue;  // the first string closes: nothing to check
    for (std::size_t q = 1; q < text.size(); ++q) {
      if (text[q] != '(') continue;
      SegmentedContentLexer fresh(streams_of(parts));
      // The position counts from the start of all the streams together, so q indexes text
      // directly.
      fresh.set_pos(q);
      const bool fails = !fresh.next_token().has_value();
      EXPECT_EQ(lexer.string_known_unclosed(q), fails) << test::printable(text) << " at " << q;
      ++checked;
    }
  }
  // Guards against a hollow pass, should too few random strings stay unclosed.
  EXPECT_GT(checked, 1000);
}

TEST(ContentParser, OperandsKeepTheNewest) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += std::to_string(i) + " ";
  content += "m";
  PDFContentParser parser(streams_of({content}));
  ASSERT_EQ(parser.next_operation(), PDFContentParser::Step::Operator);
  const auto& tape = parser.operands();
  ASSERT_EQ(tape.size(), limits::kMaxOperands);
  // The newest operand is the last root, so on overflow it is the oldest numbers that go.
  EXPECT_EQ(tape.slot(tape.root(tape.size() - 1)).integer, 999);
  EXPECT_EQ(tape.slot(tape.root(tape.size() - 2)).integer, 998);
}

}  // namespace
}  // namespace quarnel
