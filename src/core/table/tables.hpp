// Tables from cells: cells sharing a corner (exactly equal coordinates) belong to one table,
// and membership spreads through chains of such cells. A table lays its cells out in rows
// whose entries line up on the table's distinct cell left edges.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arena/page_arena.hpp"
#include "table/table_settings.hpp"
#include "table/table_types.hpp"

namespace quarnel {

// One row: entry k is the row's cell starting at the table's k-th distinct x0, or absent.
struct CellGroup {
  std::vector<std::optional<BBox>> cells;
};

// One row of a table as text: one entry per column, absent where the row has no cell.
using TableRowTexts = std::vector<std::optional<std::string>>;
// A table as rows of optional cell texts, the form in which tables leave table extraction.
using TableTexts = std::vector<TableRowTexts>;

// The centre test of one character against four cells at once.
std::array<bool, 4> char_in_bboxes_simd4(double h_mid, double v_mid, const double* x0s,
                                         const double* x1s, const double* tops,
                                         const double* bottoms);
bool char_in_bbox_mid(double h_mid, double v_mid, const BBox& bbox);

struct Table {
  std::vector<BBox> cells;  // in the order the grouping reached them

  // The rows, top to bottom; all of one length.
  std::vector<CellGroup> rows() const;
  // The smallest box holding every cell (NaN ignored); no cells give (+inf, +inf, -inf, -inf).
  BBox bbox() const;
  // The rows of cell texts: a character belongs to every cell holding its centre (half-open:
  // x0 <= centre < x1, top <= centre < bottom). A missing cell is absent, a cell without
  // characters is the empty string. `layout_bytes_left`, when given, is what layout-mode cell
  // text may still write on the page: each cell's text is taken from it, and once it is spent
  // later cells are empty (the text found so far is kept).
  std::vector<TableRowTexts> extract(std::span<const CharObj> chars, const TextSettings& settings,
                                     const ArenaLookup& arena,
                                     std::size_t* layout_bytes_left = nullptr) const;
};

// Groups of two or more cells connected through shared corners, ordered by their smallest
// (top, x0). Single cells are dropped.
std::vector<std::vector<BBox>> cells_to_tables(std::vector<BBox> cells);

}  // namespace quarnel
