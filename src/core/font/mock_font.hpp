// MockPdfFont: a font made of a descriptor and a width table alone, for callers that build
// fonts by hand rather than from a document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "font/pdf_font.hpp"
#include "model/object.hpp"

namespace quarnel {

class MockPdfFont final : public PDFFont {
 public:
  PDFDict descriptor;
  std::unordered_map<std::uint32_t, std::optional<double>> widths_by_cid;
  double default_width_value = 0;

  MockPdfFont(PDFDict desc, std::unordered_map<std::uint32_t, std::optional<double>> widths,
              double default_width = 0)
      : descriptor(std::move(desc)),
        widths_by_cid(std::move(widths)),
        default_width_value(default_width) {}

  // The decimal digits of the id.
  std::optional<std::string> to_unichr(std::uint32_t cid) const override {
    return std::to_string(cid);
  }
  // The entry's width when it has one, else the default; no standard-metrics fallback.
  double char_width(std::uint32_t cid) const override {
    const auto it = widths_by_cid.find(cid);
    if (it != widths_by_cid.end() && it->second) return *it->second * 0.001;
    return default_width_value * 0.001;
  }
};

}  // namespace quarnel
