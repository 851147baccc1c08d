#include "font/pdf_font.hpp"

namespace quarnel {

const WidthMap& PDFFont::widths() const {
  static const WidthMap empty;
  return empty;
}

}  // namespace quarnel
