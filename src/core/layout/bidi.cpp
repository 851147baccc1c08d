/*
 * Turns logical-order UTF-8 into display-order UTF-8 through ICU's UTF-16 interfaces. Text is cut
 * at line feeds, each line is reordered paragraph by paragraph, and the joined result is folded
 * with NFKC if it holds Arabic presentation forms. ASCII input skips ICU at both stages. When an
 * ICU step fails, the text it was working on goes on without that step.
 */
#include "layout/bidi.hpp"

#include <unicode/ubidi.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

namespace quarnel {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t pos = 0;
  while (pos < len) {
    UChar32 c;
    // Malformed bytes become U+FFFD, so decoding has no failure path.
    U8_NEXT_OR_FFFD(p, pos, len, c);
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Past U+FFFF a character takes two units: U+1F600 becomes D83D DE00.
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

void append_utf8(std::string& out, const char16_t* s, std::int32_t len) {
  std::int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(s, i, len, c);
    char buf[4];
    std::int32_t n = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, c, err);
    if (err) continue;  // lone surrogates have no UTF-8 form; they came from no valid input
    out.append(buf, static_cast<std::size_t>(n));
  }
}

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiCloser>;

// One line's content (no line feed) in display order, paragraph by paragraph.
void append_display_order(std::string& out, std::string_view content) {
  if (is_ascii(content)) {
    // ASCII holds no right-to-left character, so a left-to-right paragraph keeps its order.
    out.append(content);
    return;
  }
  const std::u16string u = to_utf16(content);
  if (u.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    out.append(content);
    return;
  }
  const auto len = static_cast<std::int32_t>(u.size());
  UErrorCode st = U_ZERO_ERROR;
  // The line object refers to its paragraph object, so it is declared second and closed first.
  BidiPtr para(ubidi_openSized(len, 0, &st));
  BidiPtr line(ubidi_openSized(len, 0, &st));
  if (U_FAILURE(st)) {
    out.append(content);
    return;
  }
  // The first strong character sets each paragraph's direction, left-to-right if there is none.
  // ICU keeps a pointer to the text, so `u` must outlive both objects.
  ubidi_setPara(para.get(), reinterpret_cast<const UChar*>(u.data()), len, UBIDI_DEFAULT_LTR,
                nullptr, &st);
  const std::int32_t count = U_SUCCESS(st) ? ubidi_countParagraphs(para.get()) : 0;
  if (U_FAILURE(st)) {
    out.append(content);
    return;
  }
  // Option 0 below neither adds nor removes units, so the whole line's length is enough for any
  // paragraph.
  std::u16string buf(u.size(), u'\0');
  for (std::int32_t p = 0; p < count; ++p) {
    std::int32_t start = 0, limit = 0;
    ubidi_getParagraphByIndex(para.get(), p, &start, &limit, nullptr, &st);
    ubidi_setLine(para.get(), start, limit, line.get(), &st);
    const std::int32_t n = ubidi_writeReordered(line.get(), reinterpret_cast<UChar*>(buf.data()),
                                                static_cast<std::int32_t>(buf.size()), 0, &st);
    // ICU calls do nothing once the status is a failure, so it is reset to let the next paragraphs
    // still be reordered.
    if (U_FAILURE(st)) {
      // Keep the characters in logical order rather than lose them.
      st = U_ZERO_ERROR;
      append_utf8(out, u.data() + start, limit - start);
      continue;
    }
    append_utf8(out, buf.data(), n);
  }
}

bool has_arabic_presentation_form(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t pos = 0;
  while (pos < len) {
    UChar32 c;
    U8_NEXT(p, pos, len, c);
    if ((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return true;
  }
  return false;
}

}  // namespace

std::string reorder_text_per_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > pos) append_display_order(out, text.substr(pos, end - pos));
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

std::string normalize_presentation_forms_for_output(std::string_view text) {
  // One presentation form brings the whole text under NFKC: the ligature U+FB01 becomes "fi"
  // beside one and stays as it is otherwise.
  if (is_ascii(text) || !has_arabic_presentation_form(text)) return std::string(text);
  UErrorCode st = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&st);
  const std::u16string u = to_utf16(text);
  // Dividing by 20 keeps even an 18-fold expansion within the 32-bit lengths ICU takes.
  if (U_FAILURE(st) || u.size() > static_cast<std::size_t>(INT32_MAX / 20))
    return std::string(text);
  const auto len = static_cast<std::int32_t>(u.size());
  // Ask for the exact output length first: a worst-case buffer (18 units per unit for U+FDFA)
  // would be far larger than the text for long lines.
  const auto* src = reinterpret_cast<const UChar*>(u.data());
  // Measuring with no buffer reports an overflow by design; only other failures count.
  std::int32_t n = unorm2_normalize(nfkc, src, len, nullptr, 0, &st);
  if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return std::string(text);
  st = U_ZERO_ERROR;
  std::u16string buf(static_cast<std::size_t>(n) + 1, u'\0');
  n = unorm2_normalize(nfkc, src, len, reinterpret_cast<UChar*>(buf.data()),
                       static_cast<std::int32_t>(buf.size()), &st);
  if (U_FAILURE(st)) return std::string(text);
  std::string out;
  append_utf8(out, buf.data(), n);
  return out;
}

// Reordering comes first, so the ligature U+FEFB moves as one character and then unfolds to U+0644
// U+0627; folded earlier, the two letters would be swapped as well.
std::string reorder_text_for_output(std::string_view text) {
  return normalize_presentation_forms_for_output(reorder_text_per_line(text));
}

std::string collect_reordered_text(const std::vector<TextLineElement>& elements) {
  std::string joined;
  // Joined before reordering, because a right-to-left run can span many elements and must be
  // reversed as a whole.
  for (const auto& e : elements) joined += element_text(e);
  return reorder_text_for_output(joined);
}

}  // namespace quarnel
