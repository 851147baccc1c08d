// Times the intersection sweep and the cell search of table extraction.
//
// Two page shapes: many small ruled tables (each 3 x 3 cells, so 8 rulings) laid out in a grid
// of tables down a long page, with the number of rulings growing from 200 to 5,000; and one
// large full grid. Each time is reported next to the model (V+H) log2(V+H) + I, where V and H
// count the vertical and horizontal rulings and I the intersections, as nanoseconds per model
// unit: a flat column means the work follows the model. A third shape (a comb of rows whose
// corners never close) shows the per-page bound on the cell search's corner tests.
//
// Run: build/py/table_bench   (pin to one core with `taskset -c 0` for stable figures)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "table/cells.hpp"
#include "table/intersections.hpp"
#include "table/tables.hpp"

namespace {

using quarnel::EdgeObj;
using quarnel::Orientation;

EdgeObj hedge(double x0, double x1, double y) {
  return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::Horizontal, "line"};
}
EdgeObj vedge(double x, double top, double bottom) {
  return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::Vertical, "line"};
}

// `tables` small tables of 3 x 3 cells (cells 20 x 12), eight to a row of tables.
std::vector<EdgeObj> many_small_tables(std::size_t tables) {
  std::vector<EdgeObj> edges;
  for (std::size_t t = 0; t < tables; ++t) {
    const double left = 20.0 + static_cast<double>(t % 8) * 72.0;
    const double top = 20.0 + static_cast<double>(t / 8) * 50.0;
    for (int c = 0; c <= 3; ++c) edges.push_back(vedge(left + c * 20.0, top, top + 36.0));
    for (int r = 0; r <= 3; ++r) edges.push_back(hedge(left, left + 60.0, top + r * 12.0));
  }
  return edges;
}

// One grid of n vertical and n horizontal rulings, each crossing all of the other direction.
std::vector<EdgeObj> large_grid(std::size_t n) {
  std::vector<EdgeObj> edges;
  const double extent = static_cast<double>(n - 1) * 10.0;
  for (std::size_t i = 0; i < n; ++i) {
    edges.push_back(vedge(static_cast<double>(i) * 10.0, 0.0, extent));
    edges.push_back(hedge(0.0, extent, static_cast<double>(i) * 10.0));
  }
  return edges;
}

// Rows whose right corners sit on separate short strokes: no corner closes, so the
// nearest-first cell search tries every lower row from every point of the left line. Shows the
// per-page bound on corner tests.
std::vector<EdgeObj> comb(std::size_t rows) {
  std::vector<EdgeObj> edges = {vedge(0.0, 0.0, 5.0 * static_cast<double>(rows))};
  for (std::size_t i = 0; i < rows; ++i) {
    const double y = 5.0 * static_cast<double>(i);
    edges.push_back(hedge(0.0, 2.0, y));
    edges.push_back(vedge(2.0, y - 0.5, y + 0.5));
  }
  return edges;
}

template <class F>
double best_seconds(int repeats, F&& f) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void run(const char* shape, const std::vector<EdgeObj>& edges) {
  std::size_t intersections = 0, cells = 0, tables = 0;
  const int repeats = edges.size() > 2000 ? 3 : 10;
  const double sweep = best_seconds(repeats, [&] {
    intersections = quarnel::edges_to_intersections(edges, 3.0, 3.0).second.size();
  });
  const auto [store, map] = quarnel::edges_to_intersections(edges, 3.0, 3.0);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < map.size(); ++i) pairs += map.at(i).v.size();
  const double cell_time =
      best_seconds(repeats, [&] { cells = quarnel::intersections_to_cells(store, map).size(); });
  tables = quarnel::cells_to_tables(quarnel::intersections_to_cells(store, map)).size();
  const double n = static_cast<double>(edges.size());
  const double model = n * std::log2(n) + static_cast<double>(pairs);
  std::printf("%-12s %6zu %9zu %9zu %7zu %10.3f %8.2f %10.3f %8.2f\n", shape, edges.size(),
              intersections, cells, tables, sweep * 1e3, sweep * 1e9 / model, cell_time * 1e3,
              cell_time * 1e9 / model);
}

}  // namespace

int main() {
  std::printf("%-12s %6s %9s %9s %7s %10s %8s %10s %8s\n", "shape", "V+H", "points", "cells",
              "tables", "sweep ms", "ns/unit", "cells ms", "ns/unit");
  for (std::size_t rulings : {200, 500, 1000, 2000, 5000}) {
    run("small-tables", many_small_tables(rulings / 8));
  }
  for (std::size_t rulings : {200, 500, 1000, 2000, 5000}) {
    run("large-grid", large_grid(rulings / 2));
  }
  for (std::size_t rulings : {2000, 20000, 200000}) run("comb", comb(rulings / 2));
  return 0;
}
