/*
 * Fixes the exact text that three float formatters produce, and how a double is narrowed to a
 * pixel integer. The formatters differ in when they use an exponent and whether a whole number
 * keeps its decimals, while NaN reads "NaN" in each.
 */
#include "utils/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarnel {
namespace {

// The form turns to an exponent below 0.0001 and from 1e16 up: 0.0001 and 9999999999999998.0 stay
// positional, 1e-5 and 1e16 do not.
TEST(NumberFormatTest, TupleForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {612.0, "612.0"},   {0.5, "0.5"},          {-0.0, "-0.0"},      {0.0, "0.0"},
      {1e-5, "1e-5"},     {2.5e-5, "2.5e-5"},    {1e16, "1e16"},      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"}, {9999999999999998.0, "9999999999999998.0"}, {0.1, "0.1"},
      {-72.25, "-72.25"}, {NAN, "NaN"},          {inf, "inf"},        {-inf, "-inf"},
      {123456.789, "123456.789"},
  };
  for (auto& c : cases) EXPECT_EQ(format_float_tuple_form(c.v), c.text) << c.text;
}

// No exponent here, however long the digits get, and whole numbers drop the ".0".
TEST(NumberFormatTest, PlainForm) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2.0, "2"},         {0.5, "0.5"}, {0.00001, "0.00001"}, {1e20, "100000000000000000000"},
      {-0.0, "-0"},       {NAN, "NaN"}, {-1.25, "-1.25"},     {0.1, "0.1"},
  };
  for (auto& c : cases) EXPECT_EQ(format_float_plain_form(c.v), c.text) << c.text;
}

TEST(NumberFormatTest, FixedAndPixels) {
  EXPECT_EQ(format_float_fixed3(10), "10.000");
  EXPECT_EQ(format_float_fixed3(20.5), "20.500");
  EXPECT_EQ(format_float_fixed3(-0.0004), "-0.000");
  EXPECT_EQ(format_float_fixed3(NAN), "NaN");
  EXPECT_EQ(format_float_fixed3(-INFINITY), "-inf");
  // Truncates toward zero, where a floor would give -3; values out of range stop at the 32-bit
  // limits.
  EXPECT_EQ(to_pixel_int(-2.7), -2);
  EXPECT_EQ(to_pixel_int(NAN), 0);
  EXPECT_EQ(to_pixel_int(1e12), 2147483647);
  EXPECT_EQ(to_pixel_int(-1e12), -2147483648);
}

}  // namespace
}  // namespace quarnel
