// Objects stored inside object streams (ISO 32000-1, 7.5.7), found through a cross-reference
// entry or through an index of every object stream of the file, built once on first need.
#include <fmt/format.h>

#include <algorithm>

#include "document/byte_scan.hpp"
#include "document/pdf_document.hpp"
#include "parser/pdf_parser.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

namespace {

// Set while this thread scans for object streams: a filter reference met during the scan must
// not start another scan (each nested scan would multiply the work).
QUARNEL_THREAD_LOCAL bool building_objstm_index = false;

Result<std::vector<std::size_t>> read_objstm_header(std::span<const std::uint8_t> header, std::size_t n) {
  PDFParser parser = PDFParser::new_borrowed(header);
  std::vector<std::size_t> offsets;
  offsets.reserve(n);  // n never exceeds the decoded length, checked by the caller
  for (std::size_t i = 0; i < n; ++i) {
    PDFObject id = QUARNEL_TRY(parser.parse_object());
    QUARNEL_TRY_VOID(id.as_int());
    PDFObject off = QUARNEL_TRY(parser.parse_object());
    std::int64_t offset = QUARNEL_TRY(off.as_int());
    if (offset < 0) return fail(PdfError::syntax_error(fmt::format("negative ObjStm object offset: {}", offset)));
    offsets.push_back(static_cast<std::size_t>(offset));
  }
  return offsets;
}

}  // namespace

Result<std::shared_ptr<const PDFDocument::DecodedObjStm>> PDFDocument::load_objstm(
    std::uint32_t stream_objid) const {
  {
    std::lock_guard lock(objstm_cache_mu_);
    if (auto hit = objstm_cache_.get(stream_objid)) return std::move(*hit);
  }
  SharedObject obj = QUARNEL_TRY(getobj_shared(stream_objid));
  const PDFStream* stream = obj->if_stream();
  if (stream == nullptr) return fail(PdfError::type_error("stream", obj->type_name()));
  auto decoded = std::make_shared<DecodedObjStm>();
  decoded->data = QUARNEL_TRY(decode_stream_with_objid(*stream, stream->objid.value_or(0),
                                                       static_cast<std::uint16_t>(stream->genno.value_or(0))));
  const std::size_t len = decoded->data.size();

  const PDFObject* n_obj = stream->attrs.get("N");
  if (n_obj == nullptr) return fail(PdfError::syntax_error("missing N in ObjStm"));
  std::int64_t n = QUARNEL_TRY(n_obj->as_int());
  if (n < 0) return fail(PdfError::syntax_error(fmt::format("invalid N in ObjStm: {}", n)));
  const PDFObject* first_obj = stream->attrs.get("First");
  if (first_obj == nullptr) return fail(PdfError::syntax_error("missing First in ObjStm"));
  std::int64_t first = QUARNEL_TRY(first_obj->as_int());
  if (first < 0) return fail(PdfError::syntax_error(fmt::format("invalid First in ObjStm: {}", first)));
  if (static_cast<std::uint64_t>(first) > len)
    return fail(PdfError::syntax_error(fmt::format("First {} exceeds ObjStm data length {}", first, len)));
  if (static_cast<std::uint64_t>(n) > len)
    return fail(PdfError::syntax_error(fmt::format("N {} exceeds ObjStm data length {}", n, len)));
  decoded->first = static_cast<std::size_t>(first);
  decoded->n = static_cast<std::size_t>(n);
  decoded->offsets = read_objstm_header(std::span(decoded->data).first(decoded->first), decoded->n);

  std::shared_ptr<const DecodedObjStm> shared = std::move(decoded);
  std::pair<std::optional<std::shared_ptr<const DecodedObjStm>>, std::optional<std::shared_ptr<const DecodedObjStm>>> dropped;
  {
    std::lock_guard lock(objstm_cache_mu_);
    dropped = objstm_cache_.insert(stream_objid, shared);
  }
  return shared;
}

