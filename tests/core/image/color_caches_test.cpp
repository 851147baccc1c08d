// Colour spaces and tint functions made once per document from where they are written, shared by
// every image that names them; and the nesting bound of functions, the same whichever function
// of a chain is loaded first.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "function/pdf_function.hpp"
#include "image/image_color.hpp"
#include "limits.hpp"
#include "utils/made_counts.hpp"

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
