// Rebuilding the cross-reference data of a damaged file by scanning every object header.
#include <algorithm>

#include "document/byte_scan.hpp"
#include "document/pdf_document.hpp"
#include "parser/pdf_parser.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

namespace {

// How far past an object header a cross-reference stream's "/Type /XRef" may lie.
constexpr std::size_t kXRefTypeWindow = 4096;

// Whether the name `/<type>` appears as a whole name within the window after `start`.
bool mentions_name(ByteSpan data, std::size_t start, std::string_view name) {
  ByteSpan window = data.subspan(start, std::min(kXRefTypeWindow, data.size() - start));
  std::size_t from = 0;
  while (auto hit = find_bytes(window, name, from)) {
    std::size_t end = *hit + name.size();
    if (end >= window.size() || !is_word_byte(window[end])) return true;
    from = end;
  }
  return false;
}

bool is_catalog(const PDFObject& obj) {
  const PDFDict* d = obj.if_dict();
  const PDFObject* type = d ? d->get("Type") : nullptr;
  return type && type->if_name() && *type->if_name() == "Catalog";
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

std::optional<std::size_t> PDFDocument::find_trailer(const CancelToken* cancel) const {
  ByteSpan data = data_.span();
  if (data.size() < 8) return std::nullopt;
  ByteSpan head = data.first(data.size() - 8 + 7);  // "trailer" must start 8 or more bytes before the end
  return rfind_bytes(head, "trailer", 0, cancel);
}

Result<XRef> PDFDocument::load_xref_fallback(const CancelToken* cancel) const {
  ByteSpan data = data_.span();
  XRef section;
  section.is_fallback = true;
  const bool whole = scan_object_headers(
      data,
      [&](const ObjHeaderMatch& m) {
        auto objid = parse_digits(m.objid_digits, UINT32_MAX);
        auto genno = parse_digits(m.genno_digits, UINT32_MAX);
        if (!objid || !genno) return;
        section.offsets[static_cast<std::uint32_t>(*objid)] =
            XRefEntry{m.start, static_cast<std::uint32_t>(*genno), false, std::nullopt};
      },
      cancel);
  if (!whole) return fail(cancelled_error());

  // The searches below give up once the token is set, and then find nothing.
  const auto stopped = [cancel] { return cancel != nullptr && cancel->requested(); };
  if (auto at = find_trailer(cancel)) section.trailer = parse_trailer_at(*at);
  if (stopped()) return fail(cancelled_error());
  // A linearized or incrementally updated file whose last trailer lacks "Root" (the first-page
  // trailer of a linearized file) would open without catalog and, worse, without its "Encrypt":
  // take the newest earlier trailer that names a catalog instead.
  if (!section.trailer.contains("Root")) {
    std::optional<std::size_t> at = find_trailer(cancel);
    while (at && *at > 0) {
      at = rfind_bytes(data.first(*at + 6), "trailer", 0, cancel);  // strictly before the previous one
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
      if (cancel_requested(cancel)) return fail(cancelled_error());
      if (!mentions_name(data, start, "/XRef")) continue;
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

  if (stopped()) return fail(cancelled_error());
  if (section.offsets.empty()) return fail(PdfError::no_valid_xref());
  return section;
}

Result<void> PDFDocument::add_fallback_section(XRef section, const CancelToken* cancel) {
  xrefs_.push_back(std::move(section));
  // Neither kind of trailer survived (a file cut inside its final cross-reference stream): the
  // catalog is still somewhere among the objects, often inside an object stream, which can only
  // be read once the rebuilt section is in place.
  if (xrefs_.back().trailer.contains("Root")) return {};
  auto root = QUARNEL_TRY(find_catalog(xrefs_.back(), cancel));
  if (root) xrefs_.back().trailer.set("Root", PDFObject::make_ref(*root));
  return {};
}

Result<std::optional<PDFObjRef>> PDFDocument::find_catalog(const XRef& section,
                                                           const CancelToken* cancel) const {
  ByteSpan data = data_.span();
  // The newest catalog of an incrementally updated file is the last one written.
  std::vector<std::pair<std::size_t, PDFObjRef>> plain;
  for (const auto& [id, entry] : section.offsets) {
    if (!entry.in_stream) plain.emplace_back(entry.offset, PDFObjRef{id, entry.genno});
  }
  std::sort(plain.begin(), plain.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [offset, ref] : plain) {
    if (cancel_requested(cancel)) return fail(cancelled_error());
    if (!mentions_name(data, offset, "/Catalog")) continue;
    auto obj = parse_object_at(offset, true);
    if (obj && is_catalog(*obj)) return std::optional(ref);
  }
  std::shared_ptr<const ObjStmIndex> index = objstm_index();
  if (!index) return std::optional<PDFObjRef>();
  // Stream by stream, so that each stream is decoded once however few of them the cache holds.
  std::vector<std::pair<ObjStmLocation, std::uint32_t>> located;
  for (const auto& [id, loc] : *index) located.emplace_back(loc, id);
  std::sort(located.begin(), located.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.stream_objid, a.first.index) <
           std::pair(b.first.stream_objid, b.first.index);
  });
  for (const auto& [loc, id] : located) {
    if (cancel_requested(cancel)) return fail(cancelled_error());
    auto obj = parse_object_from_stream(loc.stream_objid, loc.index);
    if (obj && is_catalog(*obj)) return std::optional(PDFObjRef{id, 0});
  }
  return std::optional<PDFObjRef>();
}

}  // namespace quarnel