Result<PDFObject> PDFDocument::parse_object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                                        bool leave_out_bad_entries) const {
  auto loaded = QUARNEL_TRY(load_objstm(stream_objid));
  const DecodedObjStm& objstm = *loaded;
  if (index >= objstm.n) return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, objstm.n)));
  if (!objstm.offsets) return fail(objstm.offsets.error());
  std::size_t offset = (*objstm.offsets)[index];
  std::size_t pos = 0;
  if (__builtin_add_overflow(objstm.first, offset, &pos))
    return fail(PdfError::syntax_error(fmt::format("ObjStm offset overflow: first {} + offset {}", objstm.first, offset)));
  if (pos > objstm.data.size())
    return fail(PdfError::syntax_error(
        fmt::format("ObjStm object offset {} exceeds data length {}", pos, objstm.data.size())));
  PDFParser parser = PDFParser::new_borrowed(std::span(objstm.data).subspan(pos));
  return leave_out_bad_entries ? parser.parse_object_leaving_out_bad_entries() : parser.parse_object();
}

std::shared_ptr<const PDFDocument::ObjStmIndex> PDFDocument::build_objstm_index() const {
  auto index = std::make_shared<ObjStmIndex>();
  ByteSpan data = data_.span();
  scan_object_headers(data, [&](const ObjHeaderMatch& m) {
    auto objid = parse_digits(m.objid_digits, UINT32_MAX);
    auto genno = parse_digits(m.genno_digits, UINT16_MAX);
    if (!objid || !genno) return;
    auto obj = parse_object_at(m.start, true);
    if (!obj) return;
    const PDFStream* stream = obj->if_stream();
    if (stream == nullptr) return;
    const PDFObject* type = stream->attrs.get("Type");
    if (type == nullptr || type->if_name() == nullptr || *type->if_name() != "ObjStm") return;
    auto decoded = decode_stream_with_objid(*stream, static_cast<std::uint32_t>(*objid),
                                            static_cast<std::uint16_t>(*genno));
    if (!decoded) return;
    const PDFObject* n_obj = stream->attrs.get("N");
    const PDFObject* first_obj = stream->attrs.get("First");
    if (!n_obj || !first_obj || !n_obj->if_int() || !first_obj->if_int()) return;
    std::int64_t first = *first_obj->if_int();
    if (first < 0 || static_cast<std::uint64_t>(first) > decoded->size()) return;
    // A negative N reads until the header runs out.
    auto n = static_cast<std::uint64_t>(*n_obj->if_int());
    PDFParser parser = PDFParser::new_borrowed(std::span(*decoded).first(static_cast<std::size_t>(first)));
    for (std::uint64_t i = 0; i < n; ++i) {
      auto id = parser.parse_object();
      if (!id || !id->if_int()) break;
      auto off = parser.parse_object();
      if (!off || !off->if_int()) break;
      index->try_emplace(static_cast<std::uint32_t>(*id->if_int()),
                         ObjStmLocation{static_cast<std::uint32_t>(*objid), static_cast<std::size_t>(i)});
    }
  });
  return index;
}

std::shared_ptr<const PDFDocument::ObjStmIndex> PDFDocument::objstm_index() const {
  std::shared_ptr<const ObjStmIndex> index;
  {
    std::shared_lock lock(objstm_index_mu_);
    index = objstm_index_;
  }
  if (!index) {
    if (building_objstm_index) return nullptr;
    // Built without any lock held; two threads may both build it and the later store wins.
    building_objstm_index = true;
    index = build_objstm_index();
    building_objstm_index = false;
    std::shared_ptr<const ObjStmIndex> replaced;
    std::unique_lock lock(objstm_index_mu_);
    replaced = std::exchange(objstm_index_, index);
  }
  return index;
}

Result<std::optional<PDFObject>> PDFDocument::find_obj_in_objstms(std::uint32_t objid) const {
  std::shared_ptr<const ObjStmIndex> index = objstm_index();
  if (!index) return std::optional<PDFObject>();
  auto it = index->find(objid);
  if (it == index->end()) return std::optional<PDFObject>();
  ObjStmLocation loc = it->second;
  PDFObject obj = QUARNEL_TRY(parse_object_from_stream(loc.stream_objid, loc.index));
  return std::optional<PDFObject>(std::move(obj));
}

}  // namespace quarnel
