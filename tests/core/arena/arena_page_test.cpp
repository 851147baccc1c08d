#include "arena/arena_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarnel {
namespace {

ArenaPaint paint(PageArena& arena) {
  ArenaPaint p;
  p.linewidth = 2;
  p.stroke = true;
  p.stroking_color = arena.intern_color(std::vector<double>{1, 0, 0});
  p.non_stroking_color = arena.intern_color(std::vector<double>{0});
  p.original_path = std::vector<OriginalPathSegment>{{'m', {{40, 60}}}, {'l', {{10, 60}}}};
  p.dashing_style = DashingStyle{{3, 1}, 0.5};
  p.mcid = 4;
  p.tag = arena.intern("Artifact");
  return p;
}

TEST(MaterializeTest, CharacterKeepsItsBoxAndResolvesEveryKey) {
  PageArena arena;
  ArenaChar c;
  c.bbox = {10, 20, 16, 32};
  c.text = arena.intern("A");
  c.fontname = arena.intern("Helvetica");
  c.size = 12;
  c.upright = true;
  c.adv = 6;
  c.matrix = {12, 0, 0, 12, 10, 20};
  c.ncolor = arena.intern_color(std::vector<double>{0.5});
  c.scolor = arena.intern_color(std::vector<double>{0, 0, 1});
  c.ncs_name = arena.intern("DeviceGray");
  c.scs_name = arena.intern("DeviceRGB");
  LTItem item = materialize_item(ArenaItem{c}, arena);
  const LTChar& ch = std::get<LTChar>(item);
  EXPECT_EQ(ch.component, LTComponent(10, 20, 16, 32));
  EXPECT_EQ(ch.text, "A");
  EXPECT_EQ(ch.fontname, "Helvetica");
  EXPECT_FALSE(ch.tag.has_value());  // recorded without a tag
  EXPECT_FALSE(ch.mcid.has_value());
  EXPECT_EQ(ch.non_stroking_color, std::vector<double>{0.5});
  EXPECT_EQ(ch.stroking_color, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(ch.ncs, "DeviceGray");
  EXPECT_EQ(ch.scs, "DeviceRGB");
}

TEST(MaterializeTest, ReversedRectangleGetsAnOrderedComponentAndKeepsItsCorners) {
  PageArena arena;
  ArenaRect r{paint(arena), {40, 60, 10, 20}};
  LTItem item = materialize_item(ArenaItem{std::move(r)}, arena);
  const LTRect& rect = std::get<LTRect>(item);
  EXPECT_EQ(rect.component(), LTComponent(10, 20, 40, 60));
  EXPECT_EQ(rect.curve.pts.front(), (Point{40, 60}));
  EXPECT_EQ(rect.curve.mcid, 4);
  EXPECT_EQ(rect.curve.tag, "Artifact");
  ASSERT_TRUE(rect.curve.dashing_style.has_value());
  EXPECT_EQ(rect.curve.dashing_style->dashes, (std::vector<double>{3, 1}));
  ASSERT_TRUE(rect.curve.original_path.has_value());
  EXPECT_EQ(rect.curve.original_path->size(), 2u);
  EXPECT_EQ(rect.curve.stroking_color, (std::vector<double>{1, 0, 0}));
}

TEST(MaterializeTest, LinesCurvesAndImages) {
  PageArena arena;
  LTItem line = materialize_item(ArenaItem{ArenaLine{paint(arena), {0, 0}, {5, 5}}}, arena);
  EXPECT_EQ(std::get<LTLine>(line).p1(), (Point{5, 5}));
  LTItem curve =
      materialize_item(ArenaItem{ArenaCurve{paint(arena), {{0, 0}, {5, 9}, {-1, 3}}}}, arena);
  EXPECT_EQ(std::get<LTCurve>(curve).component, LTComponent(-1, 0, 5, 9));

  ArenaImage im{arena.intern("Im0"),        {50, 60, 250, 160}, {4, std::nullopt}, true, 8,
                ArenaKeyList(&arena.bump())};
  im.colorspace.push_back(arena.intern("Indexed"));
  im.colorspace.push_back(arena.intern("DeviceRGB"));
  LTItem image = materialize_item(ArenaItem{std::move(im)}, arena);
  const LTImage& img = std::get<LTImage>(image);
  EXPECT_EQ(img.name, "Im0");
  EXPECT_EQ(img.component, LTComponent(50, 60, 250, 160));
  EXPECT_EQ(img.srcsize.first, 4);
  EXPECT_FALSE(img.srcsize.second.has_value());
  EXPECT_EQ(img.colorspace, (std::vector<std::string>{"Indexed", "DeviceRGB"}));
}

TEST(MaterializeTest, EmptyAndNestedFigures) {
  PageArena arena;
  const Matrix rot{0, 1, -1, 0, 10, 20};
  LTItem empty = materialize_item(
      ArenaItem{
          ArenaFigure{arena.intern("Fm0"), {0, 0, 100, 50}, rot, ArenaItemList(&arena.bump())}},
      arena);
  const LTFigure& f = *std::get<Owned<LTFigure>>(empty);
  EXPECT_TRUE(f.container.items.empty());
  EXPECT_EQ(f.container.component, LTComponent(-40, 20, 10, 120));

  // Three levels, each with a line before its child figure.
  auto level = [&](std::string name, std::optional<ArenaItem> child) {
    ArenaFigure fig{arena.intern(name), {0, 0, 1, 1}, {}, ArenaItemList(&arena.bump())};
    fig.add(ArenaItem{ArenaLine{paint(arena), {0, 0}, {1, 1}}});
    if (child) fig.add(std::move(*child));
    return ArenaItem{std::move(fig)};
  };
  ArenaItem nested = level("outer", level("middle", level("inner", std::nullopt)));
  LTItem out = materialize_item(std::move(nested), arena);
  const LTFigure* cur = &*std::get<Owned<LTFigure>>(out);
  for (const char* name : {"outer", "middle", "inner"}) {
    EXPECT_EQ(cur->name, name);
    ASSERT_FALSE(cur->container.items.empty());
    EXPECT_TRUE(std::holds_alternative<LTLine>(cur->container.items[0]));
    if (cur->container.items.size() < 2) break;
    cur = &*std::get<Owned<LTFigure>>(cur->container.items[1]);
  }
  EXPECT_EQ(cur->name, "inner");
}

}  // namespace
}  // namespace quarnel
