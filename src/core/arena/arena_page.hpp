// The compact form of one recorded page: what the page drew, with texts as interned-text keys
// and colours as ColorIds of the page's arena, and item lists in the arena's region storage.
// Point lists, original paths and dash arrays are owned by their items.
//
// Lifetime: an ArenaPage (and every key and colour id in it) is valid only with the arena it was
// recorded in and only until that arena is reset; consume it before the next page.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "arena/page_arena.hpp"
#include "layout/types/container.hpp"
#include "layout/types/graphics.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

struct ArenaChar {
  Rect bbox;
  TextKey text = 0;
  TextKey fontname = 0;
  double size = 0.0;
  bool upright = false;
  double adv = 0.0;
  Matrix matrix;
  std::optional<std::int32_t> mcid;
  OptTextKey tag = kNoTextKey;
  OptTextKey ncs_name = kNoTextKey;
  OptTextKey scs_name = kNoTextKey;
  ColorId ncolor = 0;
  ColorId scolor = 0;
};

// What lines, rectangles and curves share besides their geometry.
struct ArenaPaint {
  double linewidth = 0.0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  ColorId stroking_color = 0;
  ColorId non_stroking_color = 0;
  std::optional<std::vector<OriginalPathSegment>> original_path;
  std::optional<DashingStyle> dashing_style;
  std::optional<std::int32_t> mcid;
  OptTextKey tag = kNoTextKey;
};

struct ArenaLine {
  ArenaPaint paint;
  Point p0;
  Point p1;
};

// `bbox` is the first and the third corner of the painted rectangle, not reordered.
struct ArenaRect {
  ArenaPaint paint;
  Rect bbox;
};

struct ArenaCurve {
  ArenaPaint paint;
  std::vector<Point> pts;
};

using ArenaKeyList = std::pmr::vector<TextKey>;

struct ArenaImage {
  TextKey name = 0;
  Rect bbox;
  std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize;
  bool imagemask = false;
  std::int32_t bits = 1;
  ArenaKeyList colorspace;
  // The file written for this draw, when an image writer wrote one.
  std::optional<TextKey> file;
};

struct ArenaFigure;
struct ArenaItem;
using ArenaItemList = std::pmr::vector<ArenaItem>;

// `bbox` is (x, y, width, height) in the figure's own space as begin_figure received it;
// `matrix` the figure matrix combined with the transformation current when the figure began.
struct ArenaFigure {
  TextKey name = 0;
  Rect bbox;
  Matrix matrix;
  ArenaItemList items;

  void add(ArenaItem item);
};

// One recorded item. Variant order: Char, Line, Rect, Curve, Image, Figure.
struct ArenaItem {
  std::variant<ArenaChar, ArenaLine, ArenaRect, ArenaCurve, ArenaImage, ArenaFigure> v;
};

inline void ArenaFigure::add(ArenaItem item) {
  items.push_back(std::move(item));
}

struct ArenaPage {
  std::int32_t pageid = 0;
  Rect bbox;
  double rotate = 0.0;
  ArenaItemList items;

  void add(ArenaItem item) { items.push_back(std::move(item)); }
};

// The owned layout object of one arena item (figures with their children, in order). Keys and
// colour ids are resolved through `arena`, which must be the arena the item was recorded in.
LTItem materialize_item(ArenaItem&& item, const ArenaLookup& arena);

// A whole recorded page as an LTPage with no groups; nothing is analysed.
LTPage materialize_page(ArenaPage&& page, const ArenaLookup& arena);

}  // namespace quarnel
