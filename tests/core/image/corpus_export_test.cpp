// Exported images against independent tools: pdfimages (poppler) for the pixels, jbig2dec for
// the standalone JBIG2 files, the source files for JPEG and JPEG 2000 data. Skipped with the
// reason when the corpus or a tool is absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/pages_images.hpp"
#include "codec/ccitt.hpp"
#include "document/pdf_document.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Pixels as one value per pixel: 1 bit (1 = white, as the BMP palette and PBM's 0 say), grey
// or packed RGB.
struct Picture {
  int width = 0, height = 0, kind = 0;  // kind: 1 bit, 8 grey, 24 rgb
  std::vector<std::uint32_t> px;
};

// P4 (1 = black), P5, P6.
std::optional<Picture> read_pnm(const fs::path& p) {
  Bytes b = slurp(p);
  std::size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < b.size()) {
      if (b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else if (std::isspace(b[pos])) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t.push_back(static_cast<char>(b[pos++]));
      }
    }
    return t;
  };
  Picture pic;
  const std::string magic = token();
  pic.width = std::stoi(token());
  pic.height = std::stoi(token());
  if (magic != "P4") token();  // maxval
  ++pos;
  if (magic == "P4") {
    pic.kind = 1;
    const int rb = (pic.width + 7) / 8;
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x)
        pic.px.push_back(((b.at(pos + y * rb + x / 8) >> (7 - x % 8)) & 1) ? 0 : 1);
  } else if (magic == "P5") {
    pic.kind = 8;
    for (int i = 0; i < pic.width * pic.height; ++i) pic.px.push_back(b.at(pos + i));
  } else if (magic == "P6") {
    pic.kind = 24;
    for (int i = 0; i < pic.width * pic.height; ++i)
      pic.px.push_back((b.at(pos + 3 * i) << 16) | (b.at(pos + 3 * i + 1) << 8) | b.at(pos + 3 * i + 2));
  } else {
    return std::nullopt;
  }
  return pic;
}

std::optional<Picture> read_bmp(const fs::path& p) {
  Bytes b = slurp(p);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
  };
  Picture pic;
  pic.width = static_cast<int>(le(18, 4));
  pic.height = static_cast<int>(le(22, 4));
  pic.kind = static_cast<int>(le(28, 2));
  const std::size_t off = le(10, 4);
  const std::size_t line = ((static_cast<std::size_t>(pic.kind) * pic.width + 7) / 8 + 3) / 4 * 4;
  // A 1-bit picture in black and white reads as 1 bit (1 = white); one in other colours as RGB.
  std::uint32_t two[2] = {0, 0};
  if (pic.kind == 1) {
    two[0] = le(54, 4) & 0xFFFFFFu;
    two[1] = le(58, 4) & 0xFFFFFFu;
  }
  const bool black_white = (two[0] | two[1]) == 0xFFFFFFu && (two[0] & two[1]) == 0;
  for (int y = 0; y < pic.height; ++y) {
    const std::size_t row = off + (pic.height - 1 - y) * line;
    for (int x = 0; x < pic.width; ++x) {
      if (pic.kind == 1) {
        const std::uint32_t colour = two[(b.at(row + x / 8) >> (7 - x % 8)) & 1];
        pic.px.push_back(black_white ? (colour == 0xFFFFFFu ? 1u : 0u) : colour);
      } else if (pic.kind == 8) {
        pic.px.push_back(b.at(row + x));
      } else {
        pic.px.push_back((b.at(row + 3 * x + 2) << 16) | (b.at(row + 3 * x + 1) << 8) | b.at(row + 3 * x));
      }
    }
  }
  if (pic.kind == 1 && !black_white) pic.kind = 24;
  return pic;
}

std::size_t seq_of(const fs::path& p) {
  const std::string s = p.stem().string();
  return std::stoul(s.substr(s.rfind('_') + 1));
}

// One row of `pdfimages -list`.
struct ListedImage {
  std::string type, color, enc;
  int width = 0, height = 0, comp = 0, bpc = 0;
  std::optional<std::uint32_t> object;  // none for an inline image
};

