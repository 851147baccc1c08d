// A call's cancel token stops a page part-way: the interpreter looks at it inside the page, every
// few hundred operators and more often between images, and a page stopped so never reaches the
// device's end of page. Work is counted, never timed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "utils/cancel.hpp"

namespace quarnel {
namespace {

using namespace test;

struct CountingDevice : PDFDevice {
  std::size_t images = 0, paths = 0, pages_ended = 0;
  void render_image(std::string_view, const PDFStream&, const PDFDict*, const ObjectResolver&,
                    const ImagePlaces& = {}) {
    ++images;
  }
  void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment>) {
    ++paths;
  }
  void end_page(std::uint32_t) { ++pages_ended; }
};

constexpr std::size_t kDraws = 20000;

std::string images_content() {
  std::string out;
  for (std::size_t i = 0; i < kDraws; ++i) out += "q 4 0 0 4 10 10 cm /Im Do Q\n";
  return out;
}

std::string paths_content() {
  std::string out;
  for (std::size_t i = 0; i < kDraws; ++i) out += "0 0 m 1 1 l S\n";
  return out;
}

PDFDict image_resources() {
  PDFObject image = stream({{"Subtype", name("Image")}, {"Width", integer(1)},
                            {"Height", integer(1)}, {"BitsPerComponent", integer(8)}},
                           std::string(1, '\0'));
  return dict({{"XObject", dict_obj({{"Im", std::move(image)}})}});
}

// A token whose poll (run by every look at it on this thread) sets it at its `at`th run.
struct CountingToken {
  CancelToken token;
  std::size_t polls = 0;
  std::size_t at = 0;
  explicit CountingToken(std::size_t request_at) : at(request_at) {
    token.set_poll(
        [](void* self) {
          auto* t = static_cast<CountingToken*>(self);
          if (++t->polls == t->at) t->token.request();
        },
        this, std::chrono::milliseconds(0));
  }
};

TEST(CancelledPage, StopsInsideThePage) {
  struct Case {
    const char* what;
    std::string content;
    bool images;
  };
  const Case cases[] = {{"images", images_content(), true}, {"paths", paths_content(), false}};
  for (const Case& c : cases) {
    // Never set, set at the first look, set at the tenth.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{10}}) {
      SCOPED_TRACE(std::string(c.what) + " at look " + std::to_string(at));
      CountingToken counting(at);
      ScopedCancelToken scope(counting.token);
      CountingDevice device;
      PDFResourceManager mgr = PDFResourceManager::with_caching(false);
      PDFPageInterpreter<CountingDevice> interp(mgr, device);
      ContentPage page;
      if (c.images) page.resources = image_resources();
      page.contents.push_back(PdfBytes::from_string(std::string(c.content)));
      interp.process_page(page, nullptr);
      const std::size_t drawn = c.images ? device.images : device.paths;
      if (at == 0) {
        EXPECT_FALSE(interp.cancelled());
        EXPECT_EQ(drawn, kDraws);
        EXPECT_EQ(device.pages_ended, 1u);
        continue;
      }
      EXPECT_TRUE(interp.cancelled());
      EXPECT_EQ(device.pages_ended, 0u);
      EXPECT_EQ(counting.polls, at);
      // Each look at the token comes after at most a few hundred operators, and after a few
      // tens of images: the page stops within one step of the look that found it set.
      const std::size_t per_look = c.images ? 16 : 100;
      EXPECT_LE(drawn, at * per_look) << drawn;
      if (at > 1) {
        EXPECT_GT(drawn, 0u);
      }
    }
  }
}

// Each font a page takes is built first (from width arrays that can take milliseconds each), so
// the token is looked at before each one: a page selecting thousands of fonts, the token set at
// one look, builds no font after it.
TEST(CancelledPage, LooksBeforeEachFontTaken) {
  constexpr std::size_t kFonts = 2000;
  std::vector<std::string> names;
  std::string content = "BT\n";
  for (std::size_t i = 0; i < kFonts; ++i) {
    names.push_back("F" + std::to_string(i));
    content += "/F" + std::to_string(i) + " 1 Tf\n";
  }
  content += "ET\n";
  // Never set, set at the first look, at the tenth, at the 1,000th.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{1000}}) {
    SCOPED_TRACE("at look " + std::to_string(at));
    CountingToken counting(at);
    ScopedCancelToken scope(counting.token);
    std::size_t built = 0;
    InterpreterOptions options;
    options.font_factory = [&built](std::string_view, const PDFObject&, const ContentDocument*,
                                    const std::optional<SourceKey>&) {
      ++built;
      return std::shared_ptr<const PDFCIDFont>();
    };
    CountingDevice device;
    PDFResourceManager mgr = PDFResourceManager::with_caching(false);
    PDFPageInterpreter<CountingDevice> interp(mgr, device, std::move(options));
    ContentPage page;
    page.resources = fonts_resources(names);
    page.contents.push_back(PdfBytes::from_string(std::string(content)));
    interp.process_page(page, nullptr);
    if (at == 0) {
      EXPECT_FALSE(interp.cancelled());
      EXPECT_EQ(built, kFonts);
      continue;
    }
    EXPECT_TRUE(interp.cancelled());
    EXPECT_EQ(counting.polls, at);
    // At most one font between two looks: none once the look that found the token set.
    EXPECT_LT(built, at);
    EXPECT_GE(built + 2 * (at / 256 + 1), at);  // the other looks: one per 256 operators
  }
}

// Without a token the interpreter never looks: the page runs whole.
TEST(CancelledPage, NoTokenNoLook) {
  CountingDevice device;
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  PDFPageInterpreter<CountingDevice> interp(mgr, device);
  ContentPage page;
  page.resources = image_resources();
  page.contents.push_back(PdfBytes::from_string(images_content()));
  interp.process_page(page, nullptr);
  EXPECT_FALSE(interp.cancelled());
  EXPECT_EQ(device.images, kDraws);
}

}  // namespace
}  // namespace quarnel
