#include "image/image_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bmp.hpp"
#include "image/image_decode.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes deflate(const Bytes& in) {
  uLongf n = compressBound(in.size());
  Bytes out(n);
  compress(out.data(), &n, in.data(), in.size());
  out.resize(n);
  return out;
}

Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

PDFObject name(const char* n) { return PDFObject::make_name(n); }
PDFObject num(std::int64_t v) { return PDFObject::make_int(v); }

PDFDict dict(std::vector<PDFDict::Entry> e) { return PDFDict::from_entries(std::move(e)); }

class ImageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quarnel_imgw_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    auto w = ImageWriter::create(dir / "a" / "b");
    ASSERT_TRUE(w) << w.error().to_string();
    writer.emplace(std::move(*w));
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path out(const std::string& name) { return dir / "a" / "b" / name; }

  fs::path dir;
  std::optional<ImageWriter> writer;
};

TEST_F(ImageWriterTest, NamesAndRawFormats) {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
  PDFStream dct(dict({{"Filter", name("DCTDecode")}}), Bytes(jpeg));
  EXPECT_EQ(*writer->export_image("Im0", dct, {10, 10}, 8, {"DeviceRGB"}), "Im0_1.jpg");
  EXPECT_EQ(slurp(out("Im0_1.jpg")), jpeg);
  // Flate around DCT: the inflated JPEG bytes, whatever the sample-size limit.
  PDFObject filters = PDFObject::make_array({name("FlateDecode"), name("DCTDecode")});
  PDFStream flate_dct(dict({{"Filter", filters}}), deflate(jpeg));
  EXPECT_EQ(*writer->export_image("..", flate_dct, {1, 1}, 8, {"DeviceGray"}), "___2.jpg");
  EXPECT_EQ(slurp(out("___2.jpg")), jpeg);
  PDFStream jpx(dict({{"Filter", name("JPXDecode")}}), Bytes{1, 2, 3});
  EXPECT_EQ(*writer->export_image("", jpx, {}, 8, {}), "image_3.jp2");
  EXPECT_EQ(*writer->export_image("Im\xC3\xA9x", jpx, {}, 8, {}), "Im_x_4.jp2");
  // No size: decoded with the general limit and written as .bin.
  PDFStream plain(PDFDict{}, Bytes(100, 7));
  EXPECT_EQ(*writer->export_image("I", plain, {}, 8, {"DeviceGray"}), "I_5.bin");
  EXPECT_EQ(*writer->export_image("I", plain, {10, 10}, 8, {"DeviceGray"}), "I_6.bmp");
  EXPECT_EQ(*writer->export_image("I", plain, {10, 10}, 8, {"ICCBased"}), "I_7.bin");
}

