// Painted paths into lines, rectangles and curves.
#include <gtest/gtest.h>

#include "device_fixtures.hpp"
#include "utils/number_format.hpp"

namespace quarnel {
namespace {

using test::collect;

// A compact description of one recorded path item: kind and points.
std::string describe(const ArenaItem& item) {
  auto pt = [](Point p) {
    return "(" + format_float_fixed3(p.x) + "," + format_float_fixed3(p.y) + ")";
  };
  if (auto* l = std::get_if<ArenaLine>(&item.v)) return "line" + pt(l->p0) + pt(l->p1);
  if (auto* r = std::get_if<ArenaRect>(&item.v)) {
    return "rect" + pt({r->bbox.x0, r->bbox.y0}) + pt({r->bbox.x1, r->bbox.y1});
  }
  if (auto* c = std::get_if<ArenaCurve>(&item.v)) {
    std::string s = "curve";
    for (Point p : c->pts) s += pt(p);
    return s;
  }
  return "other";
}

std::vector<std::string> paths_of(const std::string& content) {
  PageArena arena;
  ArenaPage page = collect(arena, {content});
  std::vector<std::string> out;
  for (const ArenaItem& i : page.items) out.push_back(describe(i));
  return out;
}

TEST(PathRenderTest, Classification) {
  struct Case {
    const char* content;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"10 20 30 40 re f", {"rect(10.000,20.000)(40.000,60.000)"}},
      // Counter-clockwise from the top right: the corners stay as drawn.
      {"40 60 m 10 60 l 10 20 l 40 20 l h S", {"rect(40.000,60.000)(10.000,20.000)"}},
      // Corners off by 1e-7 still make a rectangle, by 1e-5 a curve.
      {"10 20 m 40 20.0000001 l 40 60 l 10 60 l h S", {"rect(10.000,20.000)(40.000,60.000)"}},
      {"10 20 m 40 20.00001 l 40 60 l 10 60 l h S",
       {"curve(10.000,20.000)(40.000,20.000)(40.000,60.000)(10.000,60.000)(10.000,20.000)"}},
      // Four lines back to the start, then close: the duplicate is dropped, still a rectangle.
      {"0 0 m 10 0 l 10 10 l 0 10 l 0 0 l h S", {"rect(0.000,0.000)(10.000,10.000)"}},
      // Four lines returning exactly to the start, not closed: a rectangle too.
      {"0 0 m 10 0 l 10 10 l 0 10 l 0 0 l S", {"rect(0.000,0.000)(10.000,10.000)"}},
      // Four lines not returning: a curve of five points.
      {"0 0 m 10 0 l 10 10 l 0 10 l 0 1 l S",
       {"curve(0.000,0.000)(10.000,0.000)(10.000,10.000)(0.000,10.000)(0.000,1.000)"}},
      // Slanted quadrilateral: a curve.
      {"0 0 m 10 1 l 10 10 l 0 10 l h S",
       {"curve(0.000,0.000)(10.000,1.000)(10.000,10.000)(0.000,10.000)(0.000,0.000)"}},
      {"0 0 m 5 5 l S", {"line(0.000,0.000)(5.000,5.000)"}},
      {"0 0 m 5 5 l 0 0 l h S", {"line(0.000,0.000)(5.000,5.000)"}},
      {"0 0 m 5 5 l 7 7 m 9 9 l S",
       {"line(0.000,0.000)(5.000,5.000)", "line(7.000,7.000)(9.000,9.000)"}},
      {"0 0 m 3 3 m 5 5 l S", {"line(3.000,3.000)(5.000,5.000)"}},
      {"0 0 m 5 5 l 7 7 m S", {"line(0.000,0.000)(5.000,5.000)"}},
      {"1 1 m S", {"curve(1.000,1.000)"}},
      {"0 0 m 1 2 3 4 5 6 c S", {"curve(0.000,0.000)(5.000,6.000)"}},
      {"5 5 l 6 6 l S", {}},  // no initial move
      {"S", {}},
      {"2 0 0 2 0 0 cm 1 1 m 2 2 l S", {"line(2.000,2.000)(4.000,4.000)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_of(c.content), c.expected) << c.content;
}

TEST(PathRenderTest, PaintAttributesAndOriginalPath) {
  PageArena arena;
  ArenaPage page = collect(arena, {"1 w 2 0 0 2 0 0 cm [3 1] 0.5 d 1 0 0 RG 0.5 g "
                                   "/Tag BMC 1 1 m 2 2 l B* EMC "
                                   "0 0 m 10 0 l 10 10 l 0 10 l 0 0 l h S"});
  ASSERT_EQ(page.items.size(), 2u);
  const ArenaLine& l = std::get<ArenaLine>(page.items[0].v);
  EXPECT_EQ(l.paint.linewidth, 1);  // as the graphics state held it, not scaled again
  EXPECT_TRUE(l.paint.stroke);
  EXPECT_TRUE(l.paint.fill);
  EXPECT_TRUE(l.paint.evenodd);
  ASSERT_TRUE(l.paint.dashing_style);
  EXPECT_EQ(l.paint.dashing_style->dashes, (std::vector<double>{3, 1}));
  EXPECT_EQ(l.paint.dashing_style->phase, 0.5);
  auto sc = arena.color(l.paint.stroking_color);
  EXPECT_EQ(std::vector<double>(sc.begin(), sc.end()), (std::vector<double>{1, 0, 0}));
  auto nc = arena.color(l.paint.non_stroking_color);
  EXPECT_EQ(std::vector<double>(nc.begin(), nc.end()), (std::vector<double>{0.5}));
  ASSERT_TRUE(l.paint.original_path);
  ASSERT_EQ(l.paint.original_path->size(), 2u);
  EXPECT_EQ((*l.paint.original_path)[0].op, 'm');
  EXPECT_EQ((*l.paint.original_path)[0].pts, (std::vector<Point>{{2, 2}}));
  EXPECT_EQ((*l.paint.original_path)[1].pts, (std::vector<Point>{{4, 4}}));
  // The table collector ignores marked content.
  EXPECT_EQ(l.paint.tag, kNoTextKey);

  // A closed path keeps every painted segment although its shape was shortened.
  const ArenaRect& r = std::get<ArenaRect>(page.items[1].v);
  ASSERT_TRUE(r.paint.original_path);
  std::string ops;
  for (const auto& s : *r.paint.original_path) ops += s.op;
  EXPECT_EQ(ops, "mllllh");
  EXPECT_TRUE(r.paint.original_path->back().pts.empty());
}

TEST(PathRenderTest, SegmentsToOperations) {
  const PathSegment path[] = {PathSegment::move_to(1, 2), PathSegment::line_to(3, 4),
                              PathSegment::curve_to(5, 6, 7, 8, 9, 10), PathSegment::close_path()};
  const auto ops = path_segments_to_path_ops(path);
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0], (PathOp{'m', 2, {1, 2}}));
  EXPECT_EQ(ops[1], (PathOp{'l', 2, {3, 4}}));
  EXPECT_EQ(ops[2], (PathOp{'c', 6, {5, 6, 7, 8, 9, 10}}));
  EXPECT_EQ(ops[3], (PathOp{'h', 0, {}}));
}

TEST(PathRenderTest, EdgeProbe) {
  PDFEdgeProbe filled;
  test::run_page(filled, {"10 10 5 5 re f"});
  EXPECT_TRUE(filled.has_edges);
  PDFEdgeProbe text;
  test::run_page(text, {"BT /F1 10 Tf (A) Tj ET 0 0 m h S"});
  EXPECT_FALSE(text.has_edges);
}

}  // namespace
}  // namespace quarnel
