// Tables from cells: cells sharing a corner (exactly equal coordinates) belong to one table,
// and membership spreads through chains of such cells. A table lays its cells out in rows
// whose entries line up on the table's distinct cell left edges.
#pragma once

#include <optional>
#include <vector>

#include "table/table_types.hpp"

namespace quarnel {

// One row: entry k is the row's cell starting at the table's k-th distinct x0, or absent.
struct CellGroup {
  std::vector<std::optional<BBox>> cells;
};

struct Table {
  std::vector<BBox> cells;  // in the order the grouping reached them

  // The rows, top to bottom; all of one length.
  std::vector<CellGroup> rows() const;
  // The smallest box holding every cell (NaN ignored); no cells give (+inf, +inf, -inf, -inf).
  BBox bbox() const;
};

// Groups of two or more cells connected through shared corners, ordered by their smallest
// (top, x0). Single cells are dropped.
std::vector<std::vector<BBox>> cells_to_tables(std::vector<BBox> cells);

}  // namespace quarnel
