#include "font/width_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "font_test_util.hpp"
#include "limits.hpp"
#include "parser/pdf_parser.hpp"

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

// The one pass over the ids below a bound gives each id what find gives it, and no other: ranges
// and runs, cut by later ones, straddling the bound, or wrapping past the top.
TEST(WidthMapTest, IdsBelowABoundReadInOnePassAsFindReadsThem) {
  WidthMap m;
  m.assign(3, 9, 1);
  auto run = std::make_shared<const std::vector<double>>(std::vector<double>{10, 11, 12, 13, 14, 15});
  m.assign_run(7, run);  // cuts the range's tail
  m.assign(11, 11, 2);   // splits the run
  m.assign(250, 300, 3);
  m.assign_run(0xFFFFFFFE, run);  // wraps: ids 0 to 3 come from its tail
  for (std::uint32_t end : {0u, 1u, 8u, 256u, 1000u}) {
    SCOPED_TRACE(end);
    std::vector<std::pair<std::uint32_t, double>> got, want;
    m.for_each_below(end, [&](std::uint32_t id, double w) { got.emplace_back(id, w); });
    for (std::uint32_t id = 0; id < end; ++id)
      if (auto w = m.find(id)) want.emplace_back(id, *w);
    EXPECT_EQ(got, want);
  }
}

TEST(WidthMapTest, SizeEstimateFollowsChangesAndCopies) {
  // The estimate is measured once and kept: a change or a copy must not keep a stale figure.
  WidthMap m;
  for (std::uint32_t id = 0; id < 1000; id += 2) m.set(id, id);
  const std::uint64_t small = m.size_estimate();
  EXPECT_EQ(m.size_estimate(), small);
  auto run = std::make_shared<const std::vector<double>>(10000, 500.0);
  m.assign_run(5000, run);
  const std::uint64_t with_run = m.size_estimate();
  EXPECT_GE(with_run, small + 10000 * sizeof(double));
  WidthMap copy = m;
  EXPECT_EQ(copy.size_estimate(), with_run);
  copy.assign(0, 4000, 1);  // one range in place of 500
  EXPECT_LT(copy.size_estimate(), with_run);
  EXPECT_EQ(m.size_estimate(), with_run);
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
  const WidthRefResolver resolver = [](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
    if (r.objid == 8) return std::make_shared<const PDFObject>(arr({num(700)}));
    if (r.objid == 9) return std::make_shared<const PDFObject>(num(800));
    return nullptr;
  };
  m = get_widths(w, resolver);
  EXPECT_EQ(m.find(5), 700);
  EXPECT_EQ(m.find(30), 800);
  EXPECT_EQ(m.find(31), 800);
}


// Objects for the resolver below: 8 is an array of 1,000 widths (i + 1), 9 one of a width more
// than the cap on items given by reference, 10 an array holding a reference to a number (11) and
// a name.
PDFArray numbers(std::size_t n) {
  PDFArray out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(num(static_cast<std::int64_t>(i + 1)));
  return out;
}
const WidthRefResolver kObjects = [](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
  static const auto* objects = new std::vector<std::shared_ptr<const PDFObject>>{
      std::make_shared<const PDFObject>(arr(numbers(1000))),
      std::make_shared<const PDFObject>(arr(numbers(limits::kMaxWidthItemsByReference + 1))),
      std::make_shared<const PDFObject>(arr({num(5), ref(11), name("x"), num(7)})),
      std::make_shared<const PDFObject>(num(6))};
  if (r.objid < 8 || r.objid > 11) return nullptr;
  return (*objects)[r.objid - 8];
};

