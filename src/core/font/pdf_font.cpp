#include "font/pdf_font.hpp"

namespace quarnel {

const WidthMap& PDFFont::widths() const {
  static const WidthMap& empty = *new WidthMap();  // never destroyed: read by any thread
  return empty;
}

}  // namespace quarnel
