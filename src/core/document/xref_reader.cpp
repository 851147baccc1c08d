// Locating and loading the chain of cross-reference sections: the start offset, classic
// "xref" tables and the order of sections along "Prev" and "XRefStm".
#include <fmt/format.h>

#include <unordered_set>

#include "document/byte_scan.hpp"
#include "document/pdf_document.hpp"
#include "parser/pdf_parser.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

namespace {

// How far back from the end of the file the "startxref" keyword is looked for; one lying earlier
// counts as missing.
constexpr std::size_t kStartXrefWindow = 1024;

// Everything up to the first LF or CR, then every LF and CR after it.
std::size_t skip_rest_of_line(ByteSpan data, std::size_t pos) {
  while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
  while (pos < data.size() && (data[pos] == '\n' || data[pos] == '\r')) ++pos;
  return pos;
}

// Stops at a line end, so an entry without its type letter does not borrow the first byte of the
// next line.
std::size_t skip_spaces(ByteSpan data, std::size_t pos) {
  while (pos < data.size() && data[pos] == ' ') ++pos;
  return pos;
}

// A direct integer of the trailer, as an offset (negative values wrap to huge offsets, which
// then fail to load).
std::optional<std::size_t> trailer_offset(const PDFDict& trailer, std::string_view key) {
  const PDFObject* v = trailer.get(key);
  if (v == nullptr || v->if_int() == nullptr) return std::nullopt;
  return static_cast<std::size_t>(*v->if_int());
}

}  // namespace

// Takes the last keyword in the window, since an incremental update appends its own and the newest
// section has to be read first. The number is returned unchecked; load_xref_at compares it with
// the file size.
Result<std::size_t> PDFDocument::find_startxref() const {
  ByteSpan data = data_.span();
  if (data.size() < 9) return fail(PdfError::syntax_error("PDF too small"));
  // A 5000-byte file is searched from offset 3976, one of 1024 bytes or fewer from its start.
  std::size_t window = data.size() > kStartXrefWindow ? data.size() - kStartXrefWindow : 0;
  auto hit = rfind_bytes(data, "startxref", window);
  if (!hit) return fail(PdfError::no_valid_xref());
  std::size_t pos = skip_xref_whitespace(data, *hit + 9);
  std::size_t digits = pos;
  while (pos < data.size() && is_ascii_digit(data[pos])) ++pos;
  auto value = parse_digits(data.subspan(digits, pos - digits), SIZE_MAX);
  if (!value) return fail(PdfError::no_valid_xref());
  return static_cast<std::size_t>(*value);
}

// Appends to xrefs_ in lookup order: a section, then the stream its "XRefStm" names, then the
// section at "Prev". On an error the sections already appended stay in xrefs_.
Result<void> PDFDocument::load_xrefs(std::size_t start, const CancelToken* cancel) {
  std::unordered_set<std::size_t> visited;
  std::size_t current = start;
  // An offset seen before ends the chain without an error: with 100 leading to 900 and 900 back to
  // 100, two sections are loaded.
  while (visited.insert(current).second) {
    XRef section = QUARNEL_TRY(load_xref_at(current, cancel));
    // Both offsets are read before the section is moved into xrefs_, which takes its trailer
    // along.
    auto xrefstm = trailer_offset(section.trailer, "XRefStm");
    auto prev = trailer_offset(section.trailer, "Prev");
    xrefs_.push_back(std::move(section));
    if (xrefstm && !visited.count(*xrefstm)) {
      auto stm = load_xref_stream(*xrefstm, cancel);
      // Only cancellation stops the load here. A stream that cannot be read is passed over and the
      // "Prev" chain goes on; the stream's own "Prev" is not followed.
      if (!stm && stm.error().is_cancelled()) return fail(stm.error());
      if (stm) {
        xrefs_.push_back(std::move(*stm));
        visited.insert(*xrefstm);
      }
    }
    if (!prev) break;
    current = *prev;
  }
  return {};
}

Result<XRef> PDFDocument::load_xref_at(std::size_t pos, const CancelToken* cancel) const {
  if (cancel_requested(cancel)) return fail(cancelled_error());
  if (pos >= data_.size())
    return fail(PdfError::syntax_error(
        fmt::format("xref offset {} exceeds file size {}", pos, data_.size())));
  if (starts_with_at(data_.span(), pos, "xref")) return load_traditional_xref(pos, cancel);
  return load_xref_stream(pos, cancel);
}

// Reads subsections until "trailer" or the end of the data. Running out of data between
// subsections still gives a section, with an empty trailer, but an unreadable number fails the
// whole section. Free entries are not recorded.
Result<XRef> PDFDocument::load_traditional_xref(std::size_t pos, const CancelToken* cancel) const {
  ByteSpan data = data_.span();
  XRef section;
  pos = skip_xref_whitespace(data, pos + 4);
  bool has_trailer = false;
  while (true) {
    pos = skip_xref_whitespace(data, pos);
    if (pos >= data.size()) break;
    if (starts_with_at(data, pos, "trailer")) {
      pos += 7;
      has_trailer = true;
      break;
    }
    auto [start, n1] = QUARNEL_TRY(read_number(data.subspan(pos)));
    pos = skip_xref_whitespace(data, pos + n1);
    auto [count, n2] = QUARNEL_TRY(read_number(data.subspan(pos)));
    pos = skip_rest_of_line(data, pos + n2);
    auto first = static_cast<std::uint64_t>(start);
    // Every entry consumes at least one digit, so a huge count ends at the data's end.
    for (std::int64_t k = 0; k < count; ++k) {
      if (static_cast<std::uint64_t>(k) % kEntriesPerCancelLook == 0 && cancel_requested(cancel))
        return fail(cancelled_error());
      auto [offset, n3] = QUARNEL_TRY(read_number(data.subspan(pos)));
      pos = skip_spaces(data, pos + n3);
      auto [genno, n4] = QUARNEL_TRY(read_number(data.subspan(pos)));
      pos = skip_spaces(data, pos + n4);
      // An entry cut off before its type letter counts as free.
      std::uint8_t type = 'f';
      if (pos < data.size()) type = data[pos];
      // Writers that number the head of the free list as object 1 shift the whole subsection.
      if (k == 0 && start > 0 && type == 'f' && offset == 0 && genno == 65535) first -= 1;
      // Moves on by line end instead of a fixed entry length, so entries padded differently still
      // line up.
      pos = skip_rest_of_line(data, pos);
      if (type == 'n') {
        // In a subsection headed "1 5" whose first entry is the free-list head, `first` has become
        // 0, so the second entry (k = 1) is object 1, not 2. A number listed twice keeps its last
        // entry.
        auto objid = static_cast<std::uint32_t>(first + static_cast<std::uint64_t>(k));
        section.offsets[objid] = XRefEntry{static_cast<std::size_t>(offset),
                                           static_cast<std::uint32_t>(genno), false, std::nullopt};
      }
    }
  }
  if (has_trailer) {
    pos = skip_xref_whitespace(data, pos);
    if (starts_with_at(data, pos, "<<")) {
      PDFParser parser = PDFParser::new_shared(data_);
      parser.set_pos(pos);
      // A trailer that does not parse as a dictionary is left empty and the entries are kept;
      // load_xrefs then finds no "Prev" and stops.
      if (auto obj = parser.parse_object(); obj && obj->if_dict()) section.trailer = std::move(*obj->if_dict());
    }
  }
  return section;
}

}  // namespace quarnel