// Our files in numbering order, and pdfimages' images (masks left out: export skips them).
struct Exported {
  std::vector<fs::path> ours;
  std::vector<fs::path> theirs;
  std::vector<ListedImage> listed;
  fs::path peer_pdf;
};

Exported export_both(const fs::path& pdf, const fs::path& tmp) {
  Exported e;
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  EXPECT_TRUE(doc);
  if (!doc) return e;
  auto pages = extract_pages_with_images_with_document(*doc, ExtractOptions{}, (tmp / "ours").string());
  EXPECT_TRUE(pages) << pages.error().to_string();
  for (const auto& f : fs::directory_iterator(tmp / "ours")) e.ours.push_back(f.path());
  std::sort(e.ours.begin(), e.ours.end(), [](auto& a, auto& b) { return seq_of(a) < seq_of(b); });
  fs::create_directories(tmp / "pi");
  // pdfimages misreads the inline fax mask of one file in its compressed content stream ("Bad
  // two dim code"); the same bytes in an uncompressed copy it reads like every other decoder.
  e.peer_pdf = pdf;
  if (have("qpdf")) {
    e.peer_pdf = tmp / "plain.pdf";
    run("qpdf --qdf --object-streams=disable '" + pdf.string() + "' '" + e.peer_pdf.string() + "' 2>/dev/null");
  }
  run("pdfimages '" + e.peer_pdf.string() + "' '" + (tmp / "pi" / "p").string() + "' 2>/dev/null");
  std::istringstream list(run("pdfimages -list '" + e.peer_pdf.string() + "' 2>/dev/null"));
  std::string line;
  std::getline(list, line);
  std::getline(list, line);
  std::vector<fs::path> all;
  for (const auto& f : fs::directory_iterator(tmp / "pi")) all.push_back(f.path());
  std::sort(all.begin(), all.end());
  std::size_t i = 0;
  while (std::getline(list, line)) {
    std::istringstream row(line);
    std::string page, num, object;
    ListedImage li;
    row >> page >> num >> li.type >> li.width >> li.height >> li.color >> li.comp >> li.bpc >> li.enc;
    row >> object >> object;  // interp, then the object number or "[inline]"
    if (object != "[inline]") li.object = static_cast<std::uint32_t>(std::stoul(object));
    if (i < all.size() && li.type != "mask" && li.type != "smask") {
      e.theirs.push_back(all[i]);
      e.listed.push_back(li);
    }
    ++i;
  }
  return e;
}

// The kinds written as .bin by design: fax data other than Group 4 (K >= 0: no decoder here),
// 2- and 4-bit samples that are not palette indices, 16-bit samples and four components (CMYK:
// no bitmap form), where the colours are the device's own. Anything else pdfimages decodes must
// come out as a picture.
bool bin_by_design(const ListedImage& li, const fs::path& pdf) {
  if (li.enc == "ccitt") {
    if (!li.object) return false;
    auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
    if (!doc) return false;
    auto obj = (*doc)->getobj_shared(*li.object);
    const PDFStream* s = obj && *obj ? (*obj)->if_stream() : nullptr;
    const PDFObject* parms = s != nullptr ? s->get("DecodeParms") : nullptr;
    const PDFObject* k = parms != nullptr && parms->if_dict() != nullptr ? parms->if_dict()->get("K") : nullptr;
    return k == nullptr || k->if_int() == nullptr || *k->if_int() >= 0;
  }
  if (li.color == "sep" || li.color == "devn" || li.color == "lab") return false;
  if (li.color != "index" && (li.bpc == 2 || li.bpc == 4)) return true;
  return li.bpc == 16 || li.comp == 4;
}

