#include "layout/types/text.hpp"

#include <algorithm>
#include <cmath>

#include "layout/bidi.hpp"

namespace quarnel {

const std::string& element_text(const TextLineElement& e) {
  if (const auto* c = std::get_if<Owned<LTChar>>(&e)) return (*c)->text;
  return std::get<LTAnno>(e).text;
}

std::string LTTextLineHorizontal::get_text() const {
  return collect_reordered_text(elements);
}
std::string LTTextLineVertical::get_text() const {
  return collect_reordered_text(elements);
}

namespace {

// Descending by value; NaN keys, which the ordering counts as equal to everything, are placed
// after all numbers so that the comparator stays a strict weak ordering.
bool before_desc(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

template <typename Lines>
std::string lines_text(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l.get_text();
  return out;
}

}  // namespace

void LTTextBoxHorizontal::analyze() {
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return before_desc(a.component.y1, b.component.y1);
  });
}

void LTTextBoxVertical::analyze() {
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return before_desc(a.component.x1, b.component.x1);
  });
}

std::string LTTextBoxHorizontal::get_text() const {
  return lines_text(lines);
}
std::string LTTextBoxVertical::get_text() const {
  return lines_text(lines);
}

}  // namespace quarnel
