#include "image/image_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/bmp.hpp"
#include "image/image_color.hpp"
#include "image/image_decode.hpp"
#include "limits.hpp"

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

// The pixels of a BMP file as stored (rows bottom-up, padding included) and its bit depth.
std::pair<int, Bytes> bmp_pixels(const Bytes& f) {
  if (f.size() < 54 || f[0] != 'B') return {0, {}};
  const std::size_t off = f[10] | (f[11] << 8);
  return {f[28], Bytes(f.begin() + static_cast<std::ptrdiff_t>(off), f.end())};
}

PDFObject stream_obj(PDFDict d, Bytes data) { return PDFObject::make_stream(PDFStream(std::move(d), std::move(data))); }
PDFObject arr(PDFArray a) { return PDFObject::make_array(std::move(a)); }
PDFObject str(std::string s) { return PDFObject::make_string(std::move(s)); }
template <std::size_t N>
PDFObject str(const char (&s)[N]) {  // NUL bytes included
  return PDFObject::make_string(std::string(s, N - 1));
}

// Colour spaces other than the device names, wherever the image names them: ICC-based ones
// written as the device images of the same component count are (grey 8-bit, RGB 24-bit), CIE-based
// ones and tints converted (their colours against pdfimages are checked from Python), indexed
// images in their palette's colours, a tint without a usable function as its samples. One row of
// two pixels each, so the stored pixels are the row (no pixels given: only the kind is checked).
TEST_F(ImageWriterTest, ColourSpacesGiveComponents) {
  const PDFObject icc3 = stream_obj(dict({{"N", num(3)}}), Bytes{});
  const PDFObject icc1 = stream_obj(dict({{"N", num(1)}}), Bytes{});
  const PDFObject icc_alt = stream_obj(dict({{"Alternate", name("DeviceRGB")}}), Bytes{});
  const PDFObject ref_icc = PDFObject::make_ref(PDFObjRef{40, 0});
  const PDFObject lookup_stream =
      stream_obj(dict({{"Filter", name("FlateDecode")}}), deflate(Bytes{0, 0, 255, 255, 255, 0}));
  const PDFDict resources = dict({{"ColorSpace", PDFObject::make_ref(PDFObjRef{41, 0})}});
  auto nums = [](std::vector<double> v) {
    PDFArray a;
    for (double x : v) a.push_back(PDFObject::make_real(x));
    return PDFObject::make_array(std::move(a));
  };
  // Tint 1 is no ink in a grey alternate: 1 - t; and half of black in a CMYK one.
  const PDFObject invert = PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", nums({0, 1})},
                                                      {"C0", nums({1})}, {"C1", nums({0})}, {"N", num(1)}}));
  const PDFObject half_k = PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", nums({0, 1})},
                                                      {"C0", nums({0, 0, 0, 0})}, {"C1", nums({0, 0, 0, 0.5})},
                                                      {"N", num(1)}}));
  const PDFObject cal_d50 = PDFObject::make_dict(dict(
      {{"WhitePoint", nums({0.9642, 1, 0.8249})}, {"Gamma", nums({1.8, 1.8, 1.8})},
       {"Matrix", nums({0.4360, 0.2225, 0.0139, 0.3851, 0.7169, 0.0971, 0.1431, 0.0606, 0.7141})}}));
  const PDFObject lab_d50 = PDFObject::make_dict(dict(
      {{"WhitePoint", nums({0.9642, 1, 0.8249})}, {"Range", nums({-128, 127, -128, 127})}}));
  writer->set_resolver([&](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
    if (r.objid == 40) return std::make_shared<PDFObject>(icc3);
    if (r.objid == 41)
      return std::make_shared<PDFObject>(PDFObject::make_dict(dict({{"CS0", arr({name("ICCBased"), ref_icc})},
                                                                    {"Sep", arr({name("Separation"), name("x"), name("DeviceCMYK"), half_k})},
                                                                    {"Loop", name("Loop")}})));
    return nullptr;
  });
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  const Bytes rgb_bmp = {30, 20, 10, 60, 50, 40, 0, 0};
  const Bytes grey = {7, 9};
  const Bytes grey_bmp = {7, 9, 0, 0};
  struct Case {
    const char* what;
    PDFObject cs;
    std::int32_t bits;
    Bytes data;
    const char* ext;
    int depth;
    Bytes pixels;
  };
  const std::vector<Case> cases = {
      {"ICC N 3", arr({name("ICCBased"), icc3}), 8, rgb, ".bmp", 24, rgb_bmp},
      {"ICC N 1", arr({name("ICCBased"), icc1}), 8, grey, ".bmp", 8, grey_bmp},
      {"ICC by reference", arr({name("ICCBased"), ref_icc}), 8, rgb, ".bmp", 24, rgb_bmp},
      {"ICC without N", arr({name("ICCBased"), icc_alt}), 8, rgb, ".bmp", 24, rgb_bmp},
      {"CalRGB", arr({name("CalRGB"), PDFObject::make_dict(PDFDict{})}), 8, rgb, ".bmp", 24, {}},
      {"CalRGB white and black", arr({name("CalRGB"), cal_d50}), 8, Bytes{255, 255, 255, 0, 0, 0}, ".bmp", 24,
       Bytes{255, 255, 255, 0, 0, 0, 0, 0}},
      {"CalGray", arr({name("CalGray"), PDFObject::make_dict(PDFDict{})}), 8, Bytes{255, 0}, ".bmp", 8,
       Bytes{255, 0, 0, 0}},
      {"Lab", arr({name("Lab"), PDFObject::make_dict(PDFDict{})}), 8, rgb, ".bmp", 24, {}},
      {"Lab white and black", arr({name("Lab"), lab_d50}), 8, Bytes{255, 128, 128, 0, 128, 128}, ".bmp", 24,
       Bytes{255, 255, 255, 0, 0, 0, 0, 0}},
      {"DeviceN of 3 without a function", arr({name("DeviceN"), arr({name("a"), name("b"), name("c")}), name("DeviceRGB"), num(0)}),
       8, rgb, ".bin", 0, {}},
      {"DeviceN of 2", arr({name("DeviceN"), arr({name("a"), name("b")}), name("DeviceRGB"), num(0)}), 8,
       Bytes{1, 2, 3, 4}, ".bin", 0, {}},
      {"Separation without a function", arr({name("Separation"), name("x"), name("DeviceRGB"), num(0)}), 8, grey,
       ".bin", 0, {}},
      {"Separation", arr({name("Separation"), name("x"), name("DeviceGray"), invert}), 8, grey, ".bmp", 8,
       Bytes{248, 246, 0, 0}},
      {"resource name", name("CS0"), 8, rgb, ".bmp", 24, rgb_bmp},
      {"resource Separation", name("Sep"), 8, Bytes{0, 255}, ".bmp", 24, Bytes{255, 255, 255, 128, 128, 128, 0, 0}},
      {"resource naming itself", name("Loop"), 8, grey, ".bin", 0, {}},
      {"unknown resource", name("Nope"), 8, grey, ".bin", 0, {}},
      {"CMYK", name("DeviceCMYK"), 8, Bytes(8, 1), ".bin", 0, {}},
      {"indexed RGB string", arr({name("Indexed"), name("DeviceRGB"), num(1), str("\xff\x00\x00\x00\x80\x00")}), 8,
       Bytes{1, 0}, ".bmp", 24, Bytes{0, 0x80, 0, 0, 0, 0xff, 0, 0}},
      {"indexed past hival", arr({name("I"), name("RGB"), num(0), str("\x01\x02\x03")}), 8, Bytes{0, 9}, ".bmp",
       24, Bytes{3, 2, 1, 3, 2, 1, 0, 0}},
      {"indexed stream 1 bit", arr({name("Indexed"), name("DeviceRGB"), num(1), lookup_stream}), 1, Bytes{0x40},
       ".bmp", 24, Bytes{255, 0, 0, 0, 255, 255, 0, 0}},
      {"indexed 4 bit grey", arr({name("Indexed"), name("DeviceGray"), num(15), str("0123456789abcdef")}), 4,
       Bytes{0x2F}, ".bmp", 8, Bytes{'2', 'f', 0, 0}},
      {"indexed ICC base", arr({name("Indexed"), arr({name("ICCBased"), ref_icc}), num(0), str("abc")}), 8,
       Bytes{0, 0}, ".bmp", 24, Bytes{'c', 'b', 'a', 'c', 'b', 'a', 0, 0}},
      {"indexed CMYK base", arr({name("Indexed"), name("DeviceCMYK"), num(1), str(std::string("\x00\x00\x00\x00\xff\x00\x00\x00", 8))}),
       8, Bytes{0, 1}, ".bmp", 24, Bytes{255, 255, 255, 255, 255, 0, 0, 0}},
      {"indexed short lookup", arr({name("Indexed"), name("DeviceRGB"), num(1), str("\x05")}), 8, Bytes{0, 1},
       ".bmp", 24, Bytes{0, 0, 5, 0, 0, 0, 0, 0}},
      {"pattern", name("Pattern"), 8, grey, ".bin", 0, {}},
  };
  std::size_t seq = 0;
  for (const Case& c : cases) {
    PDFStream s(dict({{"ColorSpace", c.cs}}), Bytes(c.data));
    auto r = writer->export_image("C", s, {2, 1}, c.bits, {"DeviceGray"}, &resources);
    ASSERT_TRUE(r) << c.what;
    ++seq;
    EXPECT_EQ(*r, "C_" + std::to_string(seq) + c.ext) << c.what;
    const Bytes f = slurp(out(*r));
    if (c.depth == 0) {
      EXPECT_EQ(f, c.data) << c.what;
    } else if (c.pixels.empty()) {
      EXPECT_EQ(bmp_pixels(f).first, c.depth) << c.what;
    } else {
      EXPECT_EQ(bmp_pixels(f), std::make_pair(c.depth, c.pixels)) << c.what;
    }
  }
}

