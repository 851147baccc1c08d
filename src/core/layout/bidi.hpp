// Text leaving the library in display order: right-to-left runs reordered line by line with the
// Unicode Bidirectional Algorithm (UAX #9, no mirroring, nothing removed) and Arabic
// presentation forms folded with NFKC. Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "layout/types/text.hpp"

namespace quarnel {

// Each line (cut after every U+000A) in display order; line feeds stay where they are. The
// result holds exactly the characters of the input.
std::string reorder_text_per_line(std::string_view text);

// NFKC of the whole text when it holds a character of U+FB50..U+FDFF or U+FE70..U+FEFF.
std::string normalize_presentation_forms_for_output(std::string_view text);

std::string reorder_text_for_output(std::string_view text);

// Element texts concatenated in order, then reorder_text_for_output.
std::string collect_reordered_text(const std::vector<TextLineElement>& elements);

}  // namespace quarnel
