#include "model/state.hpp"

#include <cstdlib>

namespace quarnel {

PredefinedColorSpaces::PredefinedColorSpaces() {
  rows_.reserve(9);
  rows_.emplace_back("DeviceGray", 1);
  rows_.emplace_back("CalRGB", 3);
  rows_.emplace_back("CalGray", 1);
  rows_.emplace_back("Lab", 3);
  rows_.emplace_back("DeviceRGB", 3);
  rows_.emplace_back("DeviceCMYK", 4);
  rows_.emplace_back("Separation", 1);
  rows_.emplace_back("Indexed", 1);
  rows_.emplace_back("Pattern", 1);
}

const PDFColorSpace* PredefinedColorSpaces::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const PredefinedColorSpaces& predefined_colorspaces() {
  // Built by exactly one thread, the others wait for it; never destroyed, as a page may still be
  // interpreted on a stream's thread while the process ends.
  static const PredefinedColorSpaces& table = *new PredefinedColorSpaces();
  return table;
}

std::vector<double> Color::to_vec() const {
  const Color* c = this;
  // Nested uncoloured patterns are followed down to the first other colour.
  while (auto* p = std::get_if<PatternUncolored>(&c->v_)) {
    if (!p->base) return {};
    c = p->base.get();
  }
  if (auto* g = std::get_if<Gray>(&c->v_)) return {g->g};
  if (auto* r = std::get_if<Rgb>(&c->v_)) return {r->r, r->g, r->b};
  if (auto* k = std::get_if<Cmyk>(&c->v_)) return {k->c, k->m, k->y, k->k};
  return {};
}

PDFGraphicState::PDFGraphicState() {
  const PDFColorSpace* gray = PREDEFINED_COLORSPACE.find("DeviceGray");
  // The table is fixed and always holds this row.
  if (!gray) std::abort();
  scs = *gray;
  ncs = *gray;
}

}  // namespace quarnel
