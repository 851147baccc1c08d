// JBIG2 segments (ITU-T T.88, 7.2): the embedded form a PDF's JBIG2Decode stream holds (segments
// without a file header, the document-wide ones kept in a JBIG2Globals stream) read into
// Jbig2Segment values, and segments written out as a standalone file in the sequential
// organisation (T.88 Annex D) with the end-of-page and end-of-file segments such a file needs.
// Nothing is decoded into pixels.
//
// Reading never fails: a header or data cut short ends the list. Declared counts are never used
// to reserve memory; everything read is bounded by the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

struct Jbig2SegmentFlags {
  bool deferred = false;
  bool page_assoc_long = false;
  std::uint8_t seg_type = 0;
};

struct Jbig2RetentionFlags {
  std::uint32_t ref_count = 0;
  std::vector<bool> retain_segments;
  std::vector<std::uint32_t> ref_segments;
};

struct Jbig2Segment {
  static constexpr std::uint8_t kImmediateGenericRegion = 38;
  static constexpr std::uint8_t kEndOfPage = 49;
  static constexpr std::uint8_t kEndOfFile = 51;
  static constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;

  std::uint32_t number = 0;
  Jbig2SegmentFlags flags;
  Jbig2RetentionFlags retention_flags;
  std::uint32_t page_assoc = 0;
  std::uint32_t data_length = 0;
  std::vector<std::uint8_t> raw_data;

  static Jbig2Segment new_eop(std::uint32_t number, std::uint32_t page);
  static Jbig2Segment new_eof(std::uint32_t number);
};

// The bits of `value` under `mask`, shifted down to the mask's lowest set bit, and back.
std::uint32_t masked_value(std::uint32_t mask, std::uint32_t value);
std::uint32_t mask_value(std::uint32_t mask, std::uint32_t value);

class Jbig2StreamReader {
 public:
  explicit Jbig2StreamReader(std::span<const std::uint8_t> stream) : stream_(stream) {}

  Result<std::vector<Jbig2Segment>> get_segments();
  // Absent when the header is cut short; DecodeError for data cut short or an immediate generic
  // region of unknown length.
  Result<std::optional<Jbig2Segment>> read_segment();
  bool is_eof() const { return pos_ >= stream_.size(); }

 private:
  bool take(std::size_t n, std::uint64_t* out);
  std::span<const std::uint8_t> stream_;
  std::size_t pos_ = 0;
};

class Jbig2StreamWriter {
 public:
  explicit Jbig2StreamWriter(std::vector<std::uint8_t>& stream) : stream_(stream) {}

  // Appends a whole file: header, the segments, an end-of-page segment when `fix_last_page` and
  // the last page is still open, and an end-of-file segment. Returns the bytes appended.
  Result<std::size_t> write_file(const std::vector<Jbig2Segment>& segments, bool fix_last_page);
  std::size_t write_segments(const std::vector<Jbig2Segment>& segments, bool fix_last_page);
  static std::vector<std::uint8_t> encode_segment(const Jbig2Segment& segment);

 private:
  std::vector<std::uint8_t>& stream_;
};

}  // namespace quarnel