TEST_F(ImageWriterTest, BmpLayouts) {
  std::size_t seq = 0;
  auto opened = OutputDir::open(dir / "a" / "b");
  ASSERT_TRUE(opened);
  const OutputDir& d = *opened;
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
  EXPECT_FALSE(fs::exists(out("Im4_4.bmp")));
  // Nothing but the files: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a" / "b"), fs::directory_iterator()), 3);
}

TEST_F(ImageWriterTest, SizeLimits) {
  // Data past the declared samples is cut, not a failure: 301 bytes for 10 × 10 RGB.
  Bytes big(300, 1);
  big.push_back(2);
  PDFStream rgb(dict({{"Filter", name("FlateDecode")}}), deflate(big));
  EXPECT_EQ(*writer->export_image("Im", rgb, {10, 10}, 8, {"DeviceRGB"}), "Im_1.bmp");
  Bytes f = slurp(out("Im_1.bmp"));
  ASSERT_EQ(f.size(), 54u + 10 * 32);
  EXPECT_EQ(std::count(f.begin() + 54, f.end(), 2), 0);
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
  EXPECT_EQ(*writer->export_image("Im", pred, {10, 10}, 8, {"DeviceRGB"}), "Im_2.bmp");
  // Expected size alone above 256 MiB: the raw bytes, never decoded (this is not zlib data).
  PDFStream huge(dict({{"Filter", name("FlateDecode")}}), Bytes{1, 2, 3});
  EXPECT_EQ(*writer->export_image("Im", huge, {10000, 10000}, 8, {"DeviceCMYK"}), "Im_3.bin");
  EXPECT_EQ(slurp(out("Im_3.bin")), (Bytes{1, 2, 3}));
  // A 1-pixel-wide 1-bit image that is tall: 4 padded bytes per row would be a gigabyte.
  PDFStream tall(PDFDict{}, Bytes{0xFF});
  EXPECT_EQ(*writer->export_image("T", tall, {1, 1 << 28}, 1, {}), "T_4.bin");
  // Data that does not decode is written as it is stored.
  Bytes z = deflate(Bytes(50, 3));
  z.back() ^= 0xFF;
  PDFStream damaged(dict({{"Filter", name("FlateDecode")}}), Bytes(z));
  EXPECT_EQ(*writer->export_image("D", damaged, {}, 8, {}), "D_5.bin");
  EXPECT_EQ(slurp(out("D_5.bin")), z);
  PDFStream bad_header(dict({{"Filter", name("FlateDecode")}}), Bytes{1, 2, 3});
  EXPECT_EQ(*writer->export_image("D", bad_header, {10, 10}, 8, {"DeviceRGB"}), "D_6.bin");
  EXPECT_EQ(slurp(out("D_6.bin")), (Bytes{1, 2, 3}));
}

