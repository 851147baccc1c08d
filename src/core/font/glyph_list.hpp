// Glyph names to text (the Adobe Glyph List rules): the process-wide table GLYPH_TO_CHAR built
// from the Adobe Glyph List 2.0 text, and `name2unicode`, which also understands the "uniXXXX",
// "uXXXX[XX]", ligature ("f_i") and suffix ("a.sc") forms.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "error/pdf_error.hpp"

namespace quarnel {

// Glyph name to its one character. Keys view the built-in glyph list text, which lives for the
// whole process.
using GlyphTable = std::unordered_map<std::string_view, char32_t>;

// The table, built on first use (concurrent first users wait for one build); read-only after.
// Safe to call from any thread.
const GlyphTable& glyphname2unicode();

// The text a glyph name stands for, as UTF-8. Fails with UnknownGlyph (the offending name or
// component) or InvalidUnicode (the number of a "u" form outside Unicode).
Result<std::string> name2unicode(std::string_view name);

}  // namespace quarnel