// The first name of an image stream's colour space (references followed); empty when unknown.
std::string colour_family(const fs::path& pdf, std::uint32_t object) {
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  if (!doc) return {};
  auto resolve = [&](const PDFObject* v) -> std::shared_ptr<const PDFObject> {
    if (v == nullptr || v->if_ref() == nullptr) return nullptr;
    auto r = (*doc)->getobj_shared(v->if_ref()->objid);
    return r ? *r : nullptr;
  };
  auto obj = (*doc)->getobj_shared(object);
  const PDFStream* s = obj && *obj ? (*obj)->if_stream() : nullptr;
  const PDFObject* cs = s != nullptr ? s->get("ColorSpace") : nullptr;
  auto held = resolve(cs);
  if (held) cs = held.get();
  if (cs != nullptr && cs->if_name() != nullptr) return *cs->if_name();
  if (cs != nullptr && cs->if_array() != nullptr && !cs->if_array()->empty() &&
      cs->if_array()->front().if_name() != nullptr)
    return *cs->if_array()->front().if_name();
  return {};
}

class CorpusExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("pdfimages")) GTEST_SKIP() << "pdfimages (poppler-utils) not installed";
    tmp = fs::temp_directory_path() / ("quarnel_corpus_export_" + std::to_string(::getpid()));
    fs::remove_all(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }
  fs::path tmp;
};

// Every picture pdfimages decodes comes out as a file of the right kind and decodes to the
// pixels pdfimages gives: bitmaps and JBIG2 files (through jbig2dec) pixel for pixel, JPEG and
// JPEG 2000 as their own files, no .bin but for the kinds above. Both write what the image shows
// (after /Decode and BlackIs1), but for stencil masks, whose Decode pdfimages does not apply, so
// a mask may come out as the negative of pdfimages'. Colours that both
// convert (CalRGB, CalGray, Lab, Separation, DeviceN) agree within a few units on average.
// Runs over the image fixtures (always) and the corpus's images (when present).
TEST_F(CorpusExportTest, PixelsMatchPdfimages) {
  const bool jbig2dec = have("jbig2dec");
  std::vector<fs::path> pdfs;
  for (const auto& entry : fs::directory_iterator(QUARNEL_SOURCE_DIR "/tests/fixtures/images"))
    if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
  const fs::path corpus_images = quarnel::testing_support::shared_corpus_dir() / "images";
  if (fs::is_directory(corpus_images))
    for (const auto& entry : fs::directory_iterator(corpus_images)) pdfs.push_back(entry.path());
  std::sort(pdfs.begin(), pdfs.end());
  int compared = 0, by_design = 0;
  for (const fs::path& pdf : pdfs) {
    if (pdf.filename() == "pdfjs-jbig2-file-header.pdf") continue;  // both peers fail on it
    // Holds an image pdfimages cannot convert, so the numbering differs; tests/python's
    // test_image_colours compares this file image by image.
    if (pdf.filename() == "converted-spaces.pdf") continue;
    // pdfimages writes 1-bit palette images in grey and stencil masks without their Decode; that
    // file is compared with a rendering instead (test_image_colours).
    if (pdf.filename() == "decode-cases.pdf") continue;
    const fs::path t = tmp / pdf.stem();
    Exported e = export_both(pdf, t);
    ASSERT_EQ(e.ours.size(), e.theirs.size()) << pdf;
    for (std::size_t i = 0; i < e.ours.size(); ++i) {
      const fs::path& ours = e.ours[i];
      const ListedImage& li = e.listed[i];
      const std::string ext = ours.extension().string();
      if (ext == ".bin") {
        EXPECT_TRUE(bin_by_design(li, e.peer_pdf)) << ours << ": a " << li.color << " " << li.bpc << "-bit "
                                            << li.enc << " picture written as .bin";
        ++by_design;
        continue;
      }
      if (li.enc == "jpeg" || li.enc == "jpx") {
        EXPECT_EQ(ext, li.enc == "jpeg" ? ".jpg" : ".jp2") << ours;
        continue;
      }
      std::optional<Picture> got;
      if (ext == ".bmp") {
        got = read_bmp(ours);
      } else if (ext == ".jb2") {
        if (!jbig2dec) continue;
        const fs::path pbm = ours.string() + ".pbm";
        run("jbig2dec -q -t pbm -o '" + pbm.string() + "' '" + ours.string() + "' 2>/dev/null");
        got = read_pnm(pbm);
        ASSERT_TRUE(got) << ours << " did not decode with jbig2dec";
      } else {
        ADD_FAILURE() << ours << ": unexpected kind for a " << li.enc << " picture";
        continue;
      }
      ASSERT_TRUE(got) << ours;
      auto want = read_pnm(e.theirs[i]);
      ASSERT_TRUE(want) << e.theirs[i];
      ASSERT_EQ(got->width, want->width) << ours;
      ASSERT_EQ(got->height, want->height) << ours;
      std::string family;
      if (li.object && (li.color == "rgb" || li.color == "gray")) family = colour_family(e.peer_pdf, *li.object);
      if (li.color == "lab" || li.color == "sep" || li.color == "devn" || family == "CalRGB" || family == "CalGray") {
        // Converted colours: near pdfimages' on average. CMYK alternates, common in Separation
        // and DeviceN, go to RGB by the plain formula while pdfimages blends measured ink
        // colours; pure cyan differs most (a 3-ink DeviceN of sep-devicen.pdf: 30.3 in blue).
        const double allowed = li.color == "sep" || li.color == "devn" ? 32 : 10;
        ASSERT_EQ(got->px.size(), want->px.size()) << ours;
        double sum[3] = {0, 0, 0};
        for (std::size_t k = 0; k < got->px.size(); ++k) {
          const std::uint32_t a = got->kind == 8 ? got->px[k] * 0x010101u : got->px[k];
          const std::uint32_t b = want->kind == 8 ? want->px[k] * 0x010101u : want->px[k];
          for (int c = 0; c < 3; ++c)
            sum[c] += std::abs(static_cast<int>((a >> (8 * c)) & 255) - static_cast<int>((b >> (8 * c)) & 255));
        }
        for (int c = 0; c < 3; ++c)
          EXPECT_LE(sum[c] / static_cast<double>(got->px.size()), allowed) << ours << " channel " << c;
      } else if (got->kind == 1 && li.type == "stencil") {
        // pdfimages writes a stencil mask's samples whatever its Decode says: the picture is
        // the same or its negative.
        std::size_t same = 0;
        for (std::size_t k = 0; k < got->px.size(); ++k) same += got->px[k] == want->px[k];
        EXPECT_TRUE(same == got->px.size() || same == 0)
            << ours << ": " << same << " of " << got->px.size() << " pixels agree";
      } else {
        // A grey picture pdfimages may write as RGB (P6 with equal channels).
        if (got->kind == 8 && want->kind == 24) {
          for (auto& p : got->px) p = p * 0x010101u;
        }
        EXPECT_EQ(got->px, want->px) << ours;
      }
      ++compared;
    }
  }
  EXPECT_GE(compared, 10);
  if (fs::is_directory(corpus_images)) {
    EXPECT_GE(compared, 25);
  }
  RecordProperty("by_design_bin", by_design);
}