// Zero rows for data an image declares but does not have are charged to one budget per call:
// a few bytes drawn many times cannot write gigabytes. Past the budget the image is written as
// the data it has; written bytes are counted, not time.
TEST_F(ImageWriterTest, PaddingBudgetBoundsWrittenBytes) {
  // 32 × 67,108,864 1-bit pixels declared, one byte of data: 256 MiB of rows to fill.
  PDFStream empty(PDFDict{}, Bytes{0xAA});
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(*writer->export_image("E", empty, {32, 1 << 26}, 1, {"DeviceGray"}),
              "E_" + std::to_string(i + 1) + ".bin");
  // Small gaps fit the budget until it is spent: 2 MiB of missing grey rows each.
  PDFStream gap(PDFDict{}, Bytes(1024, 5));
  int bmps = 0, bins = 0;
  for (int i = 0; i < 20; ++i) {
    auto r = writer->export_image("G", gap, {1024, 2049}, 8, {"DeviceGray"});
    ASSERT_TRUE(r);
    (r->ends_with(".bmp") ? bmps : bins)++;
  }
  EXPECT_EQ(bmps, 16);
  EXPECT_EQ(bins, 4);
  std::uint64_t written = 0;
  for (const auto& e : fs::directory_iterator(dir / "a" / "b")) written += fs::file_size(e.path());
  EXPECT_LE(written, limits::kMaxExportPaddingBytes + 20 * (1024 + 1078 + 1024));
  // Decoded samples are not charged: a full image after the budget is spent is still a bitmap.
  PDFStream full(PDFDict{}, Bytes(1024 * 2049, 9));
  EXPECT_TRUE(writer->export_image("F", full, {1024, 2049}, 8, {"DeviceGray"})->ends_with(".bmp"));
  writer->reset_padding_budget();
  EXPECT_TRUE(writer->export_image("G", gap, {1024, 2049}, 8, {"DeviceGray"})->ends_with(".bmp"));
}

