// Colour spaces and tint functions made once per document from where they are written, shared by
// every image that names them; and the nesting bound of functions, the same whichever function
// of a chain is loaded first.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "function/pdf_function.hpp"
#include "image/image_color.hpp"
#include "limits.hpp"
#include "utils/made_counts.hpp"
#include "utils/page_hold.hpp"

#include <zlib.h>

namespace quarnel {
namespace {

PDFObject name(const char* n) { return PDFObject::make_name(n); }
PDFObject num(std::int64_t v) { return PDFObject::make_int(v); }
PDFObject ref(std::uint32_t id) { return PDFObject::make_ref(PDFObjRef{id, 0}); }
PDFObject arr(std::vector<PDFObject> v) { return PDFObject::make_array(std::move(v)); }
PDFDict dict(std::vector<PDFDict::Entry> e) { return PDFDict::from_entries(std::move(e)); }

struct Objects {
  std::map<std::uint32_t, std::shared_ptr<const PDFObject>> map;
  void add(std::uint32_t id, PDFObject o) { map[id] = std::make_shared<const PDFObject>(std::move(o)); }
  ObjectResolver resolver() const {
    return [this](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
      auto it = map.find(r.objid);
      return it == map.end() ? nullptr : it->second;
    };
  }
};

// A sampled function of one input to three outputs over `n` points, from black to white.
PDFObject sampled(std::size_t n) {
  std::vector<std::uint8_t> data(3 * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) data[3 * i + c] = static_cast<std::uint8_t>(255 * i / (n - 1));
  return PDFObject::make_stream(PDFStream(
      dict({{"FunctionType", num(0)},
            {"Domain", arr({num(0), num(1)})},
            {"Range", arr({num(0), num(1), num(0), num(1), num(0), num(1)})},
            {"Size", arr({num(static_cast<std::int64_t>(n))})},
            {"BitsPerSample", num(8)}}),
      std::move(data)));
}

// A stitching function of one part, `part` (a reference or a function in place).
PDFObject stitching(PDFObject part) {
  return PDFObject::make_dict(dict({{"FunctionType", num(3)},
                                    {"Domain", arr({num(0), num(1)})},
                                    {"Functions", arr({std::move(part)})},
                                    {"Bounds", arr({})},
                                    {"Encode", arr({num(0), num(1)})}}));
}

std::array<std::uint64_t, 2> counts() {
  return {made_count(MadeKind::ColorSpace), made_count(MadeKind::Function)};
}

TEST(ColorCaches, SpacesAndTintFunctionsAreMadeOnceWhereverWritten) {
  // Object 6: a Separation space whose tint transform is written in place: a stitching function
  // over the sampled function 5, given by reference. 200 images name the space by reference,
  // 50 Indexed spaces of their own (in place in each image) name it as their base.
  Objects objs;
  objs.add(5, sampled(1000));
  objs.add(6, arr({name("Separation"), name("Spot"), name("DeviceRGB"), stitching(ref(5))}));
  ColorCaches caches;
  const ObjectResolver resolve = objs.resolver();
  const PDFObject by_ref = ref(6);
  auto before = counts();
  for (std::uint32_t i = 0; i < 200; ++i) {
    const SourceKey image = SourceKey::object(100 + i).key("ColorSpace");
    ImageColor c = resolve_image_color(&by_ref, nullptr, resolve, &caches, &image);
    ASSERT_TRUE(c.convert);
    std::array<std::uint8_t, 3> rgb{};
    std::uint64_t work = 0;
    ASSERT_TRUE(c.convert->convert(std::array<double, 1>{1.0}, rgb, work));
    EXPECT_EQ(rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
  }
  auto after = counts();
  EXPECT_EQ(after[0] - before[0], 1u);  // the space, once
  EXPECT_EQ(after[1] - before[1], 2u);  // the stitching function and its part, once each
  const PDFObject indexed = arr({name("Indexed"), ref(6), num(1), PDFObject::make_string(std::string("\x00\xff", 2))});
  for (std::uint32_t i = 0; i < 50; ++i) {
    const SourceKey image = SourceKey::object(400 + i).key("ColorSpace");
    ImageColor c = resolve_image_color(&indexed, nullptr, resolve, &caches, &image);
    ASSERT_TRUE(c.indexed);
    EXPECT_EQ(c.palette, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
  }
  auto last = counts();
  EXPECT_EQ(last[0] - after[0], 50u);  // 50 spaces of their own
  EXPECT_EQ(last[1] - after[1], 0u);   // and no function made again
}

TEST(ColorCaches, SpaceNamingResourcesInsideIsNotSharedAcrossThem) {
  // An alternate given as a resource name makes the space depend on the resources that draw it.
  Objects objs;
  objs.add(6, arr({name("Separation"), name("Spot"), name("Alt"),
                   stitching(PDFObject::make_dict(dict({{"FunctionType", num(2)},
                                                        {"Domain", arr({num(0), num(1)})},
                                                        {"C0", arr({num(0)})},
                                                        {"C1", arr({num(1)})},
                                                        {"N", num(1)}})))}));
  ColorCaches caches;
  const PDFObject cs = ref(6);
  const PDFDict grey = dict({{"ColorSpace", PDFObject::make_dict(dict({{"Alt", name("DeviceGray")}}))}});
  const PDFDict rgb = dict({{"ColorSpace", PDFObject::make_dict(dict({{"Alt", name("DeviceRGB")}}))}});
  const ObjectResolver resolve = objs.resolver();
  EXPECT_EQ(resolve_image_color(&cs, &grey, resolve, &caches).convert->outputs(), 1);
  // An RGB alternate takes three outputs, which a one-output function cannot give.
  EXPECT_TRUE(resolve_image_color(&cs, &rgb, resolve, &caches).unusable);
  EXPECT_EQ(resolve_image_color(&cs, &grey, resolve, &caches).convert->outputs(), 1);
}

TEST(ColorCaches, NestingBoundIsTheSameWhicheverFunctionComesFirst) {
  // 10 names 11, ... 18 names 19, each a stitching function by reference; 19 is sampled. 10
  // nests nine deep, one past the bound; 11 nests eight deep and loads.
  Objects objs;
  for (std::uint32_t i = 10; i < 19; ++i) objs.add(i, stitching(ref(i + 1)));
  objs.add(19, sampled(2));
  const ObjectResolver resolve = objs.resolver();
  const StreamDecoder decode = image_stream_decoder(resolve);
  const PDFObject deep = ref(10), fits = ref(11);
  EXPECT_FALSE(PdfFunction::load(&deep, resolve, decode));
  EXPECT_TRUE(PdfFunction::load(&fits, resolve, decode));
  for (bool deep_first : {true, false}) {
    FunctionCache cache(MadeKind::Function, limits::kMaxRecentFunctionBytes, 1024);
    auto load = [&](const PDFObject& f) {
      return PdfFunction::load_shared(&f, nullptr, resolve, decode, &cache);
    };
    if (deep_first) {
      EXPECT_FALSE(load(deep));
    }
    auto f = load(fits);
    ASSERT_TRUE(f) << deep_first;
    EXPECT_EQ(f->height(), limits::kMaxFunctionDepth);
    EXPECT_FALSE(load(deep)) << deep_first;
    EXPECT_EQ(load(fits).get(), f.get());
  }
}

TEST(ColorCaches, FunctionThatReachesItselfIsUnusable) {
  Objects objs;
  objs.add(10, stitching(ref(11)));
  objs.add(11, stitching(ref(10)));
  const ObjectResolver resolve = objs.resolver();
  const StreamDecoder decode = image_stream_decoder(resolve);
  FunctionCache cache(MadeKind::Function, limits::kMaxRecentFunctionBytes, 1024);
  for (std::uint32_t id : {10u, 11u}) {
    const PDFObject f = ref(id);
    EXPECT_FALSE(PdfFunction::load_shared(&f, nullptr, resolve, decode, &cache));
    EXPECT_FALSE(PdfFunction::load(&f, resolve, decode));
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// Sampled functions of one input and one output, each its own object `first + 2k` named by the
// Separation space `first + 2k + 1`, of `samples` 8-bit samples under Flate (a few KB each).
Objects separations(std::uint32_t first, std::size_t n, std::size_t samples) {
  Objects objs;
  std::vector<std::uint8_t> raw(samples);
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(samples)));
  for (std::size_t k = 0; k < n; ++k) {
    std::fill(raw.begin(), raw.end(), static_cast<std::uint8_t>(k));
    uLongf len = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress2(packed.data(), &len, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    const auto id = first + static_cast<std::uint32_t>(2 * k);
    objs.add(id, PDFObject::make_stream(PDFStream(
                     dict({{"FunctionType", num(0)},
                           {"Domain", arr({num(0), num(1)})},
                           {"Range", arr({num(0), num(1)})},
                           {"Size", arr({num(static_cast<std::int64_t>(samples))})},
                           {"BitsPerSample", num(8)},
                           {"Filter", name("FlateDecode")}}),
                     std::vector<std::uint8_t>(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(len)))));
    objs.add(id + 1, arr({name("Separation"), name("Spot"), name("DeviceGray"), ref(id)}));
  }
  return objs;
}

// Exponential functions (a few hundred bytes each), laid out as separations() lays them.
Objects small_separations(std::uint32_t first, std::size_t n) {
  Objects objs;
  for (std::size_t k = 0; k < n; ++k) {
    const auto id = first + static_cast<std::uint32_t>(2 * k);
    objs.add(id, PDFObject::make_dict(dict({{"FunctionType", num(2)},
                                            {"Domain", arr({num(0), num(1)})},
                                            {"C0", arr({num(0)})},
                                            {"C1", arr({num(static_cast<std::int64_t>(k % 2))})},
                                            {"N", num(1)}})));
    objs.add(id + 1, arr({name("Separation"), name("Spot"), name("DeviceGray"), ref(id)}));
  }
  return objs;
}

// No function can pass its recent set's bound alone: the largest table is a quarter of it.
static_assert(limits::kMaxFunctionSamples * 4 <= limits::kMaxRecentFunctionBytes / 4);

TEST(ColorCaches, FunctionsAPageHasFinishedWithAreHeldWithinTheirBound) {
  // Pages each draw one 1x1 image in each of n Separation spaces, every space with a tint
  // function of its own; the functions' working set is 0.5, 1, 1.1, 2 and 4 times their recent
  // set's bound, in bytes (tables of about 4 MiB) and in count (small functions). A sampled
  // table is held as its decoded bytes, and a function a page has finished with is held only
  // by the recent sets: what is alive after each image is at most the functions' bound and
  // the function in use. A working set within the bounds is made once.
  const std::size_t table = (std::size_t{1} << 22) - 4096;
  const std::size_t per_bound = limits::kMaxRecentFunctionBytes / (table + 4096);
  {
    // A table of 8-bit samples costs a byte a sample.
    const Objects one = separations(10, 1, table);
    const PDFObject f = ref(10);
    auto made = PdfFunction::load(&f, one.resolver(), image_stream_decoder(one.resolver()));
    ASSERT_TRUE(made);
    EXPECT_LE(made->own_bytes(), table + 4096);
  }
  struct Case {
    const char* what;
    double times;
    bool large;
  };
  const Case cases[] = {{"bytes 0.5", 0.5, true}, {"bytes 1", 1, true},    {"bytes 1.1", 1.1, true},
                        {"bytes 2", 2, true},     {"bytes 4", 4, true},    {"count 0.5", 0.5, false},
                        {"count 1", 1, false},    {"count 1.1", 1.1, false}, {"count 2", 2, false},
                        {"count 4", 4, false}};
  for (const Case& c : cases) {
    const std::size_t bound = c.large ? per_bound : limits::kMaxRecentFunctions;
    const auto n = static_cast<std::size_t>(static_cast<double>(bound) * c.times);
    const Objects objs = c.large ? separations(10, n, table) : small_separations(10, n);
    const ObjectResolver resolve = objs.resolver();
    ColorCaches caches;
    const int pages = c.large ? 2 : 3;
    for (int page = 0; page < pages; ++page) {
      const std::uint64_t before = made_count(MadeKind::Function);
      std::size_t most_alive = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const PDFObject space = ref(static_cast<std::uint32_t>(11 + 2 * k));
        const SourceKey image = SourceKey::object(static_cast<std::uint32_t>(100000 + k)).key("ColorSpace");
        {
          ImageColor color = resolve_image_color(&space, nullptr, resolve, &caches, &image);
          ASSERT_TRUE(color.convert) << c.what;
          std::array<std::uint8_t, 1> grey{};
          std::uint64_t work = 0;
          ASSERT_TRUE(color.convert->convert(std::array<double, 1>{0.5}, grey, work));
          if (c.large) {
            EXPECT_EQ(grey[0], static_cast<std::uint8_t>(k % 256)) << c.what;
          }
        }
        // Functions alive: those any recent set or user still holds.
        most_alive = std::max(most_alive, caches.functions.size());
      }
      const std::uint64_t made = made_count(MadeKind::Function) - before;
      if (page == 0) {
        EXPECT_EQ(made, n) << c.what;  // each table inflated once
      } else if (c.times <= 1) {
        EXPECT_EQ(made, 0u) << c.what << " page " << page;
      }
      EXPECT_LE(made, n) << c.what;
      if (c.large) {
        const std::uint64_t alive_bytes = most_alive * static_cast<std::uint64_t>(table);
        // The spaces' recent set keeps the same functions as the functions' own, the newest.
        EXPECT_LE(alive_bytes, limits::kMaxRecentFunctionBytes + 2 * table)
            << c.what << " page " << page << ": " << most_alive << " alive";
      } else {
        EXPECT_LE(most_alive, limits::kMaxRecentFunctions + limits::kMaxRecentColorSpaces + 1) << c.what;
      }
    }
  }
}

// The same functions drawn as a road draws pages: each page inside a page hold, which keeps what
// the page took (its spaces, and through them their functions) until the page after it ends.
// Each image writes its space in place, a space of its own, so that pages find their functions
// through the functions' recent set, not through the spaces'. Every page naming the same
// functions makes none after the first, whatever their size; pages taking turns over groups of
// them, more than the recent set holds, make at most twice what the set is past the bound, plus
// one, a page: never their whole group again.
TEST(ColorCaches, FunctionsPagesTakeTurnsOverAreMadeAgainOnlyPastTheBound) {
  const std::size_t table = (std::size_t{1} << 22) - 4096;
  const std::size_t per_bound = limits::kMaxRecentFunctionBytes / (table + 4096);
  for (bool large : {true, false}) {
    const std::size_t bound = large ? per_bound : limits::kMaxRecentFunctions;
    // Groups of about a third of the bound, so that at 1.1 times it three groups pass the
    // bound by far less than a group.
    const std::size_t group = std::max<std::size_t>(1, (bound * 37 + 50) / 100);
    for (double times : {0.5, 1.0, 1.1, 2.0, 4.0}) {
      for (bool turns : {false, true}) {
        if (turns && times <= 1) continue;
        const std::size_t n = static_cast<std::size_t>(static_cast<double>(bound) * times + 0.5);
        const std::size_t groups = turns ? std::max<std::size_t>(2, (n + group / 2) / group) : 1;
        const std::size_t values = turns ? groups * group : n;
        const std::size_t excess = values > bound ? values - bound : 0;
        const std::size_t pages = turns ? 3 * groups : 3;
        const std::string what = std::string(large ? "bytes " : "count ") + std::to_string(times) +
                                 (turns ? ", " + std::to_string(groups) + " groups" : ", one set");
        const Objects objs = large ? separations(10, values, table) : small_separations(10, values);
        const ObjectResolver resolve = objs.resolver();
        ColorCaches caches;
        PageHoldHome home;
        for (std::size_t page = 0; page < pages; ++page) {
          const std::uint64_t before = made_count(MadeKind::Function);
          {
            PageHold hold(&home);
            const std::size_t g = page % groups;
            for (std::size_t k = values * g / groups; k < values * (g + 1) / groups; ++k) {
              const PDFObject space = arr({name("Separation"), name("Spot"), name("DeviceGray"),
                                           ref(static_cast<std::uint32_t>(10 + 2 * k))});
              const SourceKey image =
                  SourceKey::object(static_cast<std::uint32_t>(100000 + page * values + k)).key("ColorSpace");
              ImageColor color = resolve_image_color(&space, nullptr, resolve, &caches, &image);
              ASSERT_TRUE(color.convert) << what;
            }
          }
          const std::uint64_t made = made_count(MadeKind::Function) - before;
          if (page < groups) {
            EXPECT_EQ(made, values / groups) << what << " page " << page;
          } else if (!turns) {
            EXPECT_EQ(made, 0u) << what << " page " << page;
          } else {
            EXPECT_LE(made, 2 * excess + 1) << what << " page " << page;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