// JBIG2 data that carries the file header is a file already: written as it is, it decodes to
// the declared size (pdfimages fails on this file, so it is left out above).
TEST_F(CorpusExportTest, Jbig2WithFileHeaderIsWrittenAsItIs) {
  const fs::path pdf =
      quarnel::testing_support::shared_corpus_dir() / "images" / "pdfjs-jbig2-file-header.pdf";
  if (!fs::exists(pdf)) GTEST_SKIP() << "corpus absent";
  if (!have("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(extract_pages_with_images_with_document(*doc, ExtractOptions{}, (tmp / "out").string()));
  const fs::path jb2 = tmp / "out" / "Im0_1.jb2";
  const Bytes data = slurp(jb2);
  ASSERT_GE(data.size(), 8u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A}));
  run("jbig2dec -q -t pbm -o '" + (tmp / "out.pbm").string() + "' '" + jb2.string() + "' 2>/dev/null");
  auto pic = read_pnm(tmp / "out.pbm");
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 128);
  EXPECT_EQ(pic->height, 96);
}

TEST_F(CorpusExportTest, JpegAndJpeg2000AreTheStreamData) {
  const fs::path dir = QUARNEL_SOURCE_DIR "/tests/fixtures/images";
  for (const char* ext : {"jpg", "jp2"}) {
    const fs::path t = tmp / ext;
    auto doc = PDFDocument::new_from_mmap_with_cache(dir / (std::string("picture-") + ext + ".pdf"), "", 1024);
    ASSERT_TRUE(doc);
    auto pages = extract_pages_with_images_with_document(*doc, ExtractOptions{}, t.string());
    ASSERT_TRUE(pages);
    std::vector<fs::path> files(fs::directory_iterator(t), {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), std::string(".") + ext);
    EXPECT_EQ(slurp(files[0]), slurp(dir / (std::string("picture.") + ext)));
  }
}

