// Plain values that flow through table extraction: characters, ruling edges, words, boxes and
// the caller-given rulings and page geometry.
//
// Every coordinate here is a top-left page coordinate in PDF units: x grows to the right and y
// ("top", "bottom") grows downward.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel {

enum class Orientation : std::uint8_t { Horizontal, Vertical };

enum class TextDir : std::uint8_t { Ttb, Btt, Ltr, Rtl };

// A box: x0, top, x1, bottom.
struct BBox {
  double x0 = 0.0;
  double top = 0.0;
  double x1 = 0.0;
  double bottom = 0.0;
  friend bool operator==(const BBox&, const BBox&) = default;
};

// A point (x, y) in top-left page coordinates.
struct TablePoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const TablePoint&, const TablePoint&) = default;
};

// What an edge came from. The texts are static; an edge only points at them.
namespace edge_type {
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kRectEdge = "rect_edge";
inline constexpr std::string_view kCurveEdge = "curve_edge";
inline constexpr std::string_view kWordEdge = "word_edge";
inline constexpr std::string_view kExplicitEdge = "explicit_edge";
}  // namespace edge_type

// One ruling segment. `orientation` is absent for a segment that is neither horizontal nor
// vertical.
struct EdgeObj {
  double x0 = 0.0;
  double x1 = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<Orientation> orientation;
  std::string_view object_type = edge_type::kLine;

  BBox bbox() const { return BBox{x0, top, x1, bottom}; }
};

// One character as table input. `text` is the key of the character's text in the page arena
// (never zero); it resolves only through the arena the character came from.
struct CharObj {
  std::uint32_t text = 0;
  double x0 = 0.0;
  double x1 = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double doctop = 0.0;
  double width = 0.0;
  double height = 0.0;
  double size = 0.0;
  bool upright = true;
};

// Index of a character in the page's list of CharObj.
using CharId = std::size_t;

// One word; owns its text.
struct WordObj {
  std::string text;
  double x0 = 0.0;
  double x1 = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double doctop = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool upright = true;
  TextDir direction = TextDir::Ltr;
};

// An exact key of an edge's box: the raw bits of x0, top, x1 and bottom, so 0.0 and -0.0 differ.
struct BBoxKey {
  std::uint64_t x0 = 0;
  std::uint64_t top = 0;
  std::uint64_t x1 = 0;
  std::uint64_t bottom = 0;

  static BBoxKey of(const EdgeObj& e) {
    return BBoxKey{std::bit_cast<std::uint64_t>(e.x0), std::bit_cast<std::uint64_t>(e.top),
                   std::bit_cast<std::uint64_t>(e.x1), std::bit_cast<std::uint64_t>(e.bottom)};
  }
  friend bool operator==(const BBoxKey&, const BBoxKey&) = default;
  // Lexicographic order of the four words as unsigned integers (an internal order for merging,
  // not a geometric one).
  friend auto operator<=>(const BBoxKey&, const BBoxKey&) = default;
};

struct BBoxKeyHash {
  std::size_t operator()(const BBoxKey& k) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t w : {k.x0, k.top, k.x1, k.bottom}) {
      h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

// A caller-given ruling. Alternatives, in this order: Coord (the x of a vertical or the y of a
// horizontal line across the page box), Edge (used when its orientation matches the list),
// Rect (its sides of the list's direction), Curve (its segments of the list's direction).
using ExplicitLine = std::variant<double, EdgeObj, BBox, std::vector<TablePoint>>;

// One page's geometry for table extraction.
struct PageGeometry {
  BBox page_bbox;                    // top-left page coordinates
  std::array<double, 4> mediabox{};  // x0, y0, x1, y1 in PDF user space, y up
  double initial_doctop = 0.0;
  bool force_crop = false;
};

}  // namespace quarnel
