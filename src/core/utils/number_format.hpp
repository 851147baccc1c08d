// Number forms used by reprs and by the HTML, hOCR and XML writers.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

// Shortest round-trip digits, always with a fractional part ("612.0"); exponent form ("1e-5",
// "1.5e20") when the magnitude is nonzero and below 1e-4 or at least 1e16. "NaN", "inf", "-inf".
std::string format_float_tuple_form(double v);
void append_float_tuple_form(std::string& out, double v);
// Shortest round-trip digits without exponent and without a fraction for integral values
// ("2", "0.5", "0.00001"). "NaN", "inf", "-inf".
std::string format_float_plain_form(double v);
// Exactly three decimals, correctly rounded ("-3.000"); "NaN", "inf", "-inf".
std::string format_float_fixed3(double v);
void append_float_fixed3(std::string& out, double v);
// Truncation toward zero, clamped to the 32-bit signed range; NaN gives 0.
std::int32_t to_pixel_int(double v);

}  // namespace quarnel
