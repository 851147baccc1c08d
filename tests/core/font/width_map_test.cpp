#include "font/width_map.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "font_test_util.hpp"

namespace quarnel {
namespace {

using namespace quarnel::test;

std::vector<WidthMap::Range> ranges_of(const WidthMap& m) {
  std::vector<WidthMap::Range> out;
  m.for_each_range([&](const WidthMap::Range& r) { out.push_back(r); });
  return out;
}

TEST(WidthMapTest, LaterAssignmentsReplaceOverlaps) {
  WidthMap m;
  m.assign(10, 20, 1);
  m.assign(15, 30, 2);  // cuts the tail of the first
  m.assign(5, 12, 3);   // cuts its head
  m.assign(13, 13, 4);  // splits it
  m.assign(40, 39, 9);  // reversed: nothing
  EXPECT_EQ(m.find(4), std::nullopt);
  EXPECT_EQ(m.find(5), 3);
  EXPECT_EQ(m.find(12), 3);
  EXPECT_EQ(m.find(13), 4);
  EXPECT_EQ(m.find(14), 1);
  EXPECT_EQ(m.find(15), 2);
  EXPECT_EQ(m.find(30), 2);
  EXPECT_EQ(m.find(31), std::nullopt);
  EXPECT_EQ(m.id_count(), 26u);
  EXPECT_EQ(ranges_of(m).size(), 4u);
  m.assign(0, 0xFFFFFFFF, 7);  // covers everything
  EXPECT_EQ(ranges_of(m).size(), 1u);
  EXPECT_EQ(m.id_count(), std::uint64_t{1} << 32);
  EXPECT_EQ(m.find(0xFFFFFFFF), 7);
}

TEST(WidthMapTest, GetWidthsForms) {
  // c [w1 w2] then c_first c_last w.
  WidthMap m = get_widths(
      *arr({num(1), arr({num(500), real(600.5)}), num(10), num(12), num(300)}).if_array());
  EXPECT_EQ(m.find(1), 500);
  EXPECT_EQ(m.find(2), 600.5);
  EXPECT_EQ(m.find(3), std::nullopt);
  EXPECT_EQ(m.find(11), 300);
  EXPECT_EQ(m.id_count(), 5u);

  // Pending numbers before an array: only the last one is its start; non-numbers keep positions.
  m = get_widths(
      *arr({num(7), num(20), arr({num(1), name("x"), num(3)}), arr({num(9)})}).if_array());
  EXPECT_EQ(m.find(7), std::nullopt);
  EXPECT_EQ(m.find(20), 1);
  EXPECT_EQ(m.find(21), std::nullopt);
  EXPECT_EQ(m.find(22), 3);
  EXPECT_EQ(m.id_count(), 2u);  // the array with nothing pending is ignored

  // Ids saturate; a range over every id stays one range.
  m = get_widths(*arr({real(-5), real(1e12), num(250), real(2.9), arr({num(100)})}).if_array());
  EXPECT_EQ(m.find(0), 250);
  EXPECT_EQ(m.find(2), 100);  // 2.9 cut toward zero; the later entry replaces the range's width
  EXPECT_EQ(m.find(3), 250);
  EXPECT_EQ(m.find(0xFFFFFFFF), 250);
  EXPECT_EQ(ranges_of(m).size(), 3u);

  // Starting ids of arrays wrap at 32 bits.
  m = get_widths(*arr({num(0xFFFFFFFF), arr({num(1), num(2)})}).if_array());
  EXPECT_EQ(m.find(0xFFFFFFFF), 1);
  EXPECT_EQ(m.find(0), 2);
}

TEST(WidthMapTest, ReferencesGoThroughTheResolver) {
  const PDFArray w = *arr({num(5), ref(8), num(30), num(31), ref(9)}).if_array();
  // Without a resolver references read as null, which leaves the pending numbers alone:
  // 5 30 31 becomes one range.
  WidthMap m = get_widths(w);
  EXPECT_EQ(m.find(5), 31);
  EXPECT_EQ(m.id_count(), 26u);
  const WidthRefResolver resolver = [](const PDFObjRef& r) -> std::optional<PDFObject> {
    if (r.objid == 8) return arr({num(700)});
    if (r.objid == 9) return num(800);
    return std::nullopt;
  };
  m = get_widths(w, resolver);
  EXPECT_EQ(m.find(5), 700);
  EXPECT_EQ(m.find(30), 800);
  EXPECT_EQ(m.find(31), 800);
}

}  // namespace
}  // namespace quarnel
