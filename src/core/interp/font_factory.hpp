// The font factory of real runs: every font resource built by font loading, through the
// document's font source when the interpreter has one.
#pragma once

#include "interp/page_input.hpp"

namespace quarnel {

FontFactory document_font_factory();

}  // namespace quarnel
