/*
 * Emits the interpreter code for both layout devices; each extern template declaration in the
 * header needs its matching instantiation here, or callers fail to link.
 */
#include "layout/device/page_interpreters.hpp"

namespace quarnel {

template class PDFPageInterpreter<PDFPageAggregator>;
template class PDFPageInterpreter<PDFTableCollector>;

}  // namespace quarnel
