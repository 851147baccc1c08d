// The font interface the layout device talks to: text, widths and displacements per character
// id. Implementations are immutable once built, so every operation may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "font/width_map.hpp"

namespace quarnel {

// The displacement of one glyph: horizontal width, or vertical (vx, vy) in glyph units.
struct CharDisp {
  struct Horizontal {
    double width = 0;
    friend bool operator==(const Horizontal&, const Horizontal&) = default;
  };
  struct Vertical {
    std::optional<double> vx;
    double vy = 0;
    friend bool operator==(const Vertical&, const Vertical&) = default;
  };
  std::variant<Horizontal, Vertical> value;
  friend bool operator==(const CharDisp&, const CharDisp&) = default;
};

class PDFFont {
 public:
  virtual ~PDFFont() = default;

  virtual std::optional<std::string> to_unichr(std::uint32_t cid) const = 0;
  // Width in text-space units.
  virtual double char_width(std::uint32_t cid) const = 0;
  // In glyph units (1/1000 of text space).
  virtual double default_width() const { return 0; }
  virtual const WidthMap& widths() const;
  virtual std::optional<std::string_view> fontname() const { return std::nullopt; }
  virtual double hscale() const { return 0.001; }
  virtual bool is_vertical() const { return false; }
  virtual CharDisp char_disp(std::uint32_t cid) const {
    return CharDisp{CharDisp::Horizontal{char_width(cid)}};
  }
  virtual double get_descent() const { return 0; }
};

}  // namespace quarnel
