// Objects stored inside object streams (ISO 32000-1, 7.5.7), found through a cross-reference
// entry or through an index of every object stream of the file, built once on first need.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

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

// The offsets of the header's `n` objects; with `ids`, their numbers there too (cleared when the
// header cannot be read).
Result<std::vector<std::size_t>> read_objstm_header(std::span<const std::uint8_t> header, std::size_t n,
                                                    std::vector<std::uint32_t>* ids = nullptr) {
  PDFParser parser = PDFParser::new_borrowed(header);
  std::vector<std::size_t> offsets;
  offsets.reserve(n);  // n never exceeds the decoded length, checked by the caller
  if (ids != nullptr) {
    ids->clear();
    ids->reserve(n);
  }
  auto read = [&]() -> Result<std::vector<std::size_t>> {
    for (std::size_t i = 0; i < n; ++i) {
      count_made(MadeKind::ObjectStreamHeaderEntry);
      PDFObject id = QUARNEL_TRY(parser.parse_object());
      const std::int64_t number = QUARNEL_TRY(id.as_int());
      PDFObject off = QUARNEL_TRY(parser.parse_object());
      std::int64_t offset = QUARNEL_TRY(off.as_int());
      if (offset < 0) return fail(PdfError::syntax_error(fmt::format("negative ObjStm object offset: {}", offset)));
      offsets.push_back(static_cast<std::size_t>(offset));
      if (ids != nullptr) ids->push_back(static_cast<std::uint32_t>(number));
    }
    return std::move(offsets);
  };
  auto out = read();
  if (!out && ids != nullptr) ids->clear();
  return out;
}

// A name given in place, as a filter name or the one element of an array of them.
bool only_flate(const PDFObject* filter) {
  if (filter == nullptr) return false;
  if (const PDFArray* a = filter->if_array()) {
    if (a->size() != 1) return false;
    filter = &(*a)[0];
  }
  const std::string* name = filter->if_name();
  return name != nullptr && (*name == "FlateDecode" || *name == "Fl");
}

// Where the stream's object `index` starts in its decoded bytes, or why it cannot be read.
Result<std::size_t> object_start(const ObjStm& stream, std::size_t index) {
  if (index >= stream.n)
    return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, stream.n)));
  const std::size_t offset = stream.offsets[index];
  std::size_t pos = 0;
  if (__builtin_add_overflow(stream.first, offset, &pos))
    return fail(PdfError::syntax_error(
        fmt::format("ObjStm offset overflow: first {} + offset {}", stream.first, offset)));
  if (pos > stream.size)
    return fail(PdfError::syntax_error(
        fmt::format("ObjStm object offset {} exceeds data length {}", pos, stream.size)));
  return pos;
}

Result<PDFObject> parse_at(std::span<const std::uint8_t> bytes, bool leave_out_bad_entries,
                           std::size_t* read_to = nullptr) {
  PDFParser parser = PDFParser::new_borrowed(bytes);
  Result<PDFObject> obj =
      leave_out_bad_entries ? parser.parse_object_leaving_out_bad_entries() : parser.parse_object();
  if (read_to != nullptr) *read_to = parser.tell();
  return obj;
}

// What an entry of the cache of objects read out of streams costs beside its value.
constexpr std::uint64_t kEntryBytes = 128;

std::uint64_t stream_key(std::uint32_t stream_objid, std::uint64_t index) {
  return (std::uint64_t{stream_objid} << 32) | index;
}

SharedObject object_of(std::shared_ptr<const Result<PDFObject>> read) {
  const PDFObject* obj = &**read;
  return SharedObject(std::move(read), obj);
}

