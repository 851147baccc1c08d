/*
 * Groups cells into tables by walking from cell to cell through shared corners, and splits one
 * table's cells into rows that all have the same columns. cells_to_tables sorts the corners so
 * that equal ones lie side by side, then uses those runs as the neighbour lists of the walk. rows
 * works on a sorted copy, so the table itself stays unchanged. Both order by top and then x0
 * through pair_less.
 */
#include "table/tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <unordered_map>

#include "table/cluster.hpp"
#include "table/float_order.hpp"

namespace quarnel {
namespace {

// About 2.2e-16, the gap between 1.0 and the next double. Between tops of 1 or more, a difference
// below it means the two are equal; only nearer to 0 can unequal tops still share a row.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

std::array<TablePoint, 4> bbox_corners(const BBox& c) {
  return {TablePoint{c.x0, c.top}, TablePoint{c.x0, c.bottom}, TablePoint{c.x1, c.top},
          TablePoint{c.x1, c.bottom}};
}

// Orders by the first number and looks at the second only when neither first is less than the
// other.
bool pair_less(double a1, double a2, double b1, double b2) {
  if (less_nan_last(a1, b1)) return true;
  if (less_nan_last(b1, a1)) return false;
  return less_nan_last(a2, b2);
}

}  // namespace

std::vector<std::vector<BBox>> cells_to_tables(std::vector<BBox> cells) {
  std::vector<std::vector<BBox>> groups;
  if (cells.empty()) return groups;

  // The corner lists, stored back to back: all (corner, cell) entries sorted by corner with the
  // cells of one corner ascending. Sorting replaces a hash map and gives the same lists.
  struct CornerEntry {
    TablePoint corner;
    std::size_t cell;
    std::size_t k;  // which corner of the cell
  };
  std::vector<CornerEntry> entries;
  entries.reserve(cells.size() * 4);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto corners = bbox_corners(cells[i]);
    for (std::size_t k = 0; k < 4; ++k) entries.push_back({corners[k], i, k});
  }
  // The sort must be stable: entries were pushed in cell order, and that is what keeps the cells
  // of one corner ascending.
  std::stable_sort(entries.begin(), entries.end(), [](const CornerEntry& a, const CornerEntry& b) {
    return pair_less(a.corner.x, a.corner.y, b.corner.x, b.corner.y);
  });
  std::vector<std::size_t> start;                        // first entry of each distinct corner
  std::vector<std::size_t> corner_of(cells.size() * 4);  // corner number of (cell, k)
  for (std::size_t e = 0; e < entries.size(); ++e) {
    // Cells (0, 0, 10, 5) and (10, 0, 20, 5) give 8 entries but 6 distinct corners, as both have
    // (10, 0) and (10, 5).
    if (e == 0 || !ordered_eq(entries[e].corner.x, entries[e - 1].corner.x) ||
        !ordered_eq(entries[e].corner.y, entries[e - 1].corner.y)) {
      start.push_back(e);
    }
    corner_of[entries[e].cell * 4 + entries[e].k] = start.size() - 1;
  }
  // An end mark, so that start[c + 1] also exists for the last corner.
  start.push_back(entries.size());

  // Breadth-first over shared corners.
  std::vector<bool> visited(cells.size(), false);
  std::deque<std::size_t> queue;
  for (std::size_t s = 0; s < cells.size(); ++s) {
    if (visited[s]) continue;
    visited[s] = true;
    // The queue is empty here, so each group grows from one unvisited cell.
    queue.assign(1, s);
    std::vector<BBox> group;
    while (!queue.empty()) {
      const std::size_t i = queue.front();
      queue.pop_front();
      group.push_back(cells[i]);
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t c = corner_of[i * 4 + k];
        for (std::size_t e = start[c]; e < start[c + 1]; ++e) {
          const std::size_t j = entries[e].cell;
          if (!visited[j]) {
            // Marked when queued, not when taken out; otherwise a cell sharing two corners with
            // its neighbour would be queued and grouped twice.
            visited[j] = true;
            queue.push_back(j);
          }
        }
      }
    }
    groups.push_back(std::move(group));
  }

  // Order by each group's smallest (top, x0).
  auto key = [](const std::vector<BBox>& g) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < g.size(); ++i) {
      if (pair_less(g[i].top, g[i].x0, g[best].top, g[best].x0)) best = i;
    }
    return std::pair{g[best].top, g[best].x0};
  };
  // Sorting keys with group numbers, not the groups, computes each key once and leaves the cell
  // lists in place until the end.
  std::vector<std::pair<std::pair<double, double>, std::size_t>> order;
  order.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) order.push_back({key(groups[g]), g});
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return pair_less(a.first.first, a.first.second, b.first.first, b.first.second);
  });
  std::vector<std::vector<BBox>> tables;
  for (const auto& [k, g] : order) {
    // A cell that shares no corner with another is not reported as a table.
    if (groups[g].size() >= 2) tables.push_back(std::move(groups[g]));
  }
  return tables;
}

BBox Table::bbox() const {
  return bbox_around(cells);
}

std::vector<CellGroup> Table::rows() const {
  std::vector<CellGroup> rows;
  if (cells.empty()) return rows;
  std::vector<BBox> sorted = cells;
  std::stable_sort(sorted.begin(), sorted.end(), [](const BBox& a, const BBox& b) {
    return pair_less(a.top, a.x0, b.top, b.x0);
  });
  std::vector<double> xs;
  xs.reserve(sorted.size());
  for (const BBox& c : sorted) xs.push_back(c.x0);
  std::stable_sort(xs.begin(), xs.end(), less_nan_last);
  // xs[kept - 1] is the last value kept, so 10, 10, 50 shrinks to 10, 50. Starting at 1 relies on
  // the early return for a table without cells.
  std::size_t kept = 1;
  for (std::size_t i = 1; i < xs.size(); ++i) {
    if (xs[i] - xs[kept - 1] != 0.0) xs[kept++] = xs[i];
  }
  xs.resize(kept);

  // Holds pointers into `sorted`, which must not be resized or reordered while the map is in use.
  std::unordered_map<KeyF64, const BBox*, KeyF64Hash> by_x0;
  // Gives each row one entry per column of the whole table: with columns 10, 50 and 90, cells at
  // 10 and 90 make cell, nothing, cell. The boxes are copied, so the rows do not depend on
  // `sorted`.
  auto close_row = [&]() {
    CellGroup row;
    row.cells.reserve(xs.size());
    for (const double x : xs) {
      const auto it = by_x0.find(key_f64(x));
      row.cells.push_back(it == by_x0.end() ? std::nullopt : std::optional<BBox>(*it->second));
    }
    rows.push_back(std::move(row));
    by_x0.clear();
  };
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Rows break where a top differs from the one just before it (not from the row's first).
    if (i > 0 && !(std::fabs(sorted[i].top - sorted[i - 1].top) < kEpsilon)) close_row();
    by_x0[key_f64(sorted[i].x0)] = &sorted[i];  // a later cell with the same x0 wins
  }
  // No further top follows to close the last row.
  close_row();
  return rows;
}

}  // namespace quarnel
