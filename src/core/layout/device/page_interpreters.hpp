// The page interpreter over each layout device, compiled once in the library (callers include
// this header instead of instantiating the interpreter template themselves).
#pragma once

#include "interp/interpreter.hpp"
#include "layout/device/layout_analyzer.hpp"

namespace quarnel {

extern template class PDFPageInterpreter<PDFPageAggregator>;
extern template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace quarnel