bool pdf_space(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// A stream padded between its objects keeps its objects' own bytes beside its places, when they
// are a small part of it: each object's bytes up to the next one's start, less the white space
// that ends them (one byte of it is kept, so that a parse sees where the object's last token
// ends as it would in the whole stream).
void squeeze(ObjStm& stream, std::span<const std::uint8_t> data) {
  constexpr std::size_t kMostSqueezed = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> at;
  at.reserve(stream.starts.size() + 1);
  for (std::size_t i = 0; i < stream.starts.size(); ++i) {
    if (stream.starts[i] > data.size() - stream.first) break;
    const std::size_t begin = stream.first + stream.starts[i];
    std::size_t end = i + 1 < stream.starts.size() && stream.starts[i + 1] <= data.size() - stream.first
                          ? stream.first + stream.starts[i + 1]
                          : data.size();
    std::size_t text = end;
    // Padding of spaces 64 bytes at a time, eight words of eight, then byte by byte.
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
    while (text > begin) {
      if (text >= begin + 64) {
        const std::uint8_t* block = data.data() + text - 64;
        std::uint64_t other = 0;
        for (int k = 0; k < 8; ++k) {
          std::uint64_t word = 0;
          std::memcpy(&word, block + 8 * k, 8);
          other |= word ^ kSpaces;
        }
        if (other == 0) {
          text -= 64;
          continue;
        }
      }
      if (!pdf_space(data[text - 1])) break;
      --text;
    }
    if (text < end) end = text + 1;
    if (bytes.size() + (end - begin) > std::min(kMostSqueezed, data.size() / 8)) return;
    at.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  at.push_back(static_cast<std::uint32_t>(bytes.size()));
  bytes.shrink_to_fit();
  stream.squeezed = std::move(bytes);
  stream.squeezed_at = std::move(at);
}

// Where the stream's objects start in its decoded bytes, ascending.
std::vector<std::size_t> object_starts(const ObjStm& stream) {
  std::vector<std::size_t> at;
  at.reserve(stream.starts.size());
  for (std::size_t offset : stream.starts)
    if (offset <= stream.size - stream.first) at.push_back(stream.first + offset);
  return at;
}

// Windows for the places of `stream` its objects are read from (those at or before their
// starts; the others need none, nor does a read from the start), and its objects' own bytes when
// it is padded between them.
void make_windows(ObjStm& stream, FlateIndex& places, std::span<const std::uint8_t> data) {
  flate_make_windows(places, data, object_starts(stream));
  squeeze(stream, data);
}

}  // namespace

std::uint64_t ObjStm::bytes() const {
  return sizeof(ObjStm) + 128 + (offsets.capacity() + starts.capacity()) * sizeof(std::size_t) +
         deflated.capacity() +
         (places ? places->bytes() : 0) + squeezed.capacity() +
         squeezed_at.capacity() * sizeof(std::uint32_t);
}

Result<std::shared_ptr<const ObjStm>> PDFDocument::objstm(
    std::uint32_t stream_objid, std::size_t index,
    std::shared_ptr<const std::vector<std::uint8_t>>& decoded,
    std::vector<std::uint32_t>* ids) const {
  {
    bool found = false;
    std::shared_ptr<const ObjStm> known = objstms_->find(stream_objid, found);
    if (found && known) {
      if (known->error) return fail(*known->error);
      return known;
    }
  }
  SharedObject obj = QUARNEL_TRY(getobj_shared(stream_objid));
  const PDFStream* stream = obj->if_stream();
  if (stream == nullptr) return fail(PdfError::type_error("stream", obj->type_name()));
  {
    // An index past the stream's count is refused without decoding it.
    const PDFObject* n = stream->attrs.get("N");
    const std::int64_t* count = n != nullptr ? n->if_int() : nullptr;
    if (count != nullptr && *count >= 0 && index >= static_cast<std::uint64_t>(*count))
      return fail(PdfError::syntax_error(fmt::format("index {} >= N {}", index, *count)));
  }
  auto made = std::make_shared<ObjStm>();
  std::vector<std::uint8_t> data;
  // The header as read while the stream was inflated, when it was.
  std::optional<Result<std::vector<std::size_t>>> early_offsets;
  // Its places, their windows not made until it is known whether its bytes are kept.
  std::unique_ptr<FlateIndex> places;
  bool have = false;
  // A stream inflated straight from the file's bytes is inflated with places to start again;
  // any other (and a damaged one) is decoded as every stream is.
  const PDFObject* parms = stream->attrs.get("DecodeParms");
  const PDFObject* filter = stream->attrs.get("Filter");
  const bool in_file = !security_handler_ && stream->rawdata.shares_storage_with(data_);
  std::span<const std::uint8_t> view;
  if (in_file && filter == nullptr) {
    // Not encoded: its bytes are the file's own, read where they stand.
    made->raw = stream->get_rawdata();
    made->plain = true;
    view = made->raw;
    have = true;
  } else if (in_file && only_flate(filter) && (parms == nullptr || parms->is_null())) {
    // The header is read as soon as it is out, so that the objects' starts can have places.
    const PDFObject* n_obj = stream->attrs.get("N");
    const PDFObject* first_obj = stream->attrs.get("First");
    const std::int64_t* n = n_obj != nullptr ? n_obj->if_int() : nullptr;
    const std::int64_t* first = first_obj != nullptr ? first_obj->if_int() : nullptr;
    std::size_t head = 0;
    FlateStarts starts;
    if (n != nullptr && first != nullptr && *n >= 0 && *first > 0 &&
        static_cast<std::uint64_t>(*first) <= limits::kMaxDecodedStreamBytes &&
        static_cast<std::uint64_t>(*n) <= static_cast<std::uint64_t>(*first)) {
      head = static_cast<std::size_t>(*first);
      starts = [&, count = static_cast<std::size_t>(*n)](std::span<const std::uint8_t> bytes) {
        early_offsets = read_objstm_header(bytes, count, ids);
        std::vector<std::size_t> at;
        if (*early_offsets) {
          for (std::size_t offset : **early_offsets)
            if (offset <= limits::kMaxDecodedStreamBytes) at.push_back(head + offset);
          std::sort(at.begin(), at.end());
        }
        return at;
      };
    }
    if (auto indexed = flate_decode_indexed(stream->get_rawdata(), limits::kMaxDecodedStreamBytes,
                                            limits::kObjectStreamAccessSpacing, head, starts,
                                            false)) {
      data = std::move(indexed->data);
      view = data;
      made->raw = stream->get_rawdata();
      places = std::make_unique<FlateIndex>(std::move(indexed->index));
      have = true;
    } else {
      early_offsets.reset();  // read off a stream that is decoded again below
      if (ids != nullptr) ids->clear();
    }
  }
  if (!have) {
    data = QUARNEL_TRY(decode_stream_with_objid(*stream, stream->objid.value_or(0),
                                                static_cast<std::uint16_t>(stream->genno.value_or(0))));
    view = data;
  }
  count_made(MadeKind::ObjectStream);
  if (!made->plain) count_made(MadeKind::ObjectStreamInflatedByte, view.size());
  const std::size_t len = view.size();
  made->size = len;

  // Past here an error comes from the stream's own bytes, so it is kept as the stream's answer.
  auto header = [&]() -> Result<void> {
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
    made->first = static_cast<std::size_t>(first);
    made->n = static_cast<std::size_t>(n);
    return {};
  };
  std::optional<PdfError> index_error;
  if (auto ok = header(); !ok) {
    made->error = ok.error();
  } else {
    // The same bytes and count as read while inflating, when they were.
    auto offsets = early_offsets ? std::move(*early_offsets)
                                 : read_objstm_header(view.first(made->first), made->n, ids);
    if (!offsets) {
      made->error = offsets.error();
      // Asked for past the count, the first reader hears so; every later one, why the stream
      // cannot be read.
      if (index >= made->n)
        index_error = PdfError::syntax_error(fmt::format("index {} >= N {}", index, made->n));
    } else {
      made->offsets = std::move(*offsets);
      made->starts = made->offsets;
      std::sort(made->starts.begin(), made->starts.end());
      made->starts.erase(std::unique(made->starts.begin(), made->starts.end()), made->starts.end());
      made->starts.shrink_to_fit();
    }
  }
  if (made->error) {
    places.reset();
    PdfError error = index_error ? *index_error : *made->error;
    const std::uint64_t cost = made->bytes();
    objstms_->put(stream_objid, ObjStmCache::Made{std::move(made), cost, true});
    return fail(std::move(error));
  }
  // Its bytes are kept while there is room. One with places is read from them past it: its
  // bytes are kept only where they push nothing out, so that streams read in turn, more than
  // the cache holds, cost a stretch each for those past it, not a stretch each for all of them.
  // One without places is kept as the most recent, as decoding it again costs it whole.
  // The places of one whose bytes are kept get no windows while they are: deflating them costs
  // more than inflating the stream, and most streams' bytes are never let go. When they are, the
  // windows are made from the bytes leaving, and one without places gets places of our own
  // (keep_objstm_bytes), so that no stream is decoded whole again.
  const std::uint64_t held = data.capacity() + kEntryBytes;
  const bool admit = !made->plain && (!places || objstm_bytes_->recent_bytes() + held <=
                                                     limits::kMaxKeptObjectStreamBytes);
  if (places && !admit) {
    make_windows(*made, *places, view);
    made->windows = true;
  }
  made->places = std::move(places);
  const std::uint64_t cost = made->bytes();
  std::shared_ptr<const ObjStm> kept = objstms_->put(stream_objid, ObjStmCache::Made{std::move(made), cost, true});
  if (kept->plain) return kept;
  decoded = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  if (admit) decoded = keep_objstm_bytes(stream_objid, std::move(decoded), held);
  if (kept->error) return fail(*kept->error);
  return kept;
}

std::shared_ptr<const std::vector<std::uint8_t>> PDFDocument::keep_objstm_bytes(
    std::uint32_t stream_objid, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
    std::uint64_t cost) const {
  ObjStmBytesCache::LetGo let_go;
  auto kept = objstm_bytes_->put(stream_objid, ObjStmBytesCache::Made{std::move(bytes), cost, true}, let_go);
  // A stream read from its kept bytes, pushed out by another: it gets the windows of its places
  // now, or places of our own, from the bytes it is losing, so that its objects not read yet
  // cost a stretch each, never the whole stream again.
  for (const auto& [id, data] : let_go) {
    bool found = false;
    std::shared_ptr<const ObjStm> stream = objstms_->find(id, found);
    if (stream && !stream->windows && data && data->size() == stream->size)
      give_objstm_places(id, *stream, *data);
  }
  return kept;
}

void PDFDocument::give_objstm_places(std::uint32_t stream_objid, const ObjStm& stream,
                                     std::span<const std::uint8_t> data) const {
  if (stream.plain || stream.error) return;
  auto made = std::make_shared<ObjStm>();
  made->first = stream.first;
  made->n = stream.n;
  made->size = stream.size;
  made->offsets = stream.offsets;
  made->starts = stream.starts;
  std::unique_ptr<FlateIndex> places;
  if (stream.places) {
    made->raw = stream.raw;
    places = std::make_unique<FlateIndex>(*stream.places);
    make_windows(*made, *places, data);
  } else {
    // Pieces that start where objects stand apart, as the places of an inflated stream do.
    auto deflated = flate_encode_indexed(data, limits::kObjectStreamAccessSpacing, object_starts(stream));
    if (!deflated) return;
    made->deflated = std::move(deflated->data);
    made->raw = made->deflated;
    places = std::make_unique<FlateIndex>(std::move(deflated->index));
    squeeze(*made, data);
  }
  made->places = std::move(places);
  made->windows = true;
  const std::uint64_t cost = made->bytes();
  objstms_->replace(stream_objid, ObjStmCache::Made{std::move(made), cost, true});
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> PDFDocument::decode_objstm_again(
    std::uint32_t stream_objid, const ObjStm& kept) const {
  // Past the bound, one worker at a time decodes it; the others wait and find its bytes.
  std::unique_lock<std::mutex> one_at_a_time;
  if (kept.size > limits::kMaxKeptObjectStreamBytes) {
    one_at_a_time = std::unique_lock<std::mutex>(kept.remake);
    bool found = false;
    if (auto bytes = objstm_bytes_->find(stream_objid, found); found && bytes) return bytes;
  }
  SharedObject obj = QUARNEL_TRY(getobj_shared(stream_objid));
  const PDFStream* stream = obj->if_stream();
  if (stream == nullptr) return fail(PdfError::type_error("stream", obj->type_name()));
  std::vector<std::uint8_t> data;
  if (kept.places && stream->get_rawdata().data() == kept.raw.data()) {
    std::uint64_t inflated = 0;
    auto whole = flate_read_range(kept.raw, *kept.places, 0, kept.size, &inflated);
    count_made(MadeKind::ObjectStreamInflatedByte, inflated);
    if (whole) data = std::move(*whole);
  }
  if (data.size() != kept.size) {
    data = QUARNEL_TRY(decode_stream_with_objid(*stream, stream->objid.value_or(0),
                                                static_cast<std::uint16_t>(stream->genno.value_or(0))));
    count_made(MadeKind::ObjectStreamInflatedByte, data.size());
  }
  count_made(MadeKind::ObjectStream);
  const std::uint64_t cost = data.capacity() + kEntryBytes;
  if (!kept.windows && data.size() == kept.size) {
    // Let go without its places being given windows (a reader still held its bytes when they
    // left): it gets them now, and its bytes are kept only where they push nothing out, as when
    // it is read with windows first.
    give_objstm_places(stream_objid, kept, data);
    if (kept.size <= limits::kMaxKeptObjectStreamBytes &&
        objstm_bytes_->recent_bytes() + cost > limits::kMaxKeptObjectStreamBytes)
      return std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  }
  return keep_objstm_bytes(stream_objid, std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), cost);
}

Result<PDFObject> PDFDocument::read_objstm_object(
    std::uint32_t stream_objid, const ObjStm& stream, std::size_t index, bool leave_out_bad_entries,
    std::shared_ptr<const std::vector<std::uint8_t>> decoded) const {
  const std::size_t pos = QUARNEL_TRY(object_start(stream, index));
  if (stream.plain) return parse_at(stream.raw.subspan(pos), leave_out_bad_entries);
  if (!decoded) {
    bool found = false;
    decoded = objstm_bytes_->find(stream_objid, found);
  }
  if (!decoded && !stream.squeezed_at.empty()) {
    // Its own bytes, squeezed: read there when the parse ends before they do.
    const std::size_t offset = stream.offsets[index];
    const auto k = static_cast<std::size_t>(
        std::lower_bound(stream.starts.begin(), stream.starts.end(), offset) - stream.starts.begin());
    if (k + 1 < stream.squeezed_at.size()) {
      const std::span<const std::uint8_t> own =
          std::span(stream.squeezed).subspan(stream.squeezed_at[k], stream.squeezed_at[k + 1] - stream.squeezed_at[k]);
      std::size_t read_to = 0;
      Result<PDFObject> obj = parse_at(own, leave_out_bad_entries, &read_to);
      if (read_to < own.size()) return obj;
    }
  }
  if (!decoded && stream.places) {
    // Its bytes end where the next object's begin (or sooner: a stream may pad between its
    // objects); a little past what is read is inflated too, and more while the object turns
    // out to run on (a parse that reached the end of what was inflated might read differently
    // with the bytes after it), so that what is inflated follows what the object reads,
    // whatever the header says of where it ends.
    const std::size_t offset = stream.offsets[index];
    auto next = std::upper_bound(stream.starts.begin(), stream.starts.end(), offset);
    std::size_t end = stream.size;
    if (next != stream.starts.end() && *next <= stream.size - stream.first) end = stream.first + *next;
    constexpr std::size_t kPast = 256;
    constexpr std::size_t kMostAtFirst = std::size_t{16} << 10;
    std::size_t to = std::min(stream.size, pos + std::min(end > pos ? end - pos : 0, kMostAtFirst) + kPast);
    while (true) {
      std::uint64_t inflated = 0;
      auto stretch = flate_read_range(stream.raw, *stream.places, pos, to, &inflated);
      count_made(MadeKind::ObjectStreamInflatedByte, inflated);
      if (!stretch) break;
      std::size_t read_to = 0;
      Result<PDFObject> obj = parse_at(*stretch, leave_out_bad_entries, &read_to);
      if (to >= stream.size || read_to < stretch->size()) return obj;
      // First to where the next object starts (past padding only when the object is large),
      // then twice as far each time.
      to = std::min(stream.size, end > to ? end + kPast : pos + 2 * (to - pos) + kPast);
    }
  }
  if (!decoded) decoded = QUARNEL_TRY(decode_objstm_again(stream_objid, stream));
  if (pos > decoded->size())
    return fail(PdfError::syntax_error(
        fmt::format("ObjStm object offset {} exceeds data length {}", pos, decoded->size())));
  return parse_at(std::span(*decoded).subspan(pos), leave_out_bad_entries);
}

Result<SharedObject> PDFDocument::object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                                     std::uint64_t* bytes, bool* kept_apart) const {
  if (kept_apart != nullptr) *kept_apart = true;
  const std::uint64_t key = stream_key(stream_objid, index);
  if (index < 0xFFFFFFFFu) {
    bool found = false;
    std::shared_ptr<const Result<PDFObject>> read = stream_objects_->find(key, found);
    if (found && read) {
      if (!*read) return fail(read->error());
      return object_of(std::move(read));
    }
  }
  std::shared_ptr<const std::vector<std::uint8_t>> decoded;
  std::shared_ptr<const ObjStm> stream = QUARNEL_TRY(objstm(stream_objid, index, decoded));
  // Counted as made by the cache it goes into.
  Result<PDFObject> asked = read_objstm_object(stream_objid, *stream, index, false, std::move(decoded));
  // What it costs held, as the object cache counts it; an error, its entry.
  const std::uint64_t asked_bytes = asked ? parsed_object_bytes(*asked, data_) : kEntryBytes;
  if (index >= 0xFFFFFFFFu) {
    count_made(MadeKind::StreamObject);
    if (!asked) return fail(std::move(asked).error());
    return std::make_shared<const PDFObject>(std::move(*asked));
  }
  auto made = std::make_shared<const Result<PDFObject>>(std::move(asked));
  std::shared_ptr<const Result<PDFObject>> read =
      stream_objects_->put(key, StreamObjectCache::Made{std::move(made), asked_bytes, true});
  if (!*read) return fail(read->error());
  if (bytes != nullptr) *bytes = asked_bytes;
  return object_of(std::move(read));
}

