// The tables of one page from its characters and edges: candidate edges from the strategies and
// the caller's explicit lines, snapped, joined and filtered by length, intersected, turned into
// cells and grouped into tables; then each table filled with its cell texts.
#pragma once

#include <span>
#include <vector>

#include "arena/page_arena.hpp"
#include "table/table_settings.hpp"
#include "table/table_types.hpp"
#include "table/tables.hpp"

namespace quarnel {

class TableFinder {
 public:
  static TableFinder from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                                  const PageGeometry& geom, TableSettings settings,
                                  const ArenaLookup& arena);

  // The merged edges of at least edge_min_length.
  std::vector<EdgeObj> get_edges() const;
  std::vector<Table> find_tables() const;

  BBox page_bbox;
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
  TableSettings settings;
  const ArenaLookup* arena = nullptr;
};

// Never fails: an empty list when nothing is found. The result owns its texts.
std::vector<TableTexts> extract_tables_from_objects(std::vector<CharObj> chars,
                                                    std::vector<EdgeObj> edges,
                                                    const PageGeometry& geom,
                                                    const TableSettings& settings,
                                                    const ArenaLookup& arena);

}  // namespace quarnel
