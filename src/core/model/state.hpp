// The interpreter's drawing state: colours, colour spaces, the graphics state and the text
// state. Plain values; copies are deep except for the font, which is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/geometry.hpp"

namespace quarnel {

class PDFCIDFont;

struct PDFColorSpace {
  std::string name;
  std::size_t ncomponents = 0;

  PDFColorSpace() = default;
  PDFColorSpace(std::string n, std::size_t count) : name(std::move(n)), ncomponents(count) {}
  static PDFColorSpace create(std::string name, std::size_t ncomponents) {
    return PDFColorSpace(std::move(name), ncomponents);
  }
  friend bool operator==(const PDFColorSpace&, const PDFColorSpace&) = default;
};

// The fixed table of named colour spaces, built once on first use (thread-safe) and then only
// read. Names compare exactly.
class PredefinedColorSpaces {
 public:
  const PDFColorSpace* find(std::string_view name) const;
  std::size_t size() const { return rows_.size(); }

 private:
  friend const PredefinedColorSpaces& predefined_colorspaces();
  PredefinedColorSpaces();
  std::vector<PDFColorSpace> rows_;
};
const PredefinedColorSpaces& predefined_colorspaces();
#define PREDEFINED_COLORSPACE (::quarnel::predefined_colorspaces())

class Color {
 public:
  struct Gray {
    double g = 0.0;
    friend bool operator==(const Gray&, const Gray&) = default;
  };
  struct Rgb {
    double r = 0.0, g = 0.0, b = 0.0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
  };
  struct Cmyk {
    double c = 0.0, m = 0.0, y = 0.0, k = 0.0;
    friend bool operator==(const Cmyk&, const Cmyk&) = default;
  };
  struct PatternColored {
    std::string name;
    friend bool operator==(const PatternColored&, const PatternColored&) = default;
  };
  struct PatternUncolored {
    std::unique_ptr<Color> base;
    std::string name;
    PatternUncolored(Color b, std::string n)
        : base(std::make_unique<Color>(std::move(b))), name(std::move(n)) {}
    PatternUncolored(const PatternUncolored& o)
        : base(o.base ? std::make_unique<Color>(*o.base) : nullptr), name(o.name) {}
    PatternUncolored(PatternUncolored&&) noexcept = default;
    PatternUncolored& operator=(const PatternUncolored& o) {
      if (this != &o) *this = PatternUncolored(o);
      return *this;
    }
    PatternUncolored& operator=(PatternUncolored&&) noexcept = default;
    friend bool operator==(const PatternUncolored& a, const PatternUncolored& b) {
      if (a.name != b.name || !a.base != !b.base) return false;
      return !a.base || *a.base == *b.base;
    }
  };
  using Value = std::variant<Gray, Rgb, Cmyk, PatternColored, PatternUncolored>;

  Color() : v_(Gray{0.0}) {}
  Color(Value v) : v_(std::move(v)) {}  // NOLINT: implicit from a variant alternative
  static Color gray(double g) { return Color(Gray{g}); }
  static Color rgb(double r, double g, double b) { return Color(Rgb{r, g, b}); }
  static Color cmyk(double c, double m, double y, double k) { return Color(Cmyk{c, m, y, k}); }

  const Value& value() const { return v_; }
  // The components; a coloured pattern has none, an uncoloured one those of its base colour.
  std::vector<double> to_vec() const;
  friend bool operator==(const Color& a, const Color& b) { return a.v_ == b.v_; }

 private:
  Value v_;
};

struct PDFGraphicState {
  double linewidth = 0.0;
  std::optional<std::int32_t> linecap;
  std::optional<std::int32_t> linejoin;
  std::optional<double> miterlimit;
  std::optional<std::pair<std::vector<double>, double>> dash;
  std::optional<std::string> intent;
  std::optional<double> flatness;
  Color scolor;
  PDFColorSpace scs;
  Color ncolor;
  PDFColorSpace ncs;

  // Line width 0, no optional field, both colours Gray(0) in "DeviceGray".
  PDFGraphicState();
  PDFGraphicState copy() const { return *this; }
};

struct PDFTextState {
  std::shared_ptr<const PDFCIDFont> font;
  std::optional<std::string> fontname;
  double fontsize = 0.0;
  double charspace = 0.0;
  double wordspace = 0.0;
  double scaling = 100.0;
  double leading = 0.0;
  std::int32_t render = 0;
  double rise = 0.0;
  Matrix matrix;
  Point linematrix;

  // The copy shares the font.
  PDFTextState copy() const { return *this; }
  // Text matrix to the identity and line matrix to (0, 0); nothing else changes.
  void reset() {
    matrix = Matrix{};
    linematrix = Point{};
  }
};

}  // namespace quarnel