TEST_F(ImageWriterTest, BmpLayouts) {
  std::size_t seq = 0;
  const fs::path d = dir / "a" / "b";
  const Bytes one_bit = {0xFF, 0xC0, 0x00, 0x40};
  ASSERT_EQ(*save_bmp(seq, {d, "Im1", 1, 10, 2, 1, one_bit}), "Im1_1.bmp");
  Bytes f = slurp(out("Im1_1.bmp"));
  ASSERT_EQ(f.size(), 70u);
  EXPECT_EQ(f[10], 62);
  // Bottom-up: the second source row comes first in the file.
  EXPECT_EQ((Bytes{f[62], f[63], f[66], f[67]}), (Bytes{0x00, 0x40, 0xFF, 0xC0}));
  ASSERT_EQ(*save_bmp(seq, {d, "Im2", 8, 3, 1, 1, Bytes{1, 2, 3}}), "Im2_2.bmp");
  f = slurp(out("Im2_2.bmp"));
  ASSERT_EQ(f.size(), 1082u);
  EXPECT_EQ((Bytes(f.begin() + 1078, f.end())), (Bytes{1, 2, 3, 0}));
  ASSERT_EQ(*save_bmp(seq, {d, "Im3", 24, 1, 1, 3, Bytes{255, 0, 0}}), "Im3_3.bmp");
  f = slurp(out("Im3_3.bmp"));
  EXPECT_EQ((Bytes(f.begin() + 54, f.end())), (Bytes{0, 0, 255, 0}));
  auto bad = save_bmp(seq, {d, "Im4", 4, 1, 1, 1, Bytes{}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "decode error: Invalid bits per pixel: 4");
  EXPECT_EQ(fs::file_size(out("Im4_4.bmp")), 0u);
}

TEST_F(ImageWriterTest, SizeLimits) {
  Bytes big(301, 1);
  PDFStream rgb(dict({{"Filter", name("FlateDecode")}}), deflate(big));
  auto r = writer->export_image("Im", rgb, {10, 10}, 8, {"DeviceRGB"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "decode error: decoded data exceeds expected size (301 > 300)");
  // One tag byte per row is allowed with a predictor: 10 rows of 1 + 30 bytes.
  Bytes rows;
  for (int y = 0; y < 10; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), 30, 9);
  }
  PDFStream pred(dict({{"Filter", name("FlateDecode")},
                       {"DecodeParms", PDFObject::make_dict(dict({{"Predictor", num(12)},
                                                                  {"Colors", num(3)},
                                                                  {"Columns", num(10)}}))}}),
                 deflate(rows));
  EXPECT_EQ(*writer->export_image("Im", pred, {10, 10}, 8, {"DeviceRGB"}), "Im_1.bmp");
  // Expected size alone above 256 MiB: the raw bytes, never decoded (this is not zlib data).
  PDFStream huge(dict({{"Filter", name("FlateDecode")}}), Bytes{1, 2, 3});
  EXPECT_EQ(*writer->export_image("Im", huge, {10000, 10000}, 8, {"DeviceCMYK"}), "Im_2.bin");
  EXPECT_EQ(slurp(out("Im_2.bin")), (Bytes{1, 2, 3}));
  // A 1-pixel-wide 1-bit image that is tall: 4 padded bytes per row would be a gigabyte.
  PDFStream tall(PDFDict{}, Bytes{0xFF});
  EXPECT_EQ(*writer->export_image("T", tall, {1, 1 << 28}, 1, {}), "T_3.bin");
  // Damaged zlib data.
  Bytes z = deflate(Bytes(50, 3));
  z.back() ^= 0xFF;
  PDFStream damaged(dict({{"Filter", name("FlateDecode")}}), std::move(z));
  r = writer->export_image("D", damaged, {}, 8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "decode error: FlateDecode error: incorrect data check");
}

TEST(ImageDecodeTest, PredictorsAndFilterPairing) {
  // "Fl" in lower case, Predictor 12, Colors 3, Columns 2: rows of 1 + 6 bytes.
  PDFStream s(dict({{"Filter", name("fl")},
                    {"DecodeParms", PDFObject::make_dict(dict({{"Predictor", num(12)},
                                                               {"Colors", num(3)},
                                                               {"Columns", num(2)}}))}}),
              Bytes{});
  FilterList f = get_filters(s);
  ASSERT_EQ(f.size(), 1u);
  Bytes rows = {0, 1, 2, 3, 4, 5, 6, 2, 1, 1, 1, 1, 1, 1};
  for (std::size_t n : {14u, 15u}) {
    Bytes in = rows;
    in.resize(n, 9);
    auto out = decode_stream_data_limited(deflate(in), f, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (Bytes{1, 2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 7}));
  }
  Bytes bad = {5, 0, 0, 0, 0, 0, 0};
  auto e = decode_stream_data_limited(deflate(bad), f, std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "decode error: invalid PNG predictor");
  // One parameter dictionary with two filters applies to both.
  PDFStream two(dict({{"Filter", PDFObject::make_array({name("A85"), name("FlateDecode"), num(3)})},
                      {"DecodeParms", PDFObject::make_dict(dict({{"Predictor", num(12)}}))}}),
                Bytes{});
  f = get_filters(two);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].second && f[1].second);
  // TIFF predictor: 8 bits adds the byte `colors` places before; 16 bits leaves the data.
  EXPECT_EQ(image::apply_tiff_predictor(3, 2, 8, {1, 2, 3, 1, 1, 1, 5}), (Bytes{1, 2, 3, 2, 3, 4, 5}));
  EXPECT_EQ(image::apply_tiff_predictor(3, 2, 16, {1, 2, 3, 1, 1, 1}), (Bytes{1, 2, 3, 1, 1, 1}));
  // Hostile parameters: nothing allocated for rows the data cannot fill, nothing crashes.
  EXPECT_TRUE(image::apply_png_predictor(Bytes(10, 0), INT64_MAX, INT64_MAX, 8)->size() == 10);
  EXPECT_TRUE(image::apply_png_predictor(Bytes(10, 0), 1 << 30, 4, 8)->empty());
  EXPECT_EQ(image::apply_tiff_predictor(0, -1, 8, {1, 2}), (Bytes{1, 2}));
  // Without a limit the general stream limit still holds.
  auto bomb = image::flate_decode_limited(deflate(Bytes(1 << 20, 0)), 4096);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().to_string(), "decode error: decoded data exceeds expected size (8192 > 4096)");
}

