/*
 * Prepares a password in one pass over code points, then normalizes and checks it. Mapping drops
 * some characters and turns non-ASCII spaces into U+0020, and NFKC runs on the result. The
 * direction and prohibition checks come last because normalization can produce characters the
 * input did not hold. The table predicates serve both the mapping and the checks.
 */
#include "document/saslprep.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "document/generated/saslprep_tables.hpp"

namespace quarnel {

namespace t = stringprep_tables;

bool in_table_c12(char32_t c) {
  // U+0020 is left out, so spaces written by the mapping step pass is_prohibited.
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
bool in_table_b1(char32_t c) {
  return in_ranges(t::kB1, c);
}
bool in_table_c21(char32_t c) {
  return in_ranges(t::kC21, c);
}
bool in_table_c22(char32_t c) {
  return in_ranges(t::kC22, c);
}
bool in_table_c8(char32_t c) {
  return in_ranges(t::kC8, c);
}
bool in_table_c9(char32_t c) {
  return in_ranges(t::kC9, c);
}
bool in_table_a1(char32_t c) {
  return in_ranges(t::kA1, c);
}
bool in_table_d1(char32_t c) {
  return in_ranges(t::kD1, c);
}
bool in_table_d2(char32_t c) {
  return in_ranges(t::kD2, c);
}

bool is_prohibited(char32_t c, bool check_d1, bool check_d2, bool check_a1) {
  if (in_table_c12(c) || in_table_c21(c) || in_table_c22(c) || in_ranges(t::kC3, c) ||
      in_ranges(t::kC4, c) || in_ranges(t::kC5, c) || in_ranges(t::kC6, c) ||
      in_ranges(t::kC7, c) || in_table_c8(c) || in_table_c9(c)) {
    return true;
  }
  if (check_d2 && in_table_d2(c)) return true;
  if (check_d1 && in_table_d1(c)) return true;
  return check_a1 && in_table_a1(c);
}

Result<std::string> saslprep(std::string_view data, bool prohibit_unassigned_code_points) {
  if (data.empty()) return std::string();
  // ICU reads ill-formed UTF-8 as U+FFFD, which the prohibition step then refuses.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(data.data(), static_cast<int32_t>(data.size())));
  icu::UnicodeString mapped;
  // Steps by code point: one above U+FFFF takes two UTF-16 units, and i moves by 2.
  for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
    const auto c = static_cast<char32_t>(input.char32At(i));
    if (in_table_b1(c)) continue;
    if (in_table_c12(c)) {
      mapped.append(static_cast<UChar32>(0x20));
    } else {
      mapped.append(static_cast<UChar32>(c));
    }
  }
  // Input made only of dropped characters, such as a lone U+00AD, succeeds as empty; char32At(0)
  // below needs at least one character.
  if (mapped.isEmpty()) return std::string();

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || nfkc == nullptr) {
    return fail(PdfError::saslprep_error("normalization unavailable"));
  }
  const icu::UnicodeString normalized = nfkc->normalize(mapped, status);
  if (U_FAILURE(status)) return fail(PdfError::saslprep_error("normalization unavailable"));
  if (normalized.isEmpty()) return std::string();

  const auto first = static_cast<char32_t>(normalized.char32At(0));
  // Stepping back one code point keeps a final surrogate pair whole.
  const auto last =
      static_cast<char32_t>(normalized.char32At(normalized.moveIndex32(normalized.length(), -1)));
  // The first character fixes the direction for the whole string. U+05D0 followed by "1" fails
  // here, as the digit is not in D.1.
  const bool rtl = in_table_d1(first);
  if (rtl && !in_table_d1(last))
    return fail(PdfError::saslprep_error("failed bidirectional check"));
  for (int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1)) {
    const auto c = static_cast<char32_t>(normalized.char32At(i));
    // Exactly one direction table is forbidden: "a" then U+05D0 starts outside D.1, so check_d1 is
    // set and U+05D0 is refused.
    if (is_prohibited(c, !rtl, rtl, prohibit_unassigned_code_points)) {
      return fail(PdfError::saslprep_error("failed prohibited character check"));
    }
  }
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace quarnel
