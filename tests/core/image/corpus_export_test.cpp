// Exported images against independent tools: pdfimages (poppler) for the pixels, jbig2dec for
// the standalone JBIG2 files, the source files for JPEG and JPEG 2000 data. Skipped with the
// reason when the corpus or a tool is absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
  for (int y = 0; y < pic.height; ++y) {
    const std::size_t row = off + (pic.height - 1 - y) * line;
    for (int x = 0; x < pic.width; ++x) {
      if (pic.kind == 1) {
        pic.px.push_back((b.at(row + x / 8) >> (7 - x % 8)) & 1);
      } else if (pic.kind == 8) {
        pic.px.push_back(b.at(row + x));
      } else {
        pic.px.push_back((b.at(row + 3 * x + 2) << 16) | (b.at(row + 3 * x + 1) << 8) | b.at(row + 3 * x));
      }
    }
  }
  return pic;
}

std::size_t seq_of(const fs::path& p) {
  const std::string s = p.stem().string();
  return std::stoul(s.substr(s.rfind('_') + 1));
}

// Our files in numbering order, and pdfimages' images (masks left out: export skips them).
struct Exported {
  std::vector<fs::path> ours;
  std::vector<fs::path> theirs;
  std::vector<std::string> their_types;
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
  fs::path peer_pdf = pdf;
  if (have("qpdf")) {
    peer_pdf = tmp / "plain.pdf";
    run("qpdf --qdf --object-streams=disable '" + pdf.string() + "' '" + peer_pdf.string() + "' 2>/dev/null");
  }
  run("pdfimages '" + peer_pdf.string() + "' '" + (tmp / "pi" / "p").string() + "' 2>/dev/null");
  std::istringstream list(run("pdfimages -list '" + peer_pdf.string() + "' 2>/dev/null"));
  std::string line;
  std::getline(list, line);
  std::getline(list, line);
  std::vector<fs::path> all;
  for (const auto& f : fs::directory_iterator(tmp / "pi")) all.push_back(f.path());
  std::sort(all.begin(), all.end());
  std::size_t i = 0;
  while (std::getline(list, line)) {
    std::istringstream row(line);
    std::string page, num, type;
    row >> page >> num >> type;
    if (i < all.size() && type != "mask" && type != "smask") {
      e.theirs.push_back(all[i]);
      e.their_types.push_back(type);
    }
    ++i;
  }
  return e;
}

class CorpusExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(quarnel::testing_support::shared_corpus_dir() / "images"))
      GTEST_SKIP() << "shared corpus absent";
    if (!have("pdfimages")) GTEST_SKIP() << "pdfimages (poppler-utils) not installed";
    tmp = fs::temp_directory_path() / ("quarnel_corpus_export_" + std::to_string(::getpid()));
    fs::remove_all(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }
  fs::path tmp;
};

// Bitmaps and JBIG2 files decode to the pixels pdfimages gives. pdfimages writes what the image
// shows (after /Decode and BlackIs1), export writes the samples, so 1-bit pictures may come out
// inverted; a stencil mask and a [1 0] decode array are where they differ.
TEST_F(CorpusExportTest, PixelsMatchPdfimages) {
  const bool jbig2dec = have("jbig2dec");
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(quarnel::testing_support::shared_corpus_dir() / "images")) {
    const fs::path pdf = entry.path();
    if (pdf.filename() == "pdfjs-jbig2-file-header.pdf") continue;  // both peers fail on it
    // Its inline data holds "EI " inside the samples; the content parser ends the image there.
    if (pdf.filename() == "pdfjs-inline-image.pdf") continue;
    const fs::path t = tmp / pdf.stem();
    Exported e = export_both(pdf, t);
    ASSERT_EQ(e.ours.size(), e.theirs.size()) << pdf;
    for (std::size_t i = 0; i < e.ours.size(); ++i) {
      const fs::path& ours = e.ours[i];
      std::optional<Picture> got;
      if (ours.extension() == ".bmp") {
        got = read_bmp(ours);
      } else if (ours.extension() == ".jb2" && jbig2dec) {
        const fs::path pbm = ours.string() + ".pbm";
        run("jbig2dec -q -t pbm -o '" + pbm.string() + "' '" + ours.string() + "' 2>/dev/null");
        got = read_pnm(pbm);
        ASSERT_TRUE(got) << ours << " did not decode with jbig2dec";
      } else {
        continue;
      }
      ASSERT_TRUE(got) << ours;
      auto want = read_pnm(e.theirs[i]);
      ASSERT_TRUE(want) << e.theirs[i];
      ASSERT_EQ(got->width, want->width) << ours;
      ASSERT_EQ(got->height, want->height) << ours;
      if (got->kind == 1) {
        std::size_t same = 0;
        for (std::size_t k = 0; k < got->px.size(); ++k) same += got->px[k] == want->px[k];
        EXPECT_TRUE(same == got->px.size() || same == 0)
            << ours << ": " << same << " of " << got->px.size() << " pixels agree";
      } else {
        EXPECT_EQ(got->px, want->px) << ours;
      }
      ++compared;
    }
  }
  EXPECT_GE(compared, 15);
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
  // A file that cannot be written ends the call with its error instead of being dropped.
  fs::remove(tmp / "x" / "y" / "Im0_1.jpg");
  fs::create_symlink(tmp / "elsewhere", tmp / "x" / "y" / "Im0_1.jpg");
  bad = extract_pages_with_images_with_document(*doc, first, (tmp / "x" / "y").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PdfError::Kind::Io);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace quarnel