TEST(ImageDecodeTest, ParametersByReferenceAreReadAndOnlyWhatDecodersReadIsTaken) {
  std::map<std::uint32_t, std::shared_ptr<const PDFObject>> objs;
  objs[1] = std::make_shared<const PDFObject>(num(12));
  objs[2] = std::make_shared<const PDFObject>(
      PDFObject::make_stream(PDFStream(PDFDict(), Bytes{})));
  std::vector<PDFObject> many(5000, num(1));
  objs[3] = std::make_shared<const PDFObject>(PDFObject::make_dict(
      dict({{"Predictor", PDFObject::make_ref({1, 0})}, {"Columns", PDFObject::make_ref({1, 0})},
            {"K", num(-1)}, {"JBIG2Globals", PDFObject::make_ref({2, 0})},
            {"Other", PDFObject::make_array(many)}})));
  const ObjectResolver resolve = [&objs](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
    auto it = objs.find(r.objid);
    return it != objs.end() ? it->second : nullptr;
  };
  PDFStream s(dict({{"Filter", name("FlateDecode")}, {"DecodeParms", PDFObject::make_ref({3, 0})}}),
              Bytes{});
  FilterList f = get_filters(s, resolve);
  ASSERT_EQ(f.size(), 1u);
  ASSERT_TRUE(f[0].second);
  const PDFDict& p = *f[0].second;
  EXPECT_EQ(*p.get("Predictor")->if_int(), 12);
  EXPECT_EQ(*p.get("Columns")->if_int(), 12);
  EXPECT_EQ(*p.get("K")->if_int(), -1);
  // The globals stream stays a reference for the export to follow; what no decoder reads (a
  // dictionary named by many streams may hold anything) is not taken.
  EXPECT_NE(p.get("JBIG2Globals")->if_ref(), nullptr);
  EXPECT_EQ(p.get("Other"), nullptr);
  EXPECT_EQ(p.size(), 4u);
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
  // Two globals streams cannot be joined: the image data is written as it is.
  EXPECT_EQ(*writer->export_image("J", two, {8, 8}, 1, {}), "J_2.bin");
  EXPECT_EQ(slurp(out("J_2.bin")), page);
  // Data that is a JBIG2 file already (its header first) is written as it is.
  Bytes file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};
  file.insert(file.end(), page.begin(), page.end());
  PDFStream whole(dict({{"Filter", name("JBIG2Decode")}}), Bytes(file));
  EXPECT_EQ(*writer->export_image("J", whole, {8, 8}, 1, {}), "J_3.jb2");
  EXPECT_EQ(slurp(out("J_3.jb2")), file);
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

