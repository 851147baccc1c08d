// SASLprep (RFC 4013), the stringprep profile (RFC 3454) that revision-6 passwords go through
// before they are hashed (ISO 32000-2, 7.6.4.3.3). The stringprep tables are those of Unicode
// 3.2 (generated into generated/saslprep_tables.cpp); normalization is ICU's NFKC.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "error/pdf_error.hpp"

namespace quarnel {

// The prepared form of UTF-8 `data` (bytes that are not UTF-8 read as U+FFFD, which is
// prohibited), or SaslPrepError "failed bidirectional check" / "failed prohibited character
// check".
Result<std::string> saslprep(std::string_view data, bool prohibit_unassigned_code_points);

// Non-ASCII spaces: table C.1.2 plus LINE SEPARATOR and PARAGRAPH SEPARATOR, without U+200B
// (which the mapping step removes first).
bool in_table_c12(char32_t c);
bool in_table_c21(char32_t c);
bool in_table_c22(char32_t c);
bool in_table_c8(char32_t c);
bool in_table_c9(char32_t c);
bool in_table_a1(char32_t c);
bool in_table_d1(char32_t c);  // RandALCat
bool in_table_d2(char32_t c);  // LCat
bool in_table_b1(char32_t c);

// Spaces, C.2.1 to C.9, then D.2 (check_d2) or D.1 (check_d1), then A.1 (check_a1).
bool is_prohibited(char32_t c, bool check_d1, bool check_d2, bool check_a1);

}  // namespace quarnel
