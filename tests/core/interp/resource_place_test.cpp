// Where the interpreter finds each resource written: the key that structures made from it are
// shared by through the document.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quarnel {
namespace {

using namespace quarnel::test;

PDFObject font_dict() { return dict_obj({{"Type", name("Font")}, {"Subtype", name("Type1")}}); }

TEST(ResourcePlaceTest, EveryWayOfWritingAResourceHasItsPlace) {
  MemoryDocument doc;
  doc.add(7, dict_obj({{"F3", font_dict()}}));
  doc.add(9, font_dict());
  doc.add(11, dict_obj({{"F5", font_dict()}}));
  // A form given by reference, its resources written in it; and one whose resources are an
  // object of their own.
  doc.add(20, form("BT /F4 1 Tf (a) Tj ET",
                   {{"Resources", dict_obj({{"Font", dict_obj({{"F4", font_dict()}})}})}}));
  doc.add(21, form("BT /F5 1 Tf (a) Tj /F6 1 Tf ET", {{"Resources", ref(22)}}));
  doc.add(22, dict_obj({{"Font", ref(11)}, {"ColorSpace", dict_obj({{"CS0", ref(30)}})}}));
  doc.add(23, dict_obj({{"Font", ref(7)}}));
  const SourceKey page = SourceKey::object(3).key("Resources");
  const PDFDict resources = dict({{"Font", dict_obj({{"F1", font_dict()}, {"F2", ref(9)}})},
                                  {"XObject", dict_obj({{"X1", ref(20)}, {"X2", ref(21)}})},
                                  {"ColorSpace", dict_obj({{"CS1", name("DeviceRGB")}})}});
  PageRun run;
  run.page({"BT /F1 1 Tf (a) Tj /F2 1 Tf (a) Tj ET /X1 Do /X2 Do"}, resources, &doc, page);
  auto& places = run.fonts.places;
  EXPECT_EQ(places["F1"], page.key("Font").key("F1"));
  EXPECT_EQ(places["F2"], SourceKey::object(9));
  EXPECT_EQ(places["F4"], SourceKey::object(20).key("Resources").key("Font").key("F4"));
  EXPECT_EQ(places["F5"], SourceKey::object(11).key("F5"));
  // Back on the page's resources: any category's entries, and the categories themselves.
  EXPECT_EQ(run.interp->resource_place("ColorSpace", "CS1"),
            page.key("ColorSpace").key("CS1"));
  EXPECT_EQ(run.interp->resource_category_place("XObject"), page.key("XObject"));
  EXPECT_EQ(run.interp->resource_place("XObject", "X2"), SourceKey::object(21));
  EXPECT_EQ(run.interp->resource_place("ColorSpace", "CS9"), std::nullopt);
  EXPECT_EQ(run.interp->resource_place("Pattern", "P0"), std::nullopt);

  // Resources given by reference: a Font dictionary of its own names its fonts from there.
  PageRun byref;
  byref.page({"BT /F3 1 Tf (a) Tj ET"}, dict({{"Font", ref(7)}}), &doc, SourceKey::object(23));
  EXPECT_EQ(byref.fonts.places["F3"], SourceKey::object(7).key("F3"));
  EXPECT_EQ(byref.interp->resource_category_place("Font"), SourceKey::object(7));

  // Resources made in memory have no place: what is written in them has none either, but a
  // reference still names its object.
  PageRun memory;
  memory.page({"BT /F1 1 Tf (a) Tj /F2 1 Tf (a) Tj ET"}, resources, &doc);
  EXPECT_EQ(memory.fonts.places["F1"], std::nullopt);
  EXPECT_EQ(memory.fonts.places["F2"], SourceKey::object(9));
  EXPECT_EQ(memory.interp->resource_place("ColorSpace", "CS1"), std::nullopt);
}

}  // namespace
}  // namespace quarnel