Result<PDFObject> PDFDocument::parse_object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                                        bool leave_out_bad_entries) const {
  if (!leave_out_bad_entries) {
    SharedObject obj = QUARNEL_TRY(object_from_stream(stream_objid, index));
    return *obj;
  }
  // Read again for one page object that could not be read whole: rare, and not kept.
  std::shared_ptr<const std::vector<std::uint8_t>> decoded;
  std::shared_ptr<const ObjStm> stream = QUARNEL_TRY(objstm(stream_objid, index, decoded));
  return read_objstm_object(stream_objid, *stream, index, true, std::move(decoded));
}

bool PDFDocument::reads_at(std::uint32_t objid, std::size_t offset) const {
  for (const XRef& x : xrefs_) {
    auto it = x.offsets.find(objid);
    if (it == x.offsets.end()) continue;
    return !it->second.in_stream && it->second.offset == offset;
  }
  return false;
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
    const auto stream_objid = static_cast<std::uint32_t>(*objid);
    if (reads_at(stream_objid, m.start)) {
      // The stream the document reads under this number: read as the document keeps it, so
      // that its header is read once, here, for both.
      std::vector<std::uint32_t> ids;
      std::shared_ptr<const std::vector<std::uint8_t>> kept_bytes;
      auto kept = objstm(stream_objid, 0, kept_bytes, &ids);
      if (kept && ids.size() == (*kept)->n) {
        for (std::size_t i = 0; i < ids.size(); ++i)
          index->try_emplace(ids[i], ObjStmLocation{stream_objid, i});
        return;
      }
    }
    // Another object of the same number, or a header the document cannot read whole: what can
    // be read of it, read here.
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
      count_made(MadeKind::ObjectStreamHeaderEntry);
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