TEST(WidthMapTest, ArraysByReferencePastTheCapAreDroppedWhole) {
  struct Case {
    const char* what;
    PDFArray w;
    std::vector<std::pair<std::uint32_t, std::optional<double>>> expected;
  };
  PDFArray seventy;
  for (std::int64_t i = 0; i < 70; ++i) {
    seventy.push_back(num(1000 * i));
    seventy.push_back(ref(8));
  }
  const Case cases[] = {
      // 65 arrays fit; the 66th onwards are dropped with their start codes.
      {"one array named 70 times",
       seventy,
       {{0, 1}, {64999, 1000}, {65000, std::nullopt}, {69999, std::nullopt}}},
      // The start codes before a dropped array never pair with the numbers after it.
      {"numbers on both sides", *arr({num(1), num(2), ref(9), num(3), num(4), num(500)}).if_array(),
       {{1, std::nullopt}, {2, std::nullopt}, {3, 500}, {4, 500}}},
      {"a start code and its array", *arr({num(7), ref(9), num(8), arr({num(900)})}).if_array(),
       {{7, std::nullopt}, {8, 900}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WidthMap m = get_widths(c.w, kObjects);
    for (const auto& [id, width] : c.expected) EXPECT_EQ(m.find(id), width) << id;
  }
}

// An array given by reference read as a shared run gives the ids what it gives read one id at
// a time, also cut by later entries and wrapping at 32 bits; an array with an item that is no
// number is read one id at a time.
TEST(WidthMapTest, RunsReadAsArraysDo) {
  // A run made once is at hand for the next entry naming its array, as in the fonts' cache.
  std::vector<std::shared_ptr<const std::vector<double>>> handed;
  std::map<std::uint32_t, std::shared_ptr<const std::vector<double>>> at_hand;
  const WidthRunSource runs = [&](std::uint32_t objid, const PDFObject* items) {
    if (items == nullptr) {
      auto it = at_hand.find(objid);
      return it != at_hand.end() ? it->second : nullptr;
    }
    auto read = width_numbers(*items->if_array(), kObjects);
    if (!read) return std::shared_ptr<const std::vector<double>>();
    handed.push_back(std::make_shared<const std::vector<double>>(std::move(*read)));
    at_hand[objid] = handed.back();
    return handed.back();
  };
  const std::pair<PDFArray, std::size_t> cases[] = {
      {*arr({num(10), ref(8), num(20), num(30), num(7), num(500), arr({num(3), num(4)})})
            .if_array(),
       1},
      {*arr({num(0xFFFFFF00), ref(8), num(5), ref(8)}).if_array(), 1},
      {*arr({num(40), ref(10), num(41), num(41), num(9)}).if_array(), 0},
  };
  for (const auto& [w, run_count] : cases) {
    handed.clear();
    at_hand.clear();
    const WidthMap by_run = get_widths(w, kObjects, runs);
    const WidthMap by_id = get_widths(w, kObjects);
    for (std::uint32_t id : {0u, 9u, 10u, 19u, 20u, 30u, 31u, 500u, 501u, 502u, 1009u, 1010u,
                             0xFFFFFF00u, 0xFFFFFFFFu, 1u, 100u, 740u, 741u, 1004u, 1005u, 40u,
                             41u, 42u, 43u}) {
      EXPECT_EQ(by_run.find(id), by_id.find(id)) << id;
    }
    EXPECT_EQ(handed.size(), run_count);
  }
}

// A long array written in place costs a run of numbers, not a range for each id, and reads as
// the same array cut into short ones (each read an id at a time) does; one whose items are not
// all numbers is still read an id at a time, its other ids kept.
TEST(WidthMapTest, LongArraysInPlaceAreOneRun) {
  constexpr std::uint32_t kItems = 5000;
  std::vector<PDFObject> items, cut;
  for (std::uint32_t i = 0; i < kItems; ++i) items.push_back(num(400 + i % 7));
  // The same widths as arrays of 50 items, too short to be runs.
  for (std::uint32_t at = 0; at < kItems; at += 50) {
    cut.push_back(num(static_cast<std::uint32_t>(0xFFFFFF00u + at)));
    cut.push_back(PDFObject::make_array(
        PDFArray(items.begin() + at, items.begin() + at + 50)));
  }
  const WidthMap one = get_widths(*arr({num(0xFFFFFF00u), PDFObject::make_array(items)}).if_array());
  const WidthMap short_ones = get_widths(cut);
  EXPECT_LE(one.range_count(), 2u);  // wrapping past the top id: two
  EXPECT_EQ(one.own_run_bytes(), kItems * sizeof(double));
  EXPECT_GE(short_ones.range_count(), kItems / 7);
  EXPECT_EQ(short_ones.own_run_bytes(), 0u);
  EXPECT_EQ(one.id_count(), kItems);
  for (std::uint32_t id : {0xFFFFFEFFu, 0xFFFFFF00u, 0xFFFFFF01u, 0xFFFFFFFFu, 0u, 1u, 100u,
                           kItems - 257u, kItems - 256u, kItems - 255u})
    EXPECT_EQ(one.find(id), short_ones.find(id)) << id;

  items[100] = name("x");
  const WidthMap mixed = get_widths(*arr({num(0), PDFObject::make_array(items)}).if_array());
  EXPECT_EQ(mixed.own_run_bytes(), 0u);
  EXPECT_EQ(mixed.find(100), std::nullopt);
  EXPECT_EQ(mixed.find(99), 400 + 99 % 7);
  EXPECT_EQ(mixed.find(kItems - 1), 400 + (kItems - 1) % 7);
}

// The same value with every array an array of objects, as the parser made them before it kept
// arrays of numbers as numbers.
PDFObject as_objects(const PDFObject& v) {
  const PDFArray* items = v.if_array();
  if (items == nullptr) return v;
  PDFArray out;
  for (const PDFObject& item : *items) out.push_back(as_objects(item));
  return PDFObject::make_array(std::move(out));
}

PDFObject parsed(const std::string& text) {
  auto obj = PDFParser::from_bytes(text).parse_object();
  EXPECT_TRUE(obj);
  return obj ? std::move(*obj) : PDFObject();
}

std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> table_of(const WidthMap& m) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> out;
  m.for_each_range([&](const WidthMap::Range& r) { out.emplace_back(r.first, r.last, r.width); });
  return out;
}

// Arrays that the parser keeps as numbers give every font the widths that the same arrays as
// objects give: in place, as the whole "W" (ranges alone), given by reference and read as a
// shared run, and as a simple font's "Widths" from any first code.
TEST(WidthMapTest, ArraysKeptAsNumbersGiveTheWidthsOfArraysOfObjects) {
  std::string run, triples;
  for (int i = 0; i < 100; ++i) run += std::to_string(300 + i % 7) + (i % 3 ? " " : ".5 ");
  for (int i = 0; i < 40; ++i) {
    triples += std::to_string(1000 + 10 * i) + " " + std::to_string(1005 + 10 * i) + " " +
               std::to_string(200 + i) + (i % 4 ? " " : ".25 ");
  }
  const std::string ws[] = {
      "[0 [" + run + "]]",
      "[4294967290 [" + run + "] 50 [" + run + "] 60 70 -3.5]",
      "[" + triples + "]",
      "[" + triples + "7 8]",
      "[" + triples + "5 [" + run + "] 1010 1012 9]",
      "[20 [300 400 500] 30 [" + run + "/x]]",
      "[1 2 8 0 R 3 [" + run + "]]",
  };
  // Object 8: the run of widths by reference, kept as numbers.
  const auto by_ref = std::make_shared<const PDFObject>(parsed("[" + run + "]"));
  ASSERT_NE(by_ref->if_numbers(), nullptr);
  const auto by_ref_objects = std::make_shared<const PDFObject>(as_objects(*by_ref));
  const auto resolver = [](std::shared_ptr<const PDFObject> obj) {
    return WidthRefResolver([obj](const PDFObjRef& r) { return r.objid == 8 ? obj : nullptr; });
  };
  const WidthRunSource runs = [&](std::uint32_t, const PDFObject* items) {
    return items != nullptr ? width_run(*items) : nullptr;
  };
  for (const std::string& text : ws) {
    SCOPED_TRACE(text.substr(0, 60));
    const PDFObject w = parsed(text);
    const PDFObject objects = as_objects(w);
    const WidthMap kept = get_widths(w, resolver(by_ref), runs);
    const WidthMap as_before = get_widths(*objects.if_array(), resolver(by_ref_objects), runs);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(table_of(kept), table_of(as_before));
    EXPECT_EQ(kept.range_count(), as_before.range_count());
    EXPECT_EQ(kept.own_run_bytes(), as_before.own_run_bytes());
  }
  // A run read from an array kept as numbers shares its numbers.
  EXPECT_EQ(width_run(*by_ref).get(), &by_ref->if_numbers()->values());

  const PDFObject widths = parsed("[" + run + "]");
  const PDFObject widths_objects = as_objects(widths);
  for (std::int64_t first : {std::int64_t{0}, std::int64_t{32}, std::int64_t{200},
                             std::int64_t{255}, std::int64_t{256}, std::int64_t{-5},
                             std::int64_t{4294967290}}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(table_of(get_simple_widths(widths, first)),
              table_of(get_simple_widths(*widths_objects.if_array(), first)));
  }
}

}  // namespace
}  // namespace quarnel
