// Objects stored inside object streams (ISO 32000-1, 7.5.7), found through a cross-reference
// entry or through an index of every object stream of the file, built once on first need.
#include <fmt/format.h>

#include <algorithm>

#include "document/byte_scan.hpp"
#include "document/pdf_document.hpp"
#include "limits.hpp"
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

Result<PDFDocument::DecodedObjStm> PDFDocument::decode_objstm(std::uint32_t stream_objid,
                                                                bool* stays) const {
  if (stays != nullptr) *stays = false;
  SharedObject obj = QUARNEL_TRY(getobj_shared(stream_objid));
  const PDFStream* stream = obj->if_stream();
  if (stream == nullptr) return fail(PdfError::type_error("stream", obj->type_name()));
  DecodedObjStm decoded;
  decoded.data = QUARNEL_TRY(decode_stream_with_objid(*stream, stream->objid.value_or(0),
                                                      static_cast<std::uint16_t>(stream->genno.value_or(0))));
  count_made(MadeKind::ObjectStream);
  const std::size_t len = decoded.data.size();
  // Past here an error comes from the stream's own bytes, so reading it again gives it again.
  if (stays != nullptr) *stays = true;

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
  decoded.first = static_cast<std::size_t>(first);
  decoded.n = static_cast<std::size_t>(n);
  decoded.offsets = read_objstm_header(std::span(decoded.data).first(decoded.first), decoded.n);
  return decoded;
}

namespace {

// Object `index` of a decoded stream whose header was read.
Result<PDFObject> read_stream_object(std::span<const std::uint8_t> data, std::size_t first,
                                     std::size_t offset, bool leave_out_bad_entries) {
  std::size_t pos = 0;
  if (__builtin_add_overflow(first, offset, &pos))
    return fail(PdfError::syntax_error(fmt::format("ObjStm offset overflow: first {} + offset {}", first, offset)));
  if (pos > data.size())
    return fail(PdfError::syntax_error(
        fmt::format("ObjStm object offset {} exceeds data length {}", pos, data.size())));
  PDFParser parser = PDFParser::new_borrowed(data.subspan(pos));
  return leave_out_bad_entries ? parser.parse_object_leaving_out_bad_entries() : parser.parse_object();
}

constexpr std::uint64_t kWholeStream = 0xFFFFFFFFu;
// The decoded bytes of a stream, kept (in a cache of their own) while one of its objects was
// passed over for its size.
constexpr std::uint64_t kDecodedBytes = 0xFFFFFFFEu;
static_assert(limits::kMaxDecodedStreamBytes < kDecodedBytes);
// The largest decoded stream kept so: one whose large objects are read one by one later (width
// runs beside the fonts naming them) then inflates once, not once for each of them.
constexpr std::uint64_t kMaxKeptDecodedBytes = limits::kMaxKeptObjectStreamBytes / 2;
// What an entry of the cache costs beside its value: its key, map node and place in the list.
constexpr std::uint64_t kEntryBytes = 128;
// The largest object read out of a decoded stream beside the one asked for that is kept.
constexpr std::uint64_t kMaxSiblingBytes = limits::kMaxRecentStreamObjectBytes / 64;
// The largest text of such an object that is read at all.
constexpr std::uint64_t kMaxSiblingTextBytes = kMaxSiblingBytes / 8;

std::uint64_t stream_key(std::uint32_t stream_objid, std::uint64_t index) {
  return (std::uint64_t{stream_objid} << 32) | index;
}

SharedObject object_of(std::shared_ptr<const Result<PDFObject>> read) {
  const PDFObject* obj = &**read;
  return SharedObject(std::move(read), obj);
}

}  // namespace

Result<SharedObject> PDFDocument::small_stream_object(const SmallObjStm& stream, std::size_t index,
                                                      std::uint64_t* bytes, bool* kept_apart) const {
  if (kept_apart != nullptr) *kept_apart = false;
  if (index >= stream.offsets.size())
    return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, stream.offsets.size())));
  Result<PDFObject> obj = read_stream_object(stream.data, stream.first, stream.offsets[index], false);
  count_made(MadeKind::StreamObject);
  if (!obj) return fail(std::move(obj).error());
  if (bytes != nullptr) *bytes = parsed_object_bytes(*obj, data_);
  return std::make_shared<const PDFObject>(std::move(*obj));
}

