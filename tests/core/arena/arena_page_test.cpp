/*
 * Checks how items recorded in a PageArena turn into LT values that carry real texts and colours
 * instead of keys. Each test interns its texts and colours in a local arena, fills Arena records
 * with the keys it gets back, and passes them with that same arena to materialize_item or
 * materialize_page. A key is a number given out by one arena, so records and arena must stay
 * paired. Item lists take their memory from arena.bump(), which is why the arena is declared
 * before them and outlives them.
 */
#include "arena/arena_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarnel {
namespace {

// Fills the path, dashes, mcid and tag as well as the colours, so that the rectangle test can see
// each of them survive. The result holds keys of the given arena and must be materialized with
// that one.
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

// The numbers fit together: the right edge is 10 + adv 6 = 16 and the top is 20 + size 12 = 32.
// The tag and mcid are left unset on purpose, to show that they come out as missing values.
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
  EXPECT_EQ(ch.fontname(), "Helvetica");
  EXPECT_FALSE(ch.tag().has_value());  // recorded without a tag
  EXPECT_FALSE(ch.mcid.has_value());
  EXPECT_EQ(ch.non_stroking_color(), std::vector<double>{0.5});
  EXPECT_EQ(ch.stroking_color(), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(ch.ncs(), "DeviceGray");
  EXPECT_EQ(ch.scs(), "DeviceRGB");
}

// The corners are given as (40, 60) then (10, 20). The component takes the smaller and larger
// value per axis, which gives (10, 20, 40, 60), while the point list still starts at (40, 60), so
// the drawing direction is not lost.
TEST(MaterializeTest, ReversedRectangleGetsAnOrderedComponentAndKeepsItsCorners) {
  PageArena arena;
  ArenaRect r{paint(arena), {40, 60, 10, 20}};
  LTItem item = materialize_item(ArenaItem{std::move(r)}, arena);
  const LTRect& rect = std::get<LTRect>(item);
  EXPECT_EQ(rect.component(), LTComponent(10, 20, 40, 60));
  EXPECT_EQ(rect.curve.pts.front(), (Point{40, 60}));
  EXPECT_EQ(rect.curve.mcid, 4);
  EXPECT_EQ(rect.curve.tag, "Artifact");
  // ASSERT rather than EXPECT: the next line dereferences the optional, which is undefined when it
  // is empty.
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
  // The box spans all three points: x runs from -1 to 5 and y from 0 to 9, so the last point sets
  // the left edge although it comes after the others.
  EXPECT_EQ(std::get<LTCurve>(curve).component, LTComponent(-1, 0, 5, 9));

  // Only the first source dimension is known here. The missing second one must stay missing and
  // not turn into a number.
  ArenaImage im{arena.intern("Im0"),        {50, 60, 250, 160}, {4, std::nullopt}, true, 8,
                ArenaKeyList(&arena.bump()), std::nullopt};
  // The order of the names matters and is compared below as a sequence.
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

// The figure's box is mapped through its matrix, here a quarter turn plus a shift: x' = 10 - y and
// y' = 20 + x. The corner (0, 0) goes to (10, 20) and (100, 50) goes to (-40, 120), so the
// component is (-40, 20, 10, 120).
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
    // The child is added after the line, so it sits at index 1, where the walk below looks for it.
    if (child) fig.add(std::move(*child));
    return ArenaItem{std::move(fig)};
  };
  // Built from the inside out, because each level takes its finished child by move.
  ArenaItem nested = level("outer", level("middle", level("inner", std::nullopt)));
  LTItem out = materialize_item(std::move(nested), arena);
  // Points into the tree owned by out and moves down one level per round.
  const LTFigure* cur = &*std::get<Owned<LTFigure>>(out);
  for (const char* name : {"outer", "middle", "inner"}) {
    EXPECT_EQ(cur->name, name);
    ASSERT_FALSE(cur->container.items.empty());
    EXPECT_TRUE(std::holds_alternative<LTLine>(cur->container.items[0]));
    // Only the innermost figure has no second item. Stopping here leaves cur on it, and the name
    // check after the loop then shows that the walk did not end at a higher level.
    if (cur->container.items.size() < 2) break;
    cur = &*std::get<Owned<LTFigure>>(cur->container.items[1]);
  }
  EXPECT_EQ(cur->name, "inner");
}

// A character is the bulk of a held page, so its style stays one pointer: the record (font name,
// tag, colour spaces, colours) is shared, not spread over six handles in every character.
static_assert(sizeof(void*) != 8 || sizeof(LTChar) <= 136);