// Group 4 data written by libtiff (Pillow) decodes to the picture it was made from. The TIFF is
// min-is-black, so its coded white runs are the black pixels: decoded 1 bits are PBM's 1 bits.
TEST(CcittFixtureTest, LibtiffGroup4Strip) {
  const fs::path dir = QUARNEL_SOURCE_DIR "/tests/fixtures/images";
  auto want = read_pnm(dir / "g4.pbm");
  ASSERT_TRUE(want);
  auto d = CCITTFaxDecoder::create(static_cast<std::uint64_t>(want->width), false, false);
  ASSERT_TRUE(d);
  d->feedbytes(slurp(dir / "g4.g4"));
  const Bytes out = d->close();
  const int rb = (want->width + 7) / 8;
  ASSERT_GE(out.size(), static_cast<std::size_t>(rb * want->height));
  for (int y = 0; y < want->height; ++y)
    for (int x = 0; x < want->width; ++x)
      ASSERT_EQ((out[y * rb + x / 8] >> (7 - x % 8)) & 1, 1 - want->px[y * want->width + x]) << x << "," << y;
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(PagesWithImagesTest, SelectionDirectoryAndErrors) {
  const fs::path pdf = QUARNEL_SOURCE_DIR "/tests/fixtures/images/picture-jpg.pdf";
  const fs::path tmp = fs::temp_directory_path() / ("quarnel_pwi_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  ASSERT_TRUE(doc);
  ExtractOptions none;
  none.page_numbers = std::vector<std::size_t>{5};
  auto pages = extract_pages_with_images_with_document(*doc, none, (tmp / "x" / "y").string());
  ASSERT_TRUE(pages);
  EXPECT_TRUE(pages->empty());
  EXPECT_TRUE(fs::is_directory(tmp / "x" / "y"));
  EXPECT_TRUE(fs::is_empty(tmp / "x" / "y"));
  ExtractOptions first;
  first.page_numbers = std::vector<std::size_t>{0};
  pages = extract_pages_with_images_with_document(*doc, first, (tmp / "x" / "y").string());
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(pages->front().pageid, 1);
  EXPECT_TRUE(fs::exists(tmp / "x" / "y" / "Im0_1.jpg"));
  // A path naming a regular file: an Io error, no page processed.
  auto bad = extract_pages_with_images_with_document(*doc, first, (tmp / "x" / "y" / "Im0_1.jpg").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PdfError::Kind::Io);
  // A link planted at the file's name is replaced by the file, never followed.
  fs::remove(tmp / "x" / "y" / "Im0_1.jpg");
  fs::create_symlink(tmp / "elsewhere", tmp / "x" / "y" / "Im0_1.jpg");
  pages = extract_pages_with_images_with_document(*doc, first, (tmp / "x" / "y").string());
  ASSERT_TRUE(pages);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  EXPECT_FALSE(fs::is_symlink(tmp / "x" / "y" / "Im0_1.jpg"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "x" / "y" / "Im0_1.jpg"));
  // A file that cannot be written ends the call with its error instead of being dropped.
  fs::remove(tmp / "x" / "y" / "Im0_1.jpg");
  fs::create_directory(tmp / "x" / "y" / "Im0_1.jpg");
  bad = extract_pages_with_images_with_document(*doc, first, (tmp / "x" / "y").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PdfError::Kind::Io);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace quarnel
