/*
 * Parses JBIG2 segments from a byte span and serialises them again, with all integers big-endian.
 * The reader moves a single cursor through the header fields in order, because the widths of later
 * fields depend on earlier ones, and get_segments repeats this until the input ends or a segment
 * cannot be read. The writer builds each segment in encode_segment and appends it to the caller's
 * vector. It emits the counts and data_length as stored and measures nothing, so whoever changes
 * the references or the data must update those fields too.
 */
#include "codec/jbig2.hpp"

#include <bit>

namespace quarnel {

namespace {

// Writes the low `bytes` bytes of v, highest first, and drops anything above them: 0x0102 in four
// bytes is 00 00 01 02.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// With mask 0xF0 and value 0xAB the result is 0xA. A zero mask has no lowest set bit, and its
// trailing-zero count of 32 would make the shift undefined, hence the early return.
std::uint32_t masked_value(std::uint32_t mask, std::uint32_t value) {
  if (mask == 0) return 0;
  return (value & mask) >> std::countr_zero(mask);
}

// Bits that do not fit the mask are cut off: with mask 0xF0, both 0xA and 0x1A give 0xA0.
std::uint32_t mask_value(std::uint32_t mask, std::uint32_t value) {
  if (mask == 0) return 0;
  return (value << std::countr_zero(mask)) & mask;
}

Jbig2Segment Jbig2Segment::new_eop(std::uint32_t number, std::uint32_t page) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = kEndOfPage;
  // A page number above 255 does not fit the one-byte page field.
  s.flags.page_assoc_long = page > 255;
  s.page_assoc = page;
  return s;
}

Jbig2Segment Jbig2Segment::new_eof(std::uint32_t number) {
  Jbig2Segment s;
  s.number = number;
  s.flags.seg_type = kEndOfFile;
  return s;
}

// Takes all n bytes or none: on failure neither the cursor nor *out changes. The cursor never
// passes the end, so the subtraction cannot wrap. The value holds at most eight bytes.
bool Jbig2StreamReader::take(std::size_t n, std::uint64_t* out) {
  if (stream_.size() - pos_ < n) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | stream_[pos_ + i];
  pos_ += n;
  *out = v;
  return true;
}

// After an absent result or an error the cursor stays where reading stopped, not at the start of
// the segment.
Result<std::optional<Jbig2Segment>> Jbig2StreamReader::read_segment() {
  Jbig2Segment seg;
  std::uint64_t v = 0;
  if (!take(4, &v)) return std::nullopt;
  seg.number = static_cast<std::uint32_t>(v);
  if (!take(1, &v)) return std::nullopt;
  seg.flags.deferred = (v & 0x80) != 0;
  seg.flags.page_assoc_long = (v & 0x40) != 0;
  seg.flags.seg_type = static_cast<std::uint8_t>(v & 0x3F);

  if (!take(1, &v)) return std::nullopt;
  const auto b = static_cast<std::uint8_t>(v);
  Jbig2RetentionFlags& rf = seg.retention_flags;
  // The top three bits hold a short reference count and the low five the retention flags: 0x45
  // means two references with flags 0 and 2 set. The value 7 announces the long form, whose count
  // takes the other 29 bits of a four-byte field.
  if ((b >> 5) != 7) {
    rf.ref_count = b >> 5;
    for (int i = 0; i < 5; ++i) rf.retain_segments.push_back(((b >> i) & 1) != 0);
  } else {
    if (!take(3, &v)) return std::nullopt;
    rf.ref_count = (static_cast<std::uint32_t>(b & 0x1F) << 24) | static_cast<std::uint32_t>(v);
    // One bit for this segment and one per referred-to segment; the bytes must be there
    // before anything is stored for them.
    const std::size_t nbytes = (static_cast<std::size_t>(rf.ref_count) + 8) / 8;
    if (stream_.size() - pos_ < nbytes) return std::nullopt;
    // Ten references need eleven flags and so two bytes; all sixteen bits are stored, spare ones
    // included.
    for (std::size_t i = 0; i < nbytes; ++i) {
      const std::uint8_t byte = stream_[pos_ + i];
      for (int k = 0; k < 8; ++k) rf.retain_segments.push_back(((byte >> k) & 1) != 0);
    }
    pos_ += nbytes;
  }
  // A segment refers only to lower numbers, so segment 256 needs at most 255, which fits one byte,
  // and segment 65536 at most 65535, which fits two. encode_segment must use the same limits.
  const std::size_t ref_size = seg.number <= 256 ? 1 : seg.number <= 65536 ? 2 : 4;
  for (std::uint32_t i = 0; i < rf.ref_count; ++i) {
    if (!take(ref_size, &v)) return std::nullopt;
    rf.ref_segments.push_back(static_cast<std::uint32_t>(v));
  }
  if (!take(seg.flags.page_assoc_long ? 4 : 1, &v)) return std::nullopt;
  seg.page_assoc = static_cast<std::uint32_t>(v);
  if (!take(4, &v)) return std::nullopt;
  seg.data_length = static_cast<std::uint32_t>(v);

  if (seg.data_length == Jbig2Segment::kUnknownLength) {
    if (seg.flags.seg_type == Jbig2Segment::kImmediateGenericRegion)
      return fail(PdfError::decode_error("Unknown segment length not implemented"));
    return seg;  // the bytes after the header are read as the next header
  }
  if (stream_.size() - pos_ < seg.data_length)
    return fail(PdfError::decode_error("JBIG2 segment data cut short"));
  seg.raw_data.assign(stream_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      stream_.begin() + static_cast<std::ptrdiff_t>(pos_ + seg.data_length));
  pos_ += seg.data_length;
  return seg;
}

Result<std::vector<Jbig2Segment>> Jbig2StreamReader::get_segments() {
  std::vector<Jbig2Segment> segments;
  while (!is_eof()) {
    auto seg = read_segment();
    // Errors and absent segments both end the list here, and the error itself is dropped.
    if (!seg || !*seg) break;  // damaged tail: what was read so far is the result
    segments.push_back(std::move(**seg));
  }
  return segments;
}

std::vector<std::uint8_t> Jbig2StreamWriter::encode_segment(const Jbig2Segment& s) {
  std::vector<std::uint8_t> out;
  put_be(out, s.number, 4);
  // The flag bit and the width of the page field both follow this value; if they disagreed, a
  // reader would misplace every later field.
  const bool long_page = s.flags.page_assoc_long || s.page_assoc > 255;
  out.push_back(static_cast<std::uint8_t>((s.flags.deferred ? 0x80 : 0) | (long_page ? 0x40 : 0) |
                                          (s.flags.seg_type & 0x3F)));
  const Jbig2RetentionFlags& rf = s.retention_flags;
  // Flags missing from the vector count as unset, so it may be shorter than the reference count
  // calls for.
  auto retain = [&](std::size_t i) { return i < rf.retain_segments.size() && rf.retain_segments[i]; };
  if (rf.ref_count <= 4) {
    std::uint8_t b = static_cast<std::uint8_t>(rf.ref_count << 5);
    for (std::size_t i = 0; i < 5; ++i) {
      if (retain(i)) b |= static_cast<std::uint8_t>(1u << i);
    }
    out.push_back(b);
  } else {
    // Sets the top three bits to 7, the mark of the long form: ten references are written as E0 00
    // 00 0A.
    put_be(out, rf.ref_count | 0xE0000000u, 4);
    if (rf.ref_count != 0xFFFFFFFFu) {
      const std::size_t nbytes = (static_cast<std::size_t>(rf.ref_count) + 1 + 7) / 8;
      for (std::size_t byte = 0; byte < nbytes; ++byte) {
        std::uint8_t b = 0;
        for (std::size_t k = 0; k < 8; ++k) {
          if (retain(byte * 8 + k)) b |= static_cast<std::uint8_t>(1u << k);
        }
        out.push_back(b);
      }
    }
  }
  const int ref_size = s.number <= 256 ? 1 : s.number > 65536 ? 4 : 2;
  for (std::uint32_t r : rf.ref_segments) put_be(out, r, ref_size);
  put_be(out, s.page_assoc, long_page ? 4 : 1);
  put_be(out, s.data_length, 4);
  out.insert(out.end(), s.raw_data.begin(), s.raw_data.end());
  return out;
}

std::size_t Jbig2StreamWriter::write_segments(const std::vector<Jbig2Segment>& segments,
                                              bool fix_last_page) {
  std::size_t written = 0;
  bool page_open = false;
  std::uint32_t current_page = 0;
  for (const Jbig2Segment& s : segments) {
    auto bytes = encode_segment(s);
    stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    written += bytes.size();
    if (!fix_last_page) continue;
    // Segments with page 0 belong to the whole document and neither open nor close a page.
    if (s.flags.seg_type == Jbig2Segment::kEndOfPage) {
      page_open = false;
    } else if (s.page_assoc != 0) {
      page_open = true;
      current_page = s.page_assoc;
    }
  }
  if (fix_last_page && page_open && !segments.empty()) {
    // The new number follows that of the last segment, so the list is expected to be in ascending
    // order.
    auto bytes = encode_segment(Jbig2Segment::new_eop(segments.back().number + 1, current_page));
    stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    written += bytes.size();
  }
  return written;
}

Result<std::size_t> Jbig2StreamWriter::write_file(const std::vector<Jbig2Segment>& segments,
                                                  bool fix_last_page) {
  static constexpr std::uint8_t kHeader[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A,
                                             0x01, 0x00, 0x00, 0x00, 0x01};
  stream_.insert(stream_.end(), std::begin(kHeader), std::end(kHeader));
  std::size_t written = sizeof(kHeader) + write_segments(segments, fix_last_page);
  const std::uint32_t last = segments.empty() ? 0 : segments.back().number;
  // With fix_last_page one number is left for the end-of-page segment, whether or not it was
  // written: after a last segment 7, that is 8 and the end of file is 9.
  auto eof = encode_segment(Jbig2Segment::new_eof(last + (fix_last_page ? 2 : 1)));
  stream_.insert(stream_.end(), eof.begin(), eof.end());
  written += eof.size();
  return written;
}

}  // namespace quarnel
