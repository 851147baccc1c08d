/*
 * Pins down how PDF objects and text become ints, doubles and fixed-size tuples of doubles, with
 * std::nullopt standing for a refusal. The small builders wrap C++ values as PDF objects, so that
 * a test can feed the same number as an Int, a Real or a string. The scalar tests fix the grammar
 * for numbers in text; the tuple tests then rely on those rules for each element. Signed zeros and
 * NaN get checks of their own, because plain equality cannot see the first and rejects the second.
 */
#include "utils/casting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quarnel {
namespace {

PDFObject str(const char* s) {
  return PDFObject::make_string(s);
}
PDFObject num(double v) {
  return PDFObject::make_real(v);
}
PDFObject integer(std::int64_t v) {
  return PDFObject::make_int(v);
}

TEST(CastingTest, SafeIntTakesOnlyInts) {
  EXPECT_EQ(safe_int(integer(-7)), -7);
  EXPECT_EQ(safe_int(num(3.0)), std::nullopt);  // a Real is not an int
  EXPECT_EQ(safe_int(str("3")), std::nullopt);
  EXPECT_EQ(safe_int(PDFObject::null()), std::nullopt);
}

// The variant decides, not the look of the content: the name "1" is refused, though a string
// holding a number is parsed. A bool does not count as 0 or 1, and a one-element array is not
// unwrapped.
TEST(CastingTest, SafeFloatOfNumbersAndOtherVariants) {
  EXPECT_EQ(safe_float(integer(4)), 4.0);
  EXPECT_EQ(safe_float(num(-2.25)), -2.25);
  EXPECT_EQ(safe_float(PDFObject::make_bool(true)), std::nullopt);
  EXPECT_EQ(safe_float(PDFObject::make_name("1")), std::nullopt);
  EXPECT_EQ(safe_float(PDFObject::make_array({integer(1)})), std::nullopt);
}

TEST(CastingTest, SafeFloatParsesWholeStringsOnly) {
  struct Case {
    std::string text;
    // NaN compares unequal to itself, so an EXPECT_EQ against a NaN here would fail even on the
    // right result.
    std::optional<double> want;  // NaN is checked separately
  };
  const std::vector<Case> cases = {
      {"3.5", 3.5},
      {"1e3", 1000.0},
      {"+2", 2.0},  // from_chars alone refuses the '+'
      {"-0.5", -0.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E-2", 0.01},
      {"+1e+2", 100.0},
      {"007", 7.0},
      {"1e-400", 0.0},         // underflow is a zero, not a refusal
      {"3.5 ", std::nullopt},  // no trailing whitespace
      {" 3.5", std::nullopt},  // no leading whitespace
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},  // no hexadecimal
      {"1_000", std::nullopt},
      {"inf", std::nullopt},  // infinities are refused
      {"-Infinity", std::nullopt},
      {"INF", std::nullopt},
      {"1e400", std::nullopt},  // overflows to infinity
      {"-1e309", std::nullopt},
      {"nan(1)", std::nullopt},
      {"nanx", std::nullopt},
      {"\xC3\xA9", std::nullopt},  // non-ASCII text
  };
  for (const auto& c : cases) {
    // The quotes in the message make an empty text or a stray space visible. c_str() ends at the
    // first NUL, which is why the embedded NUL case below builds its object from a std::string of
    // explicit length.
    EXPECT_EQ(safe_float(str(c.text.c_str())), c.want) << '"' << c.text << '"';
  }
  // An embedded NUL ends nothing: the whole byte string must be a number.
  EXPECT_EQ(safe_float(PDFObject::make_string(std::string("1\0", 2))), std::nullopt);
  // Near the ends of the range.
  EXPECT_EQ(safe_float(str("1.7976931348623157e308")), 1.7976931348623157e308);
  // This is the smallest positive double, a subnormal: it must come back as itself and not fall
  // into the underflow-to-zero case.
  EXPECT_EQ(safe_float(str("4.9e-324")), 4.9e-324);
  // 0.0 == -0.0 holds, so an equality check would pass even if underflow lost the sign; signbit
  // tells them apart.
  EXPECT_TRUE(std::signbit(*safe_float(str("-1e-400"))));
}

TEST(CastingTest, SafeFloatAcceptsNaNInAnyCase) {
  for (const char* text : {"nan", "NaN", "NAN", "-nan", "+nAn"}) {
    // The ASSERT ends the test before an empty optional would be dereferenced.
    auto v = safe_float(str(text));
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::isnan(*v)) << text;
  }
}

// Where safe_float refuses "inf" and "1e400", parse_float_literal gives infinity for both. The
// whole-text rule is the same in the two: "inf " with its trailing space is still refused.
TEST(CastingTest, FloatLiteralKeepsInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"inf", inf},  // the words give infinities
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e400", inf},  // overflow reads as infinity instead of failing
      {"-1e309", -inf},
      {"1e-400", 0.0},  // underflow is still a zero
      {"2.5", 2.5},
      {"infinit", std::nullopt},  // not a whole word
      {"inf ", std::nullopt},  // no whitespace
      {"1,5", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(parse_float_literal(c.text), c.want) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::isnan(*parse_float_literal("NaN")));
  EXPECT_TRUE(std::signbit(*parse_float_literal("-1e-400")));
}

TEST(CastingTest, TuplesNeedEveryElement) {
  // Elements may mix variants, as each converts on its own: Int 1, Real 0.5 and string "2" give
  // {1.0, 0.5, 2.0}. One refused element refuses the whole tuple, with no default put in its
  // place.
  EXPECT_EQ(safe_rgb(integer(1), num(0.5), str("2")), (FloatTriple{1.0, 0.5, 2.0}));  // no clamp
  EXPECT_EQ(safe_rgb(integer(1), PDFObject::null(), integer(0)), std::nullopt);
  EXPECT_EQ(safe_cmyk(integer(0), integer(0), integer(0), num(-1)), (FloatQuadruple{0, 0, 0, -1}));
  EXPECT_EQ(safe_rect(integer(0), integer(0), integer(612), PDFObject::make_name("x")),
            std::nullopt);
  EXPECT_EQ(safe_matrix(integer(1), integer(0), integer(0), integer(1), num(10.5), str("-3")),
            (FloatMatrix{1, 0, 0, 1, 10.5, -3}));
  EXPECT_EQ(safe_matrix(integer(1), integer(0), integer(0), integer(1), num(10.5),
                        PDFObject::make_bool(false)),
            std::nullopt);
}

TEST(CastingTest, SafeRectListTakesTheFirstFourOfAnArray) {
  auto arr = [](std::vector<PDFObject> items) { return PDFObject::make_array(std::move(items)); };
  // Extra elements are dropped, so five numbers give the first four; three are too few and give
  // nullopt.
  EXPECT_EQ(safe_rect_list(arr({integer(1), integer(2), integer(3), integer(4), integer(5)})),
            (FloatQuadruple{1, 2, 3, 4}));
  EXPECT_EQ(safe_rect_list(arr({integer(1), integer(2), integer(3)})), std::nullopt);
  // Unlike a bad fifth element, a bad one among the first four refuses the list.
  EXPECT_EQ(safe_rect_list(arr({integer(1), PDFObject::make_name("a"), integer(3), integer(4)})),
            std::nullopt);
  // A bad fifth element is ignored.
  EXPECT_EQ(
      safe_rect_list(arr({integer(1), integer(2), integer(3), integer(4), PDFObject::null()})),
      (FloatQuadruple{1, 2, 3, 4}));
  EXPECT_EQ(safe_rect_list(integer(4)), std::nullopt);
}

}  // namespace
}  // namespace quarnel