// Each file is made new in the folder opened once and renamed over its name: a link or a hard
// link planted at the name is replaced, never written through.
TEST_F(ImageWriterTest, PlantedLinksAreReplacedAndFailedWritesReported) {
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, out("Im_1.bin"));
  fs::create_hard_link(victim, out("Im_2.bin"));
  PDFStream plain(PDFDict{}, Bytes{1, 2});
  EXPECT_EQ(*writer->export_image("Im", plain, {}, 8, {}), "Im_1.bin");
  EXPECT_EQ(*writer->export_image("Im", plain, {}, 8, {}), "Im_2.bin");
  EXPECT_EQ(slurp(victim), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::is_symlink(out("Im_1.bin")));
  EXPECT_EQ(slurp(out("Im_1.bin")), (Bytes{1, 2}));
  EXPECT_EQ(slurp(out("Im_2.bin")), (Bytes{1, 2}));
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  EXPECT_FALSE(writer->take_write_error());
  // A folder at the next name cannot be replaced: an Io error, kept for the caller.
  fs::create_directory(out("Im_3.bin"));
  auto r = writer->export_image("Im", plain, {}, 8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PdfError::Kind::Io);
  ASSERT_TRUE(writer->take_write_error());
  EXPECT_FALSE(writer->take_write_error());
  // No temporary file stays behind, after a failure either.
  for (const auto& e : fs::directory_iterator(dir / "a" / "b"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  // The folder was opened once: moving it away does not send files to a new one at its path.
  fs::rename(dir / "a" / "b", dir / "a" / "moved");
  fs::create_directories(dir / "a" / "b");
  EXPECT_EQ(*writer->export_image("Im", plain, {}, 8, {}), "Im_4.bin");
  EXPECT_TRUE(fs::exists(dir / "a" / "moved" / "Im_4.bin"));
  EXPECT_FALSE(fs::exists(out("Im_4.bin")));
  // A path naming a regular file cannot become the directory; a NUL is refused.
  auto w = ImageWriter::create(victim);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), PdfError::Kind::Io);
  w = ImageWriter::create(std::string("x\0y", 3));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), "invalid argument: path contains a NUL character");
}

