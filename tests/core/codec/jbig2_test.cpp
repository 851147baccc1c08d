#include "codec/jbig2.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header_only() { return {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1}; }

std::vector<Jbig2Segment> read(const Bytes& b) { return *Jbig2StreamReader(b).get_segments(); }

Bytes write(const std::vector<Jbig2Segment>& segs, bool fix) {
  Bytes out;
  Jbig2StreamWriter w(out);
  const std::size_t n = *w.write_file(segs, fix);
  EXPECT_EQ(n, out.size());
  return out;
}

TEST(Jbig2Test, EmptyInputAndEmptyFile) {
  EXPECT_TRUE(read({}).empty());
  Bytes want = header_only();
  // End of file numbered 2: number, flags 51, retention 0, page 0, length 0.
  Bytes eof = {0, 0, 0, 2, 51, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), eof.begin(), eof.end());
  EXPECT_EQ(write({}, true), want);
}

TEST(Jbig2Test, PageInfoWithoutEndOfPageGetsOne) {
  // Segment 3, type 48 (page information), page 1, 2 data bytes.
  Bytes in = {0, 0, 0, 3, 48, 0x00, 1, 0, 0, 0, 2, 0xAA, 0xBB};
  auto segs = read(in);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].raw_data, (Bytes{0xAA, 0xBB}));
  Bytes want = header_only();
  want.insert(want.end(), in.begin(), in.end());
  Bytes eop = {0, 0, 0, 4, 49, 0, 1, 0, 0, 0, 0};
  Bytes eof = {0, 0, 0, 5, 51, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), eop.begin(), eop.end());
  want.insert(want.end(), eof.begin(), eof.end());
  EXPECT_EQ(write(segs, true), want);
  // Ending with an end of page: no second one, but the end-of-file number still skips one.
  Bytes closed = in;
  closed.insert(closed.end(), eop.begin(), eop.end());
  Bytes out = write(read(closed), true);
  EXPECT_EQ(out.size(), 13 + in.size() + 11 + 11);
  EXPECT_EQ(out[out.size() - 11 + 3], 6);
}

TEST(Jbig2Test, ReferredSegmentsAndRetentionForms) {
  // Segment 300 refers to segment 5 in 2 bytes.
  Bytes in = {0, 0, 1, 44, 0, 0x20, 0, 5, 1, 0, 0, 0, 0};
  auto segs = read(in);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].retention_flags.ref_segments, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(Jbig2StreamWriter::encode_segment(segs[0]), in);
  // Long form: 0xE0 0 0 7 declares 7 referred-to segments and one retention byte.
  Bytes lf = {0, 0, 0, 9, 0, 0xE0, 0, 0, 7, 0x81, 1, 2, 3, 4, 5, 6, 7, 1, 0, 0, 0, 0};
  segs = read(lf);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].retention_flags.ref_count, 7u);
  EXPECT_EQ(segs[0].retention_flags.ref_segments.size(), 7u);
  EXPECT_TRUE(segs[0].retention_flags.retain_segments[0]);
  EXPECT_TRUE(segs[0].retention_flags.retain_segments[7]);
  EXPECT_EQ(Jbig2StreamWriter::encode_segment(segs[0]), lf);
  // A huge declared count with no bytes behind it reserves nothing and ends the list.
  EXPECT_TRUE(read({0, 0, 0, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF}).empty());
}

TEST(Jbig2Test, UnknownLengths) {
  Bytes first = {0, 0, 0, 1, 48, 0, 1, 0, 0, 0, 0};
  // Type 38 with unknown length ends the list; the segment before it stays.
  Bytes in = first;
  Bytes gen = {0, 0, 0, 2, 38, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  in.insert(in.end(), gen.begin(), gen.end());
  EXPECT_EQ(read(in).size(), 1u);
  // Another type keeps its unknown length with empty data; the next bytes are the next header.
  Bytes other = {0, 0, 0, 2, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  in = first;
  in.insert(in.end(), other.begin(), other.end());
  in.insert(in.end(), first.begin(), first.end());
  auto segs = read(in);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[1].data_length, 0xFFFFFFFFu);
  EXPECT_TRUE(segs[1].raw_data.empty());
  // Data cut short ends the list.
  EXPECT_TRUE(read({0, 0, 0, 1, 48, 0, 1, 0, 0, 0, 9, 1}).empty());
}

TEST(Jbig2Test, MaskHelpers) {
  EXPECT_EQ(masked_value(0x3F, 0xC5), 5u);
  EXPECT_EQ(masked_value(0xC0, 0xC5), 3u);
  EXPECT_EQ(mask_value(0xC0, 3), 0xC0u);
}

}  // namespace
}  // namespace quarnel