// Characters drawn in one style share one font name, tag, colour-space name and colour each, on
// the page and in its figures; a style met again after another shares what it had before.
TEST(MaterializeTest, CharactersOfOneStyleShareTheirStyle) {
  PageArena arena;
  const auto style = [&](const char* font, std::vector<double> ncolor, const char* tag) {
    ArenaChar c;
    c.fontname = arena.intern(font);
    c.ncolor = arena.intern_color(ncolor);
    c.scolor = arena.intern_color(std::vector<double>{0});
    c.ncs_name = arena.intern("DeviceRGB");
    c.scs_name = arena.intern("DeviceGray");
    c.tag = tag ? arena.intern(tag) : kNoTextKey;
    return c;
  };
  // The three styles overlap in part: red and blue share a font, red and other share a colour,
  // blue and other share neither. That lets sharing be checked per field as well as per record.
  const ArenaChar red = style("F1", {1, 0, 0}, nullptr);
  const ArenaChar blue = style("F1", {0, 0, 1}, "Span");
  const ArenaChar other = style("F2", {1, 0, 0}, nullptr);
  // Takes the style by value, so setting the text does not change the style that later glyphs
  // start from.
  const auto glyph = [&](ArenaChar c, const char* text) {
    c.text = arena.intern(text);
    return ArenaItem{c};
  };
  ArenaPage page;
  page.items = ArenaItemList(&arena.bump());
  // The order counts: red forms a run of two, then two other styles come between, then red returns
  // at index 4 with the text of index 0.
  for (auto [s, t] : {std::pair{red, "a"}, {red, "b"}, {blue, "c"}, {other, "d"}, {red, "a"}})
    page.add(glyph(s, t));
  ArenaFigure fig{arena.intern("Fm1"), {0, 0, 1, 1}, {}, ArenaItemList(&arena.bump())};
  fig.add(glyph(blue, "e"));
  page.add(ArenaItem{std::move(fig)});

  const LTPage out = materialize_page(std::move(page), arena);
  ASSERT_EQ(out.container.items.size(), 6u);
  std::vector<const LTChar*> c;
  for (std::size_t i = 0; i < 5; ++i) c.push_back(&std::get<LTChar>(out.container.items[i]));
  // The sixth entry is the character inside the figure, so index 5 below compares across the
  // figure's border.
  const auto& f = std::get<Owned<LTFigure>>(out.container.items[5]);
  c.push_back(&std::get<LTChar>(f->container.items.at(0)));

  const char* texts[] = {"a", "b", "c", "d", "a", "e"};
  const char* fonts[] = {"F1", "F1", "F1", "F2", "F1", "F1"};
  // Serves as the blue component and as a flag: 0 stands for colour {1, 0, 0} without a tag, 1 for
  // {0, 0, 1} with the tag "Span".
  const double blues[] = {0, 0, 1, 0, 0, 1};
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i]->text, texts[i]) << i;
    EXPECT_EQ(c[i]->fontname(), fonts[i]) << i;
    EXPECT_EQ(c[i]->non_stroking_color(), (std::vector<double>{1 - blues[i], 0, blues[i]})) << i;
    EXPECT_EQ(c[i]->stroking_color(), std::vector<double>{0}) << i;
    EXPECT_EQ(c[i]->ncs(), "DeviceRGB") << i;
    EXPECT_EQ(c[i]->scs(), "DeviceGray") << i;
    EXPECT_EQ(c[i]->tag(), blues[i] ? std::optional<std::string>("Span") : std::nullopt) << i;
  }
  struct Shared {
    const char* what;
    bool got;
    bool want;
  };
  // The loop above would also pass if every character had its own equal copies, so sharing is
  // asked for separately. Characters 0 and 3 show both sides: their colour is shared although
  // their fonts differ.
  const Shared cases[] = {
      {"font name within a style", c[0]->fontname().same_as(c[1]->fontname()), true},
      {"font name across colours", c[0]->fontname().same_as(c[2]->fontname()), true},
      {"font name of the other font", c[0]->fontname().same_as(c[3]->fontname()), false},
      {"colour of a style met again",
       c[0]->non_stroking_color().same_as(c[4]->non_stroking_color()), true},
      {"colour across fonts", c[0]->non_stroking_color().same_as(c[3]->non_stroking_color()), true},
      {"different colours", c[0]->non_stroking_color().same_as(c[2]->non_stroking_color()), false},
      {"colour-space name", c[0]->ncs().same_as(c[5]->ncs()), true},
      {"tag inside a figure", c[2]->tag().same_as(c[5]->tag()), true},
      {"text met twice", c[0]->text.same_as(c[4]->text), true},
      {"style record within a run", c[0]->style.same_as(c[1]->style), true},
      {"style record of another colour", c[0]->style.same_as(c[2]->style), false},
      {"style record of another font", c[2]->style.same_as(c[3]->style), false},
      {"style record met again", c[0]->style.same_as(c[4]->style), true},
  };
  for (const Shared& s : cases) EXPECT_EQ(s.got, s.want) << s.what;
}

}  // namespace
}  // namespace quarnel
