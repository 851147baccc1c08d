// Cross-reference streams (ISO 32000-1, 7.5.8): binary entries of fixed field widths.
#include <fmt/format.h>

#include <array>

#include "document/pdf_document.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

namespace {

// Big-endian unsigned; of a field wider than 8 bytes only the last 8 count.
std::uint64_t read_bytes_as_int(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Result<XRef> PDFDocument::load_xref_stream(std::size_t pos, const CancelToken* cancel) const {
  PDFObject obj = QUARNEL_TRY(parse_object_at(pos, false));
  const PDFStream* stream = obj.if_stream();
  if (stream == nullptr) return fail(PdfError::type_error("stream", obj.type_name()));
  const PDFDict& attrs = stream->attrs;

  const PDFObject* w = attrs.get("W");
  if (w == nullptr) return fail(PdfError::syntax_error("missing W in xref stream"));
  const PDFArray* warr = QUARNEL_TRY(w->as_array());
  if (warr->size() != 3) return fail(PdfError::syntax_error("W must have 3 elements"));
  std::array<std::int64_t, 3> widths{};
  for (std::size_t i = 0; i < 3; ++i) widths[i] = QUARNEL_TRY((*warr)[i].as_int());
  // A negative width has no meaning and would make entries overlap; refuse the stream.
  for (std::int64_t width : widths)
    if (width < 0) return fail(PdfError::syntax_error(fmt::format("negative width in xref stream: {}", width)));

  const PDFObject* size = attrs.get("Size");
  if (size == nullptr) return fail(PdfError::syntax_error("missing Size in xref stream"));
  std::int64_t size_value = QUARNEL_TRY(size->as_int());

  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  if (const PDFObject* index = attrs.get("Index")) {
    const PDFArray* arr = QUARNEL_TRY(index->as_array());
    for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
      std::int64_t first = QUARNEL_TRY((*arr)[i].as_int());
      std::int64_t count = QUARNEL_TRY((*arr)[i + 1].as_int());
      pairs.emplace_back(first, count);
    }
  } else {
    pairs.emplace_back(0, size_value);
  }

  std::vector<std::uint8_t> decoded = QUARNEL_TRY(decode_stream(*stream));

  XRef section;
  // Widths are bounded by the data: an entry wider than everything decoded reads nothing, and
  // widths summing to 0 give no entries (a zero-width entry would never run out of data).
  std::uint64_t w1 = static_cast<std::uint64_t>(widths[0]);
  std::uint64_t w2 = static_cast<std::uint64_t>(widths[1]);
  std::uint64_t w3 = static_cast<std::uint64_t>(widths[2]);
  std::uint64_t entry_size = 0;
  bool usable = w1 <= decoded.size() && w2 <= decoded.size() && w3 <= decoded.size();
  if (usable) entry_size = w1 + w2 + w3;
  if (usable && entry_size > 0) {
    std::uint64_t available = decoded.size() / entry_size;  // entries the bytes can hold
    std::size_t pos_in = 0;
    for (const auto& [first, count] : pairs) {
      for (std::int64_t i = 0; i < count && available > 0; ++i, --available) {
        if (available % kEntriesPerCancelLook == 0 && cancel_requested(cancel))
          return fail(cancelled_error());
        const std::uint8_t* p = decoded.data() + pos_in;
        pos_in += entry_size;
        std::uint64_t type = w1 == 0 ? 1 : read_bytes_as_int(p, w1);
        std::uint64_t f2 = read_bytes_as_int(p + w1, w2);
        std::uint64_t f3 = read_bytes_as_int(p + w1 + w2, w3);
        auto objid = static_cast<std::uint32_t>(static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(i));
        if (type == 1) {
          section.offsets[objid] = XRefEntry{static_cast<std::size_t>(f2), static_cast<std::uint32_t>(f3),
                                             false, std::nullopt};
        } else if (type == 2) {
          section.offsets[objid] = XRefEntry{static_cast<std::size_t>(f3), 0, true,
                                             static_cast<std::uint32_t>(f2)};
        }
      }
    }
  }

  section.trailer = attrs;
  for (std::string_view key : {"W", "Length", "Filter", "Index", "DecodeParms"}) section.trailer.erase(key);
  return section;
}

}  // namespace quarnel
