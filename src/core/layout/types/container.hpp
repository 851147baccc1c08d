// The item union of a page layout and the containers that hold items: figures (the contents of
// a form XObject or image) and the page itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "layout/types/char.hpp"
#include "layout/types/graphics.hpp"
#include "layout/types/group.hpp"
#include "layout/types/owned.hpp"
#include "layout/types/text.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

struct LTFigure;
struct LTPage;
struct LAParams;

// Variant order is part of the contract: Char, Anno, Curve, Line, Rect, Image, TextLine,
// TextBox, Figure, Page.
using LTItem = std::variant<LTChar, LTAnno, LTCurve, LTLine, LTRect, LTImage, TextLineType,
                            TextBoxType, Owned<LTFigure>, Owned<LTPage>>;

struct LTLayoutContainer {
  LTComponent component;
  std::vector<LTItem> items;
  std::optional<std::vector<LTTextGroup>> groups;

  LTLayoutContainer() = default;
  explicit LTLayoutContainer(Rect bbox) : component(bbox) {}

  // Appends; the container's box is left as it is.
  void add(LTItem item) { items.push_back(std::move(item)); }
  // Replaces the characters by text lines and boxes (and builds the reading-order hierarchy when
  // boxes_flow is set). Applied to pages only; figures are never analysed.
  void analyze(const LAParams& laparams);
};

struct LTFigure {
  LTLayoutContainer container;
  std::string name;
  Matrix matrix;

  LTFigure() = default;
  // `bbox` is (x, y, width, height) in form space; the component is that rectangle transformed
  // by `matrix`.
  LTFigure(std::string name, Rect bbox, Matrix matrix);
  void add(LTItem item) { container.add(std::move(item)); }
};

struct LTPage {
  LTLayoutContainer container;
  std::int32_t pageid = 0;
  double rotate = 0.0;

  LTPage() = default;
  LTPage(std::int32_t id, Rect bbox, double rot) : container(bbox), pageid(id), rotate(rot) {}
  void add(LTItem item) { container.add(std::move(item)); }
  const std::optional<std::vector<LTTextGroup>>& groups() const { return container.groups; }
  void analyze(const LAParams& laparams) { container.analyze(laparams); }
};

inline LTFigure::LTFigure(std::string n, Rect bbox, Matrix m)
    : container(apply_matrix_rect(m, {bbox.x0, bbox.y0, bbox.x0 + bbox.x1, bbox.y0 + bbox.y1})),
      name(std::move(n)),
      matrix(m) {}

}  // namespace quarnel
