// Stream decoding: the filter chain, Flate with its salvage, PNG predictors and the size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include "doc_test_util.hpp"
#include "document/flate.hpp"
#include "parser/pdf_parser.hpp"
#include "limits.hpp"

namespace quarnel::test {
namespace {

std::string zlib_bytes(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(len);
  return out;
}

// LZW data that uses no table entries: a clear code, each byte as a 9-bit code, end of data.
std::string lzw_literal(const std::string& data) {
  std::vector<int> codes = {256};
  for (unsigned char c : data) codes.push_back(c);
  codes.push_back(257);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (int code : codes) {
    acc = (acc << 9) | static_cast<std::uint32_t>(code);
    bits += 9;
    while (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  if (bits > 0) out += static_cast<char>((acc << (8 - bits)) & 0xFF);
  return out;
}

std::string hex_of(const std::string& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// Decodes `raw` as the data of a stream with the given dictionary entries, inside a document
// that also holds object 5 = /FlateDecode and object 6 = << /Predictor 12 /Columns 4 >>.
std::string decode(const std::string& entries, const std::string& raw) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(5, "/FlateDecode");
  w.obj(6, "<< /Predictor 12 /Columns 4 >>");
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  EXPECT_TRUE(doc);
  auto obj = PDFParser::from_bytes("<< " + entries + " >>").parse_object();
  EXPECT_TRUE(obj);
  PDFStream stream(*obj->if_dict(), PdfBytes::copy_of(std::string_view(raw)));
  auto out = (*doc)->decode_stream(stream);
  EXPECT_TRUE(out);
  return text_of(*out);
}

TEST(StreamDecode, FilterForms) {
  const std::string text = "BT (hello) Tj ET";
  const std::string z = zlib_bytes(text);
  struct Case {
    const char* entries;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"/Filter /FlateDecode", z, text},
      {"/Filter [/FlateDecode]", z, text},
      // Two inflaters at once: the thread's own one, and one set up for the second stage.
      {"/Filter [/FlateDecode /Fl]", zlib_bytes(z), text},
      {"/Filter [/FlateDecode /FlateDecode /FlateDecode]", zlib_bytes(zlib_bytes(z)), text},
      {"/Filter /Fl", z, text},                       // abbreviations decode too
      {"/Filter 5 0 R", z, text},                     // an indirect filter name is followed
      {"/Filter 77 0 R", z, z},                       // an unresolvable one decodes nothing
      {"", text, text},                               // no filter
      {"/Filter /DCTDecode", z, z},                   // image filters end the chain at once
      {"/Filter [/FlateDecode /DCTDecode]", zlib_bytes("jpeg"), "jpeg"},  // the rest stays encoded
      {"/Filter [/Crypt /FlateDecode]", z, text},     // the identity crypt filter passes through
      {"/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null]", z, z},
      {"/Filter /Bogus", z, z},
      // Whole chains of the simple filters, with their abbreviations.
      {"/Filter [/ASCIIHexDecode /FlateDecode]", hex_of(z), text},
      {"/Filter [/AHx /Fl]", hex_of(z), text},
      {"/Filter /A85", "<~87cURDZ~>", "Hello"},
      {"/Filter [/ASCII85Decode /AHx]", "<~1cRBN2FBAi2F]k~>", "Hello"},
      {"/Filter /RunLengthDecode", std::string("\x02" "abc" "\xFE" "x" "\x80", 7), "abcxxx"},
      {"/Filter /RL", std::string("\x02" "abc" "\x80", 5), "abc"},
      {"/Filter /LZWDecode", lzw_literal(text), text},
      {"/Filter [/LZW /AHx]", lzw_literal(hex_of("Hi")), "Hi"},
      {"/Filter [/FlateDecode /LZWDecode /JBIG2Decode]", zlib_bytes(lzw_literal("bits")), "bits"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.entries, c.raw), c.want) << c.entries;
}

TEST(StreamDecode, DamagedFlateData) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string z = zlib_bytes(text);
  // Cut off in the middle: a prefix of the full text.
  std::string cut = decode("/Filter /FlateDecode", z.substr(0, z.size() / 2));
  EXPECT_FALSE(cut.empty());
  EXPECT_LT(cut.size(), text.size());
  EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
  // A bad header (a bare deflate stream), an empty stream, trailing garbage after the end.
  EXPECT_EQ(decode("/Filter /FlateDecode", z.substr(2)), "");
  EXPECT_EQ(decode("/Filter /FlateDecode", ""), "");
  EXPECT_EQ(decode("/Filter /FlateDecode", z + "garbage"), text);
}

TEST(StreamDecode, FlateOutputAtEveryCeiling) {
  // Output of several pieces, cut around where pieces end and at the stream's own end.
  std::string text;
  for (std::uint64_t i = 0; text.size() < (std::size_t{3} << 20); ++i)
    text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string z = zlib_bytes(text);
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(z.data()), z.size());
  const std::size_t n = text.size();
  const std::size_t ceilings[] = {0,       1,           32767,       32768, 32769, 98304,
                                  1 << 20, (1 << 20) + 1, n - 1,     n,     n + 1, SIZE_MAX};
  for (std::size_t ceiling : ceilings) {
    const std::vector<std::uint8_t> out = flate_decode(raw, ceiling);
    const std::size_t want = std::min(ceiling, n);
    ASSERT_EQ(out.size(), want) << ceiling;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin())) << ceiling;
  }
  // The result holds its bytes alone, not room grown for more.
  EXPECT_EQ(flate_decode(raw, SIZE_MAX).capacity(), n);
  // Cut off after several pieces: the salvage's prefix.
  const std::vector<std::uint8_t> cut = flate_decode(raw.first(raw.size() / 2), SIZE_MAX);
  EXPECT_GT(cut.size(), std::size_t{1} << 20);
  EXPECT_LT(cut.size(), n);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), text.begin()));
}