// Names are cut so that the file name fits the system's limit; numbers keep them apart.
TEST_F(ImageWriterTest, LongNamesAreCut) {
  PDFStream plain(PDFDict{}, Bytes{1});
  const std::string long_name(1000, 'n');
  const std::string cut(kMaxImageNameBytes, 'n');
  EXPECT_EQ(*writer->export_image(long_name, plain, {}, 8, {}), cut + "_1.bin");
  EXPECT_EQ(*writer->export_image(long_name + "x", plain, {}, 8, {}), cut + "_2.bin");
  EXPECT_TRUE(fs::exists(out(cut + "_2.bin")));
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// Decode arrays and a fax image's colour space give the colours: a 1-bit picture stays 1-bit with
// its two colours in its table (the sample bits as decoded), an 8-bit one keeps its depth with
// its values mapped. A fax image whose colours cannot be computed is written as its samples, as
// other images are.
TEST_F(ImageWriterTest, DecodeAndFaxColoursKeepTheDepth) {
  // Width 8, two lines: white 3 black 5 (decoded 0xE0; 0x1F under BlackIs1), then a copy.
  const Bytes g4 = {0x30, 0x78};
  auto fax = [&](std::vector<PDFDict::Entry> extra, bool black_is_1 = false) {
    PDFDict::Entry parms{"DecodeParms", PDFObject::make_dict(dict(
        {{"K", num(-1)}, {"Columns", num(8)}, {"BlackIs1", PDFObject::make_bool(black_is_1)}}))};
    extra.push_back({"Filter", name("CCITTFaxDecode")});
    extra.push_back(std::move(parms));
    return PDFStream(dict(std::move(extra)), Bytes(g4));
  };
  const PDFObject inv = arr({num(1), num(0)});
  const PDFObject bad_tint = arr({name("Separation"), name("Ink"), name("DeviceGray"), PDFObject::make_ref(PDFObjRef{99, 0})});
  writer->set_resolver([&](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
    return r.objid == 50 ? std::make_shared<PDFObject>(inv) : nullptr;
  });
  struct Case {
    const char* what;
    PDFStream stream;
    std::int32_t bits;
    const char* ext;
    Bytes table;   // the colour table (1 bit) or none
    Bytes pixels;  // the first bytes of the bottom row (or of the .bin)
  };
  const Bytes black_white = {0, 0, 0, 0, 255, 255, 255, 0}, white_black = {255, 255, 255, 0, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"fax in grey", fax({{"ColorSpace", name("DeviceGray")}}), 1, ".bmp", black_white, {0xE0}},
      {"fax, abbreviated Decode [1 0]", fax({{"ColorSpace", name("DeviceGray")}, {"D", inv}}), 1, ".bmp",
       white_black, {0xE0}},
      {"fax under BlackIs1, palette white and black",
       fax({{"ColorSpace", arr({name("Indexed"), name("DeviceRGB"), num(1), str("\xff\xff\xff\x00\x00\x00")})}}, true),
       1, ".bmp", white_black, {0x1F}},
      {"fax, palette in colour",
       fax({{"ColorSpace", arr({name("Indexed"), name("DeviceRGB"), num(1), str("\x10\x20\xc0\xff\xf0\xe0")})}}), 1,
       ".bmp", {0xc0, 0x20, 0x10, 0, 0xe0, 0xf0, 0xff, 0}, {0xE0}},
      {"fax stencil mask, Decode [1 0]", fax({{"ImageMask", PDFObject::make_bool(true)}, {"Decode", inv}}), 1, ".bmp",
       white_black, {0xE0}},
      {"fax whose tint cannot be computed", fax({{"ColorSpace", bad_tint}}), 1, ".bin", {}, {0xE0, 0xE0}},
      {"1 bit, Decode by reference", PDFStream(dict({{"Decode", PDFObject::make_ref(PDFObjRef{50, 0})}}), Bytes{0x0F, 0x0F}),
       1, ".bmp", white_black, {0x0F}},
      {"8 bits, Decode [1 0]", PDFStream(dict({{"Decode", inv}}), Bytes{0, 255, 0, 255, 0, 255, 0, 255}), 8, ".bmp", {},
       {255, 0, 255, 0}},
      {"8 bits, Decode [0 1]", PDFStream(dict({{"Decode", arr({num(0), num(1)})}}), Bytes{0, 255, 0, 255, 0, 255, 0, 255}),
       8, ".bmp", {}, {0, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = writer->export_image("I", c.stream, {c.bits == 8 ? 4 : 8, 2}, c.bits, {"DeviceGray"});
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->ends_with(c.ext)) << *r;
    const Bytes f = slurp(out(*r));
    if (std::string(c.ext) == ".bin") {
      EXPECT_EQ(f, c.pixels);
      continue;
    }
    ASSERT_EQ(f[28], c.bits);  // the depth in the header
    const std::size_t off = f[10] | (f[11] << 8);
    if (c.bits == 1) {
      EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), c.table);
    } else {
      ASSERT_EQ(off, 1078u);  // the grey ramp stays
      EXPECT_EQ((Bytes{f[54 + 4 * 200], f[55 + 4 * 200], f[56 + 4 * 200]}), (Bytes{200, 200, 200}));
    }
    EXPECT_EQ(Bytes(f.begin() + static_cast<std::ptrdiff_t>(off), f.begin() + static_cast<std::ptrdiff_t>(off + c.pixels.size())),
              c.pixels);
  }
}

}  // namespace
}  // namespace quarnel
