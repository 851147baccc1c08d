// The lenient reader of ToUnicode CMap streams (ISO 32000-1, 9.10.3). It reads the text line by
// line, like the many producers whose CMaps are not well-formed PostScript expect, and keeps
// every entry it can read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "font/unicode_map.hpp"

namespace quarnel {

// Never fails; unreadable entries are left out, so unreadable data gives an empty map.
UnicodeMap parse_tounicode_cmap(std::span<const std::uint8_t> data);

// Every "<...>" run of the line in order, brackets included.
std::vector<std::string_view> extract_hex_sequences(std::string_view line);
// "<1A2B>" to 0x1A2B; nothing for empty text, non-hex characters or overflow.
std::optional<std::uint32_t> parse_hex_value(std::string_view text);
// "<00410042>" to its bytes; nothing for an odd digit count or a non-hex pair.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text);

}  // namespace quarnel
