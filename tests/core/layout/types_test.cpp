/*
 * Pins down the values of the layout types: which corner order a box keeps, how points are
 * printed, how deep a copy goes and which parameters are accepted. Each test builds its own
 * objects, mostly through the static create functions, and compares boxes and fields exactly, so
 * the tests share no state and can run in any order. The static_asserts at the end check the
 * matrix and rectangle helpers while compiling, so a wrong result there stops the build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "layout/params.hpp"
#include "layout/types/container.hpp"

namespace quarnel {
namespace {

TEST(LayoutTypesTest, CurveWithoutPointsHasEmptyBox) {
  LTCurve c = LTCurve::create(1, {}, true, false, false, std::nullopt, std::nullopt);
  // The box is inverted, lower corner at the largest double and upper at its negative: the start
  // values of a min/max search that met no point.
  EXPECT_EQ(c.component, LTComponent(kMaxDouble, kMaxDouble, -kMaxDouble, -kMaxDouble));
  EXPECT_EQ(c.get_pts(), "");
}

TEST(LayoutTypesTest, RectKeepsCornerOrderButOrdersItsBox) {
  LTRect r = LTRect::create(1, {10, 20, 0, 5}, true, false, false, std::nullopt, std::nullopt);
  // From x0=10, y0=20, x1=0, y1=5 the corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1); only the box
  // below sorts them into minimum and maximum.
  EXPECT_EQ(r.curve.pts, (std::vector<Point>{{10, 20}, {0, 20}, {0, 5}, {10, 5}}));
  EXPECT_EQ(r.component(), LTComponent(0, 5, 10, 20));
  LTLine l = LTLine::create(1, {5, 1}, {2, 7}, true, false, false, std::nullopt, std::nullopt);
  EXPECT_EQ(l.component(), LTComponent(2, 1, 5, 7));
  EXPECT_EQ(l.p0(), (Point{5, 1}));
}

TEST(LayoutTypesTest, ReversedCharBoxStaysReversed) {
  LTChar c = LTCharBuilder::create({10, 10, 0, 0}, "x", "F", 10).build();
  EXPECT_EQ(c.component, LTComponent(10, 10, 0, 0));
  EXPECT_LT(c.component.width(), 0);
  EXPECT_TRUE(c.upright);
  EXPECT_EQ(c.matrix, kIdentityMatrix);
}

TEST(LayoutTypesTest, GetPtsFormatsThreeDecimals) {
  struct Case {
    std::vector<Point> pts;
    const char* want;
  };
  const Case cases[] = {
      {{{1, 2}, {3.14159, -0.5}}, "1.000,2.000,3.142,-0.500"},
      {{{-0.0004, 2.5}}, "-0.000,2.500"},  // sign kept when rounding to zero
      {{{0.0625, 0}}, "0.062,0.000"},      // exact tie goes to even
      {{{INFINITY, -INFINITY}}, "inf,-inf"},
      {{{NAN, 1e20}}, "NaN,100000000000000000000.000"},  // never exponent form
  };
  for (const Case& c : cases) {
    LTCurve k = LTCurve::create(1, c.pts, true, false, false, std::nullopt, std::nullopt);
    EXPECT_EQ(k.get_pts(), c.want);
  }
  LTCurve big = LTCurve::create(1, {{-kMaxDouble, kMaxDouble}}, true, false, false, std::nullopt,
                                std::nullopt);
  // Each number has 309 integer digits, a point and three decimals, 313 characters; the extra 2
  // are the minus sign and the comma, 628 in all.
  EXPECT_EQ(big.get_pts().size(), 2 * (309 + 4) + 2);  // largest values fit the buffer
}

TEST(LayoutTypesTest, FigureBoxIsTransformedRectangle) {
  // The second argument is x, y, width, height, not two corners: 10+100 and 10+50 give the upper
  // corner (110, 60).
  LTFigure f("Fm0", {10, 10, 100, 50}, kIdentityMatrix);
  EXPECT_EQ(f.container.component, LTComponent(10, 10, 110, 60));
  // This matrix maps (x, y) to (10-y, 20+x), so x spans 10-50 to 10 and y spans 20 to 20+100.
  LTFigure g("Fm1", {0, 0, 100, 50}, Matrix{0, 1, -1, 0, 10, 20});
  EXPECT_EQ(g.container.component, LTComponent(-40, 20, 10, 120));
}

TEST(LayoutTypesTest, BoxAddUnitesLineBoxes) {
  LTTextBoxHorizontal b;
  EXPECT_EQ(b.index, -1);
  EXPECT_EQ(b.component, LTComponent());
  LTTextLineHorizontal l = LTTextLineHorizontal::create(0.1);
  l.set_bbox({1, 2, 3, 4});
  b.add(l);
  // The box's initial extent must not count in the union: after one line it equals that line's
  // box.
  EXPECT_EQ(b.component, LTComponent(1, 2, 3, 4));
}

TEST(LayoutTypesTest, ComponentRelations) {
  const LTComponent a(0, 0, 10, 10), b(12, 0, 22, 10);
  EXPECT_FALSE(a.is_hoverlap(b));
  EXPECT_EQ(a.hdistance(b), 2);
  EXPECT_EQ(a.hoverlap(b), 0);
  EXPECT_TRUE(a.is_voverlap(b));
  EXPECT_EQ(a.voverlap(b), 10);
  EXPECT_FALSE(LTComponent(0, 0, NAN, 1).is_empty());  // NaN width is not empty
  EXPECT_TRUE(LTComponent(0, 0, 0, 1).is_empty());
}

TEST(LayoutTypesTest, ItemsAndGroupsCopyDeeply) {
  LTPage p(3, {0, 0, 100, 100}, 90);
  LTFigure f("Fm0", {0, 0, 1, 1}, kIdentityMatrix);
  f.add(LTCharBuilder::create({0, 0, 1, 1}, "a", "F", 1).build());
  p.add(Owned<LTFigure>(f));
  LTPage copy = p;
  // Were the pointee shared between the copies, this rename would show in p too.
  std::get<Owned<LTFigure>>(copy.container.items[0])->name = "changed";
  EXPECT_EQ(std::get<Owned<LTFigure>>(p.container.items[0])->name, "Fm0");
}

TEST(LayoutTypesTest, DeepGroupChainDestroysAndCopiesWithoutRecursion) {
  // A chain as deep as a page with many boxes can make; recursion would exhaust the stack.
  LTTextBoxHorizontal box;
  box.component = LTComponent(0, 0, 1, 1);
  LTTextGroup g({TextGroupElement(TextBoxType(box))}, false);
  // Each pass moves the whole chain into a new group beside one more box, so 200,000 passes leave
  // 200,001 boxes. The move must come before g is assigned again.
  for (int i = 0; i < 200000; ++i) {
    std::vector<TextGroupElement> two;
    two.emplace_back(std::make_unique<LTTextGroup>(std::move(g)));
    two.emplace_back(TextBoxType(box));
    g = LTTextGroup(std::move(two), false);
  }
  LTTextGroup copy = g;
  IndexAssigner a;
  a.run(copy);
  EXPECT_EQ(a.index, 200001);
  EXPECT_EQ(copy.collect_textboxes().size(), 200001u);
  // No result is compared; finishing without exhausting the stack is the check.
  copy.analyze(0.5);
}

TEST(LAParamsTest, BoxesFlowRange) {
  const double ok[] = {-1.0, 1.0, 0.0};
  for (double f : ok) EXPECT_TRUE(LAParams::create(0.5, 2, 0.5, 0.1, f, false, false)) << f;
  // NaN needs its own case: a test written as f < -1 || f > 1 would let it through.
  const double bad[] = {-1.0000001, 1.5, NAN};
  for (double f : bad) {
    auto r = LAParams::create(0.5, 2, 0.5, 0.1, f, false, false);
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error(), "boxes_flow should be None, or a number between -1 and +1");
  }
  auto none = LAParams::create(-3, 0, -1, 0, std::nullopt, true, true);
  ASSERT_TRUE(none);
  // An explicit nullopt stays empty; it isn't replaced by the default 0.5 checked below.
  EXPECT_FALSE(none->boxes_flow);
  EXPECT_EQ(none->line_overlap, -3);  // margins are not validated
  const LAParams d;
  EXPECT_EQ(d.line_overlap, 0.5);
  EXPECT_EQ(d.char_margin, 2.0);
  EXPECT_EQ(d.line_margin, 0.5);
  EXPECT_EQ(d.word_margin, 0.1);
  EXPECT_EQ(d.boxes_flow, 0.5);
  EXPECT_FALSE(d.detect_vertical);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(LayoutTypesTest, ImageKeepsItsValues) {
  LTImage im = LTImage::create("Im0", {10, 10, 0, 0}, {640, std::nullopt}, true, 1, {"DeviceGray"});
  EXPECT_EQ(im.component, LTComponent(10, 10, 0, 0));  // reversed box kept
  EXPECT_EQ(im.srcsize.first, 640);
  EXPECT_FALSE(im.srcsize.second);
  EXPECT_EQ(im.colorspace, std::vector<std::string>{"DeviceGray"});
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// Geometry values are plain data computed at compile time where the inputs are constants.
static_assert(std::is_trivially_copyable_v<Rect> && std::is_trivially_copyable_v<Matrix> &&
              std::is_trivially_copyable_v<Point>);
static_assert(mult_matrix(kIdentityMatrix, Matrix{2, 0, 0, 2, 1, 1}) == Matrix{2, 0, 0, 2, 1, 1});
static_assert(apply_matrix_rect(Matrix{0, 1, -1, 0, 10, 20}, Rect{0, 0, 100, 50}) ==
              Rect{-40, 20, 10, 120});
// NaN comes first on purpose: std::min(NaN, 3.0) would return NaN, as its comparison is false.
static_assert(nan_min(std::numeric_limits<double>::quiet_NaN(), 3.0) == 3.0);

}  // namespace
}  // namespace quarnel