TEST_F(ImageWriterTest, Jbig2GlobalsAndCounts) {
  // Globals: one segment (type 0, page 0, 1 data byte) followed by two line feeds.
  Bytes globals = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0x0D, 0x0A, 0x0A};
  // Page data: page information for page 1, no data.
  Bytes page = {0, 0, 0, 2, 48, 0, 1, 0, 0, 0, 0};
  PDFObject g = PDFObject::make_stream(PDFStream(PDFDict{}, Bytes(globals)));
  PDFStream img(dict({{"Filter", name("JBIG2Decode")},
                      {"DecodeParms", PDFObject::make_dict(dict({{"JBIG2Globals", g}}))}}),
                Bytes(page));
  ASSERT_EQ(*writer->export_image("J", img, {8, 8}, 1, {"DeviceGray"}), "J_1.jb2");
  Bytes f = slurp(out("J_1.jb2"));
  // Header, the global segment whose data keeps its carriage return, the page, end of page 3,
  // end of file 4.
  ASSERT_EQ(f.size(), 13u + 12 + 11 + 11 + 11);
  EXPECT_EQ(f[13 + 11], 0x0D);
  EXPECT_EQ(f[f.size() - 11 + 3], 4);
  // Two globals streams are refused.
  PDFStream two(dict({{"Filter", PDFObject::make_array({name("JBIG2Decode"), name("JBIG2Decode")})},
                      {"DecodeParms", PDFObject::make_dict(dict({{"JBIG2Globals", g}}))}}),
                Bytes(page));
  auto r = writer->export_image("J", two, {8, 8}, 1, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "invalid argument: There should never be more than one JBIG2Globals associated with a "
            "JBIG2 embedded image");
}

TEST_F(ImageWriterTest, FaxDataBecomesBitmapOrRaw) {
  // Width 8, two lines: horizontal white 3 black 5, then V0 V0 (a copy of it).
  Bytes g4 = {0x30, 0x78};
  PDFStream fax(dict({{"Filter", name("CCITTFaxDecode")},
                      {"DecodeParms", PDFObject::make_dict(dict({{"K", num(-1)}, {"Columns", num(8)}}))}}),
                Bytes(g4));
  ASSERT_EQ(*writer->export_image("F", fax, {8, 2}, 1, {"DeviceGray"}), "F_1.bmp");
  Bytes f = slurp(out("F_1.bmp"));
  ASSERT_EQ(f.size(), 62u + 8);
  EXPECT_EQ(f[62], 0xE0);
  EXPECT_EQ(f[66], 0xE0);
  // Group 3 data has no decoder here: written as stored, not as a bitmap of its code bytes.
  PDFStream g3(dict({{"Filter", name("CCF")}}), Bytes(g4));
  EXPECT_EQ(*writer->export_image("F", g3, {8, 2}, 1, {"DeviceGray"}), "F_2.bin");
}

TEST_F(ImageWriterTest, FailedWritesAreReportedAndLinksNotFollowed) {
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  // A link planted at the next file name is not followed.
  fs::create_symlink(victim, out("Im_1.bin"));
  PDFStream plain(PDFDict{}, Bytes{1, 2});
  auto r = writer->export_image("Im", plain, {}, 8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PdfError::Kind::Io);
  EXPECT_EQ(slurp(victim), (Bytes{'k', 'e', 'e', 'p'}));
  auto err = writer->take_write_error();
  ASSERT_TRUE(err);
  EXPECT_FALSE(writer->take_write_error());
  // A decoding failure is not a write failure.
  PDFStream damaged(dict({{"Filter", name("FlateDecode")}}), Bytes{1, 2, 3});
  EXPECT_FALSE(writer->export_image("D", damaged, {}, 8, {}));
  EXPECT_FALSE(writer->take_write_error());
  // A path naming a regular file cannot become the directory.
  auto w = ImageWriter::create(victim);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), PdfError::Kind::Io);
}

}  // namespace
}  // namespace quarnel
