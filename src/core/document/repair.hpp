// Repair of page boxes written with their corners in the wrong order ("/MediaBox [612 792 0 0]",
// as some scanner software writes it), done on the raw bytes of a PDF file without parsing it.
// Each literal "/MediaBox" and "/CropBox" array of four numbers whose lower-left x or y is
// greater than its upper-right one has the two number tokens exchanged in place. The output has
// exactly the input's length and every byte outside the exchanged tokens is unchanged, so
// cross-reference offsets and stream lengths stay valid.
//
// The search is a plain byte search: keys inside strings, comments and uncompressed streams
// count too. Every pass is a single forward scan, so the work is linear in the input.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

// A repaired copy of `input` ("/MediaBox" arrays first, then "/CropBox" arrays); the input is
// not touched. Never fails: input without a box to repair gives an identical copy.
Result<std::vector<std::uint8_t>> repair_bytes(std::span<const std::uint8_t> input);
inline Result<std::vector<std::uint8_t>> repair_bytes(std::string_view input) {
  return repair_bytes(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

// Repairs, in place, every array written right after an occurrence of `key` (whitespace may
// stand between). A key followed by anything but "[" (an indirect reference, say) is skipped.
// An array without a closing "]" anywhere after it ends the pass for this key. Brackets do not
// nest: the content runs to the first "]".
void fix_box(std::span<std::uint8_t> data, std::string_view key);

// Array content split into whitespace-separated tokens. Whitespace here is TAB, LF, FF, CR and
// space; NUL is an ordinary byte. separators[i] is the whitespace run before tokens[i];
// separators[0] + tokens[0] + ... + separators[n-1] + tokens[n-1] + trailing is the content.
// The views point into the content given to parse_tokens.
struct BoxTokens {
  std::vector<std::string_view> tokens;
  std::vector<std::string_view> separators;
  std::string_view trailing;
};
BoxTokens parse_tokens(std::string_view content);

// The content of a box array with its corners put in order: tokens 0 and 2 exchanged when
// x0 > x1, tokens 1 and 3 when y0 > y1 (strict comparisons; NaN never exchanges), whitespace
// left where it was. Nothing unless the content is exactly four number tokens (see
// parse_float_literal). A box already in order gives its content unchanged.
std::optional<std::string> reorder_box_content(std::string_view content);

}  // namespace quarnel
