#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "layout/arena.hpp"
#include "layout_fixtures.hpp"

namespace quarnel {
namespace {

// Arena with one line per box (no elements: the grouping reads boxes and directions only).
LayoutArena arena_of(const std::vector<std::pair<Rect, bool>>& lines) {
  LayoutArena a;
  for (const auto& [r, vertical] : lines) {
    ArenaTextLine l = ArenaTextLine::create(vertical, 0.1);
    l.component = LTComponent(r);
    a.push_line(std::move(l));
  }
  return a;
}

std::vector<std::vector<LineId>> group(const std::vector<std::pair<Rect, bool>>& lines,
                                       double line_margin = 0.5) {
  LayoutArena a = arena_of(lines);
  LAParams p;
  p.line_margin = line_margin;
  std::vector<LineId> ids(lines.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::vector<std::vector<LineId>> out;
  for (BoxId b : group_textlines_arena(p, a, ids)) out.push_back(a.boxes[b].lines);
  return out;
}

using Boxes = std::vector<std::vector<LineId>>;

TEST(BoxGroupingTest, MarginAndAlignmentCases) {
  const bool H = false, V = true;
  // Search boxes reach 5 beyond each line: 88-98 and 100-110 overlap, 80-90 does not.
  // The last line to look around puts itself first: the box lists 1, then 0.
  EXPECT_EQ(group({{{50, 100, 150, 110}, H}, {{50, 88, 120, 98}, H}}), (Boxes{{1, 0}}));
  EXPECT_EQ(group({{{50, 100, 150, 110}, H}, {{50, 80, 120, 90}, H}}), (Boxes{{0}, {1}}));
  // Heights 10 and 30: 20 exceeds both tolerances (5 and 15).
  EXPECT_EQ(group({{{0, 100, 50, 110}, H}, {{0, 70, 50, 100}, H}}), (Boxes{{0}, {1}}));
  // Heights 10 and 16, touching: the taller line's tolerance 8 covers 6.
  EXPECT_EQ(group({{{0, 100, 50, 110}, H}, {{0, 84, 50, 100}, H}}), (Boxes{{1, 0}}));
  // A horizontal and a vertical line never share a box.
  EXPECT_EQ(group({{{0, 0, 10, 100}, V}, {{0, 0, 10, 10}, H}}), (Boxes{{0}, {1}}));
  // Negative margin: nothing is aligned, every line is its own box.
  EXPECT_EQ(group({{{50, 100, 150, 110}, H}, {{50, 95, 150, 105}, H}}, -0.5), (Boxes{{0}, {1}}));
  // Right-aligned and centred lines join too.
  EXPECT_EQ(group({{{0, 100, 100, 110}, H}, {{60, 90, 102, 100}, H}}), (Boxes{{1, 0}}));
  EXPECT_EQ(group({{{0, 100, 100, 110}, H}, {{30, 90, 70, 100}, H}}), (Boxes{{1, 0}}));
}

TEST(BoxGroupingTest, BoxesComeOutByFirstMemberAndKeepDiscoveryOrder) {
  const bool H = false;
  // 1 is a separate column. 0 finds 2 and 3; 2 then absorbs 0's box ([2, 0, 3]); 3 finds 0 and
  // absorbs 2's box ([3, 0, 2]). The box still comes out first, where its smallest member is.
  const Boxes got = group({{{0, 100, 50, 110}, H},
                           {{300, 100, 350, 110}, H},
                           {{0, 88, 50, 98}, H},
                           {{0, 112, 50, 122}, H}});
  EXPECT_EQ(got, (Boxes{{3, 0, 2}, {1}}));
}

// The grouping as first stated: every line scanned against every line, member lists copied.
Boxes reference(const std::vector<std::pair<Rect, bool>>& lines, double m) {
  const std::size_t n = lines.size();
  auto d_of = [&](std::size_t i) {
    const Rect& r = lines[i].first;
    return m * (lines[i].second ? r.width() : r.height());
  };
  auto aligned = [&](std::size_t z, std::size_t c) {
    if (lines[z].second != lines[c].second) return false;
    const Rect &a = lines[z].first, &b = lines[c].first;
    const double d = d_of(z);
    if (!lines[z].second)
      return std::fabs(b.height() - a.height()) <= d &&
             (std::fabs(b.x0 - a.x0) <= d || std::fabs(b.x1 - a.x1) <= d ||
              std::fabs((b.x0 + b.x1) * 0.5 - (a.x0 + a.x1) * 0.5) <= d);
    return std::fabs(b.width() - a.width()) <= d &&
           (std::fabs(b.y0 - a.y0) <= d || std::fabs(b.y1 - a.y1) <= d ||
            std::fabs((b.y0 + b.y1) * 0.5 - (a.y0 + a.y1) * 0.5) <= d);
  };
  auto dedupe = [](std::vector<std::size_t> v) {
    std::vector<std::size_t> out;
    for (std::size_t x : v)
      if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
  };
  std::vector<long> slot_of(n, -1);
  std::vector<std::vector<std::size_t>> slots(n);
  std::vector<bool> taken(n, false);
  for (std::size_t z = 0; z < n; ++z) {
    const Rect& r = lines[z].first;
    const double d = d_of(z);
    const Rect s = lines[z].second ? Rect{r.x0 - d, r.y0, r.x1 + d, r.y1}
                                   : Rect{r.x0, r.y0 - d, r.x1, r.y1 + d};
    std::vector<std::size_t> members{z};
    for (std::size_t c = 0; c < n; ++c) {
      const Rect& b = lines[c].first;
      if (!(b.x0 < s.x1 && b.y0 < s.y1 && b.x1 > s.x0 && b.y1 > s.y0)) continue;
      if (!aligned(z, c)) continue;
      members.push_back(c);
      if (slot_of[c] >= 0 && !taken[slot_of[c]]) {
        taken[slot_of[c]] = true;
        members.insert(members.end(), slots[slot_of[c]].begin(), slots[slot_of[c]].end());
      }
    }
    members = dedupe(members);
    for (std::size_t x : members) slot_of[x] = static_cast<long>(z);
    slots[z] = members;
  }
  Boxes out;
  std::vector<bool> seen(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const long s = slot_of[p];
    if (seen[s] || taken[s]) continue;
    seen[s] = true;
    out.push_back(dedupe(slots[s]));
  }
  return out;
}

TEST(BoxGroupingTest, IndexedSearchMatchesFullScanOnRandomPages) {
  std::mt19937_64 rng(7);
  const double margins[] = {0.5, 0.5, 1.0, 0.0, -0.2, 3.0, INFINITY};
  const double odd[] = {INFINITY, -INFINITY, NAN, 1e300, -0.0};
  for (int round = 0; round < 800; ++round) {
    const std::size_t n = 1 + rng() % 120;
    const double m = margins[rng() % std::size(margins)];
    std::vector<std::pair<Rect, bool>> lines;
    for (std::size_t i = 0; i < n; ++i) {
      const bool vertical = rng() % 6 == 0;
      const double x0 = static_cast<double>(rng() % 6) * 25 + static_cast<double>(rng() % 3);
      const double w = 20 + static_cast<double>(rng() % 5) * 10;
      const double y0 = static_cast<double>(rng() % 60) * 6;
      const double h = 8 + static_cast<double>(rng() % 4) * 2;
      Rect r = vertical ? Rect{y0, x0, y0 + h, x0 + w} : Rect{x0, y0, x0 + w, y0 + h};
      // Every fourth page is thick with non-finite values: lines of infinite extent are what
      // puts one line into two boxes.
      if (rng() % (round % 4 == 0 ? 4 : 40) == 0) {
        double* coords[] = {&r.x0, &r.y0, &r.x1, &r.y1};
        *coords[rng() % 4] = odd[rng() % std::size(odd)];
      }
      lines.push_back({r, vertical});
    }
    const Boxes want = reference(lines, m);
    const Boxes got = group(lines, m);
    ASSERT_EQ(got, want) << "round " << round << " n " << n << " margin " << m;
  }
}

}  // namespace
}  // namespace quarnel