TEST(StreamDecode, PngPredictors) {
  // Two rows of 4 bytes: Up filter on the second row.
  std::string rows = std::string("\x00\x01\x02\x03\x04", 5) + std::string("\x02\x01\x01\x01\x01", 5);
  const std::string want("\x01\x02\x03\x04\x02\x03\x04\x05", 8);
  EXPECT_EQ(decode("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", zlib_bytes(rows)), want);
  EXPECT_EQ(decode("/Filter /FlateDecode /DecodeParms 6 0 R", zlib_bytes(rows)), want);
  EXPECT_EQ(decode("/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 4 >>]", zlib_bytes(rows)), want);
  // A partial last row is dropped.
  EXPECT_EQ(decode("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", zlib_bytes(rows + "\x02\x01")),
            want);
  EXPECT_EQ(decode("/Filter /LZWDecode /DecodeParms << /Predictor 12 /Columns 4 >>", lzw_literal(rows)), want);
  EXPECT_EQ(decode("/Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>]", hex_of(zlib_bytes(rows))),
            want);
  // Predictor 2, a real Predictor and [null << >>] leave the data as inflated.
  EXPECT_EQ(decode("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 4 >>", zlib_bytes(rows)), rows);
  EXPECT_EQ(decode("/Filter /FlateDecode /DecodeParms << /Predictor 12.0 /Columns 4 >>", zlib_bytes(rows)), rows);
  // Predictors belong to the filter that decoded the data: not applied to raw bytes.
  EXPECT_EQ(decode("/DecodeParms << /Predictor 12 /Columns 4 >>", rows), rows);
  // Parameters whose row length overflows leave the data unchanged.
  EXPECT_EQ(decode("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 9223372036854775807 /Colors 4 >>",
                   zlib_bytes(rows)),
            rows);

  // Sub, Average and Paeth against hand-computed rows (bpp 1).
  std::vector<std::uint8_t> in = {1, 10, 20, 30, 3, 5, 5, 5, 4, 1, 1, 1};
  auto out = apply_png_predictor(in, 1, 8, 3);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 30, 60, 10, 25, 47, 11, 26, 48}));
  EXPECT_EQ(apply_png_predictor({7, 9, 9}, 1, 1, 10), (std::vector<std::uint8_t>{9, 9}));  // 1-bit rows, filter 7
}

TEST(StreamDecode, DeflateBombIsCutAtTheLimit) {
  // Deflate 300 MiB of zeros in pieces (about 300 KiB compressed).
  constexpr std::size_t kTotal = std::size_t{300} << 20;
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  std::vector<std::uint8_t> zeros(1 << 20, 0), out;
  std::vector<std::uint8_t> buf(1 << 16);
  for (std::size_t fed = 0; fed < kTotal; fed += zeros.size()) {
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(zeros.size());
    bool last = fed + zeros.size() >= kTotal;
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  auto decoded = flate_decode(out, limits::kMaxDecodedStreamBytes);
  EXPECT_EQ(decoded.size(), limits::kMaxDecodedStreamBytes);
  // Cut just past where the output stops going into pieces.
  const std::size_t ceiling = (std::size_t{32} << 20) + 5;
  decoded = flate_decode(out, ceiling);
  EXPECT_EQ(decoded.size(), ceiling);
  EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 0), static_cast<std::ptrdiff_t>(ceiling));
  // The salvage path obeys the same ceiling.
  EXPECT_EQ(decompress_corrupted(std::span(out).first(out.size() / 4), 1 << 20).size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace quarnel::test