Result<SharedObject> PDFDocument::object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                                     std::uint64_t* bytes, bool* kept_apart) const {
  if (kept_apart != nullptr) *kept_apart = true;
  // Known already: the object, or why it (or its whole stream) cannot be read.
  auto known = [&](std::uint64_t key, std::shared_ptr<const Result<PDFObject>>& out,
                   StreamObjectCache* cache = nullptr) {
    bool found = false;
    out = (cache != nullptr ? cache : stream_objects_.get())->find(key, found);
    return found && out != nullptr;
  };
  std::shared_ptr<const Result<PDFObject>> read;
  if (index < kWholeStream && known(stream_key(stream_objid, index), read)) {
    if (!*read) return fail(read->error());
    return object_of(std::move(read));
  }
  if (known(stream_key(stream_objid, kWholeStream), read)) return fail(read->error());
  {
    bool found = false;
    if (auto small = small_streams_->find(stream_objid, found))
      return small_stream_object(*small, index, bytes, kept_apart);
  }

  auto cost = [&](const Result<PDFObject>& value) {
    return kEntryBytes + (value ? parsed_object_bytes(*value, data_) : 0);
  };
  auto keep = [&](std::uint64_t key, Result<PDFObject> value, std::uint64_t bytes,
                  StreamObjectCache* cache = nullptr) {
    auto made = std::make_shared<const Result<PDFObject>>(std::move(value));
    return (cache != nullptr ? cache : stream_objects_.get())
        ->put(key, StreamObjectCache::Made{std::move(made), bytes, true});
  };
  {
    // An index past the stream's count is refused without decoding it.
    SharedObject obj = QUARNEL_TRY(getobj_shared(stream_objid));
    const PDFStream* stream = obj->if_stream();
    const PDFObject* n = stream != nullptr ? stream->attrs.get("N") : nullptr;
    const std::int64_t* count = n != nullptr ? n->if_int() : nullptr;
    if (count != nullptr && *count >= 0 && index >= static_cast<std::uint64_t>(*count))
      return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, *count)));
  }
  // The stream's bytes: those kept from an earlier decoding, else decoded now.
  std::optional<DecodedObjStm> decoded;
  std::shared_ptr<const Result<PDFObject>> kept;
  std::span<const std::uint8_t> data;
  std::size_t first = 0;
  std::size_t n = 0;
  Result<std::vector<std::size_t>> offsets = std::vector<std::size_t>{};
  if (known(stream_key(stream_objid, kDecodedBytes), kept, kept_streams_.get()) && *kept &&
      (*kept)->if_stream()) {
    const PDFStream& held = *(*kept)->if_stream();
    data = held.get_rawdata();
    // Both were checked against the bytes when the stream was decoded.
    first = static_cast<std::size_t>(*held.attrs.get("First")->if_int());
    n = static_cast<std::size_t>(*held.attrs.get("N")->if_int());
    offsets = read_objstm_header(data.first(first), n);
  } else {
    bool stays = false;
    auto made = decode_objstm(stream_objid, &stays);
    if (!made) {
      // A stream whose header cannot be read stays so; reading its object or its filters may
      // have failed for where it was asked from (nesting, a cycle, a stopped call).
      if (stays) keep(stream_key(stream_objid, kWholeStream), fail(made.error()), kEntryBytes);
      return fail(made.error());
    }
    decoded.emplace(std::move(*made));
    data = decoded->data;
    first = decoded->first;
    n = decoded->n;
    offsets = std::move(decoded->offsets);
  }
  if (index >= n) return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, n)));
  if (!offsets) {
    keep(stream_key(stream_objid, kWholeStream), fail(offsets.error()), kEntryBytes);
    return fail(offsets.error());
  }
  // A small stream is kept decoded while there is room, and only the object asked for is read.
  if (decoded && decoded->data.size() <= limits::kMaxSmallObjectStreamBytes) {
    const std::uint64_t held = kEntryBytes + decoded->data.capacity() +
                               offsets->size() * sizeof(std::size_t);
    if (small_streams_->recent_bytes() + held <= limits::kMaxKeptSmallObjectStreamsBytes) {
      auto small = std::make_shared<SmallObjStm>();
      small->data = std::move(decoded->data);
      small->first = first;
      small->offsets = std::move(*offsets);
      std::shared_ptr<const SmallObjStm> kept_small =
          small_streams_->put(stream_objid, SmallObjStmCache::Made{std::move(small), held, true});
      return small_stream_object(*kept_small, index, bytes, kept_apart);
    }
  }
  // The objects of the stream that are not at hand are read now, while it is decoded, so that
  // it is decoded again only for an object that left the cache: those after the one asked for
  // first (readers tend to go forward), up to half of what the cache keeps, so that a stream of
  // more objects than it holds does not push out what this read keeps; the one asked for last,
  // so that it is the most recent. A large one (a stream's padding, say) is not kept for a reader
  // that may never come.
  // Where each object's bytes end: at the next object's start. One whose bytes alone pass what a
  // kept sibling may cost once parsed (a parsed number costs several times its text) is passed
  // over unread, so that reading the small objects of a stream does not parse its large ones
  // again each time it is decoded.
  std::vector<std::size_t> starts(offsets->begin(), offsets->end());
  std::sort(starts.begin(), starts.end());
  auto text_bytes = [&](std::size_t i) -> std::size_t {
    const auto next = std::upper_bound(starts.begin(), starts.end(), (*offsets)[i]);
    const std::size_t at = first + (*offsets)[i];
    const std::size_t end = next == starts.end() ? data.size() : first + *next;
    return end > at ? end - at : 0;
  };
  bool passed_over = false;
  // Only when the stream was just decoded: with its bytes kept, the siblings were read then, and
  // looking each one up again would make them all recent at every read, pushing out what other
  // streams gave meanwhile.
  std::uint64_t budget = decoded ? limits::kMaxRecentStreamObjectBytes / 2 : 0;
  for (std::size_t step = 1; step < n && budget > 0; ++step) {
    const std::size_t i = (index + step) % n;
    std::shared_ptr<const Result<PDFObject>> held;
    if (known(stream_key(stream_objid, i), held)) continue;
    if (text_bytes(i) > kMaxSiblingTextBytes) {
      passed_over = true;
      continue;
    }
    Result<PDFObject> sibling = read_stream_object(data, first, (*offsets)[i], false);
    const std::uint64_t bytes = cost(sibling);
    if (bytes > kMaxSiblingBytes) {
      passed_over = true;
      continue;
    }
    budget -= std::min(budget, bytes);
    keep(stream_key(stream_objid, i), std::move(sibling), bytes);
  }
  // Siblings left unread once the budget ran out are asked for later, as the large ones are.
  if (decoded && budget == 0) passed_over = true;
  // Objects passed over are read out of these bytes when asked for, without inflating the
  // stream again for each; the bytes leave their cache as any value does.
  if (decoded && passed_over && decoded->data.capacity() <= kMaxKeptDecodedBytes) {
    // What the buffer holds, grown or not.
    const std::uint64_t bytes = kEntryBytes + decoded->data.capacity();
    PDFDict attrs;
    attrs.set("First", PDFObject::make_int(static_cast<std::int64_t>(first)));
    attrs.set("N", PDFObject::make_int(static_cast<std::int64_t>(n)));
    PDFStream held(std::move(attrs), std::move(decoded->data));
    kept = keep(stream_key(stream_objid, kDecodedBytes), PDFObject::make_stream(std::move(held)),
                bytes, kept_streams_.get());
    if (*kept && (*kept)->if_stream()) data = (*kept)->if_stream()->get_rawdata();
  }
  Result<PDFObject> asked = read_stream_object(data, first, (*offsets)[index], false);
  const std::uint64_t asked_bytes = cost(asked);
  read = keep(stream_key(stream_objid, index), std::move(asked), asked_bytes);
  if (!*read) return fail(read->error());
  if (bytes != nullptr) *bytes = asked_bytes - kEntryBytes;
  return object_of(std::move(read));
}

