// Lenient casts of PDF objects to numbers, colours, rectangles and matrices. Producers write
// numbers where the standard wants them, but also as strings ("(3.5)") and of the wrong kind;
// these casts take what is usable and give an empty optional for the rest. None of them fails.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/object.hpp"

namespace quarnel {

using FloatTriple = std::array<double, 3>;
using FloatQuadruple = std::array<double, 4>;
using FloatMatrix = std::array<double, 6>;

// The integer of an Int; a Real gives nothing.
std::optional<std::int64_t> safe_int(const PDFObject& obj);

// Int and Real as a double; a String whose whole text is a decimal number (see
// parse_strict_float); nothing for anything else.
std::optional<double> safe_float(const PDFObject& obj);

std::optional<FloatTriple> safe_float_triple(const PDFObject& a, const PDFObject& b,
                                             const PDFObject& c);
// Values are not clamped to 0..1.
std::optional<FloatTriple> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b);

std::optional<FloatQuadruple> safe_float_quadruple(const PDFObject& a, const PDFObject& b,
                                                   const PDFObject& c, const PDFObject& d);
std::optional<FloatQuadruple> safe_rect(const PDFObject& x0, const PDFObject& y0,
                                        const PDFObject& x1, const PDFObject& y1);
// Values are not clamped to 0..1.
std::optional<FloatQuadruple> safe_cmyk(const PDFObject& c, const PDFObject& m, const PDFObject& y,
                                        const PDFObject& k);
// The first four elements of an Array of at least four; further elements are ignored.
std::optional<FloatQuadruple> safe_rect_list(const PDFObject& obj);

std::optional<FloatMatrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c,
                                       const PDFObject& d, const PDFObject& e, const PDFObject& f);

// Parses text that is, in its entirety, a decimal floating-point literal: an optional sign,
// digits with an optional fraction and an optional exponent ("1", "-2.5", ".5", "5.", "1e-3"),
// or the words inf, infinity and nan in any letter case (after an optional sign). No
// whitespace, no hexadecimal form, no "nan(...)". A value too large for a double (1e400)
// becomes a signed infinity, one too small a signed zero.
std::optional<double> parse_float_literal(std::string_view text);

// parse_float_literal without the infinities: a value too large for a double (1e400, inf)
// gives nothing; NaN is accepted.
std::optional<double> parse_strict_float(std::string_view text);

}  // namespace quarnel
