// Indirect objects read at a byte offset (ISO 32000-1, 7.3.10), with the extent of a stream
// taken from "Length" or, where that cannot be trusted, from the next "endstream".
#include <fmt/format.h>

#include <algorithm>

#include "document/byte_scan.hpp"
#include "document/pdf_document.hpp"
#include "parser/pdf_parser.hpp"

namespace quarnel {

// Turns a file offset into a parsed object, and into a stream object when the word "stream"
// follows its dictionary. parse_object_at checks the "N G obj" header, hands the body to a parser
// over the shared file bytes, then settles where the stream data ends. When no usable length is at
// hand it asks next_endstream, which answers from a sorted list of offsets built by the first call
// and shared by later ones. find_endstream is a separate one-off search that uses neither that
// list nor the document.
std::optional<std::size_t> find_endstream(ByteSpan data) {
  auto hit = find_bytes(data, "endstream");
  if (!hit) return std::nullopt;
  std::size_t end = *hit;
  while (end > 0 && is_xref_whitespace(data[end - 1])) --end;
  return end;
}

std::size_t PDFDocument::next_endstream(std::size_t from) const {
  if (!endstream_ready_.load(std::memory_order_acquire)) {
    std::lock_guard lock(endstream_mu_);
    // Checked again under the lock: a thread that waited here while another built the list must
    // not build it a second time.
    if (!endstream_ready_.load(std::memory_order_relaxed)) {
      ByteSpan data = data_.span();
      endstream_bytes_searched_ += data.size();
      // The word cannot overlap itself, so consecutive searches find every occurrence.
      std::vector<std::size_t> found;
      std::size_t at = 0;
      while (const auto hit = find_bytes(data, "endstream", at)) {
        found.push_back(*hit);
        at = *hit + 9;
      }
      endstream_offsets_ = std::move(found);
      // Set only after the list is in place. The release pairs with the acquire load above, so a
      // reader that sees true can use the list without the lock; the list must not change from
      // then on.
      endstream_ready_.store(true, std::memory_order_release);
    }
  }
  // With offsets {120, 900}, a `from` of 120 gives 120, 121 gives 900, and 901 gives the file
  // size, which callers must read as "none".
  auto it = std::lower_bound(endstream_offsets_.begin(), endstream_offsets_.end(), from);
  return it == endstream_offsets_.end() ? data_.size() : *it;
}

Result<PDFObject> PDFDocument::parse_object_at(std::size_t pos, bool scan_for_end,
                                               bool leave_out_bad_entries) const {
  ByteSpan data = data_.span();
  if (pos >= data.size())
    return fail(PdfError::syntax_error(fmt::format("object offset {} exceeds file size {}", pos, data.size())));
  std::size_t p = pos;
  auto [objid, n1] = QUARNEL_TRY(read_number(data.subspan(p)));
  p = skip_xref_whitespace(data, p + n1);
  auto [genno, n2] = QUARNEL_TRY(read_number(data.subspan(p)));
  p = skip_xref_whitespace(data, p + n2);
  (void)objid;
  (void)genno;
  if (!starts_with_at(data, p, "obj")) {
    ByteSpan found = data.subspan(p, std::min<std::size_t>(10, data.size() - p));
    return fail(PdfError::syntax_error(
        fmt::format("expected 'obj' at offset {}, got {}", pos, debug_quoted(found))));
  }
  p = skip_xref_whitespace(data, p + 3);

  PDFParser parser = PDFParser::new_shared(data_);
  parser.set_pos(p);
  PDFObject obj = QUARNEL_TRY(leave_out_bad_entries ? parser.parse_object_leaving_out_bad_entries()
                                                   : parser.parse_object());
  PDFDict* dict = obj.if_dict();
  if (dict == nullptr) return obj;

  std::size_t after = parser.tell();
  std::size_t s = skip_xref_whitespace(data, std::min(after, data.size()));
  if (!starts_with_at(data, s, "stream")) return obj;
  std::size_t start = s + 6;
  // Takes CR LF, a lone LF or a lone CR as the line end; with none of them, the data starts right
  // after the word.
  if (start < data.size() && data[start] == '\r') ++start;
  if (start < data.size() && data[start] == '\n') ++start;

  bool use_length = !scan_for_end;
  if (const PDFObject* type = dict->get("Type"); type && type->if_name()) {
    if (*type->if_name() == "XRef" || *type->if_name() == "ObjStm") use_length = false;
  }
  std::optional<std::size_t> length;
  if (use_length) {
    if (const PDFObject* len_obj = dict->get("Length")) {
      auto resolved = resolve_internal_shared(*len_obj);  // a failure counts as no length
      if (resolved) {
        // With 1000 bytes in the file and data starting at 400, a length of 600 is accepted; 601,
        // 0 or a negative one leaves `length` empty, so the scan below decides.
        if (const std::int64_t* v = (*resolved)->if_int();
            v && *v > 0 && static_cast<std::uint64_t>(*v) <= data.size() - start)
          length = static_cast<std::size_t>(*v);
      }
    }
  }
  if (!length) {
    // Up to the next "endstream", less the whitespace before it; the rest of the file when
    // there is none.
    const std::size_t hit = next_endstream(start);
    std::size_t end = hit;
    if (hit < data.size()) {
      while (end > start && is_xref_whitespace(data[end - 1])) --end;
    }
    length = end - start;
  }
  // `dict` points into `obj`, so this move empties the object parsed above; read whatever is
  // needed from the dictionary before it.
  PDFStream stream(std::move(*dict), data_.slice(start, *length));
  return PDFObject::make_stream(std::move(stream));
}

}  // namespace quarnel