Result<PDFObject> PDFDocument::parse_object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                                        bool leave_out_bad_entries) const {
  if (!leave_out_bad_entries) {
    SharedObject obj = QUARNEL_TRY(object_from_stream(stream_objid, index));
    return *obj;
  }
  // Read again for one page object that could not be read whole: rare, and not kept.
  DecodedObjStm objstm = QUARNEL_TRY(decode_objstm(stream_objid, nullptr));
  if (index >= objstm.n) return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, objstm.n)));
  if (!objstm.offsets) return fail(objstm.offsets.error());
  return read_stream_object(objstm.data, objstm.first, (*objstm.offsets)[index], true);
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

Result<SharedObject> PDFDocument::find_shared_in_objstms(std::uint32_t objid) const {
  std::shared_ptr<const ObjStmIndex> index = objstm_index();
  if (!index) return SharedObject();
  auto it = index->find(objid);
  if (it == index->end()) return SharedObject();
  ObjStmLocation loc = it->second;
  return object_from_stream(loc.stream_objid, loc.index);
}

Result<std::optional<PDFObject>> PDFDocument::find_obj_in_objstms(std::uint32_t objid) const {
  SharedObject obj = QUARNEL_TRY(find_shared_in_objstms(objid));
  if (!obj) return std::optional<PDFObject>();
  return std::optional<PDFObject>(*obj);
}

}  // namespace quarnel
