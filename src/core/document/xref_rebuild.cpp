// Rebuilding the cross-reference data of a damaged file by scanning every object header.
#include <algorithm>

#include "document/byte_scan.hpp"
#include "document/pdf_document.hpp"
#include "parser/pdf_parser.hpp"

namespace quarnel {

namespace {

// How far past an object header a cross-reference stream's "/Type /XRef" may lie.
constexpr std::size_t kXRefTypeWindow = 4096;

bool mentions_xref_type(ByteSpan data, std::size_t start) {
  ByteSpan window = data.subspan(start, std::min(kXRefTypeWindow, data.size() - start));
  std::size_t from = 0;
  while (auto hit = find_bytes(window, "/XRef", from)) {
    std::size_t end = *hit + 5;
    if (end >= window.size() || !is_word_byte(window[end])) return true;
    from = end;
  }
  return false;
}

}  // namespace

PDFDict PDFDocument::parse_trailer_at(std::size_t at) const {
  ByteSpan data = data_.span();
  std::size_t pos = skip_xref_whitespace(data, at + 7);
  if (!starts_with_at(data, pos, "<<")) return {};
  PDFParser parser = PDFParser::new_shared(data_);
  parser.set_pos(pos);
  auto obj = parser.parse_object();
  if (!obj || !obj->if_dict()) return {};
  return std::move(*obj->if_dict());
}

std::optional<std::size_t> PDFDocument::find_trailer() const {
  ByteSpan data = data_.span();
  if (data.size() < 8) return std::nullopt;
  ByteSpan head = data.first(data.size() - 8 + 7);  // "trailer" must start 8 or more bytes before the end
  return rfind_bytes(head, "trailer");
}

Result<XRef> PDFDocument::load_xref_fallback() const {
  ByteSpan data = data_.span();
  XRef section;
  section.is_fallback = true;
  scan_object_headers(data, [&](const ObjHeaderMatch& m) {
    auto objid = parse_digits(m.objid_digits, UINT32_MAX);
    auto genno = parse_digits(m.genno_digits, UINT32_MAX);
    if (!objid || !genno) return;
    section.offsets[static_cast<std::uint32_t>(*objid)] =
        XRefEntry{m.start, static_cast<std::uint32_t>(*genno), false, std::nullopt};
  });

  if (auto at = find_trailer()) section.trailer = parse_trailer_at(*at);
  // A linearized or incrementally updated file whose last trailer lacks "Root" (the first-page
  // trailer of a linearized file) would open without catalog and, worse, without its "Encrypt":
  // take the newest earlier trailer that names a catalog instead.
  if (!section.trailer.contains("Root")) {
    std::optional<std::size_t> at = find_trailer();
    while (at && *at > 0) {
      at = rfind_bytes(data.first(*at + 6), "trailer");  // strictly before the previous one
      if (!at) break;
      PDFDict earlier = parse_trailer_at(*at);
      if (earlier.contains("Root")) {
        section.trailer = std::move(earlier);
        break;
      }
    }
  }
  // A file written with cross-reference streams has no "trailer" keyword: its trailer lives in
  // the newest cross-reference stream's dictionary, so take that one rather than open the
  // document without a catalog.
  if (!section.trailer.contains("Root")) {
    std::vector<std::size_t> starts;
    for (const auto& [id, entry] : section.offsets) starts.push_back(entry.offset);
    std::sort(starts.begin(), starts.end(), std::greater<>());
    for (std::size_t start : starts) {
      if (!mentions_xref_type(data, start)) continue;
      auto obj = parse_object_at(start, true);
      if (!obj || obj->if_stream() == nullptr) continue;
      const PDFDict& attrs = obj->if_stream()->attrs;
      const PDFObject* type = attrs.get("Type");
      if (type == nullptr || type->if_name() == nullptr || *type->if_name() != "XRef") continue;
      if (!attrs.contains("Root")) continue;
      section.trailer = attrs;
      for (std::string_view key : {"W", "Length", "Filter", "Index", "DecodeParms", "Prev", "XRefStm"})
        section.trailer.erase(key);
      break;
    }
  }

  if (section.offsets.empty()) return fail(PdfError::no_valid_xref());
  return section;
}

}  // namespace quarnel
