/*
 * Runs the table search of one page as a chain of steps. from_objects stores the inputs,
 * find_tables calls get_edges afresh on each call, and extract_tables_from_objects drives both and
 * then asks each kept table for its texts. Vertical and horizontal edges are gathered apart, since
 * each direction has its own strategy and explicit lines, and come together just before the merge.
 * The finder holds the arena by pointer, so the arena must outlive it.
 */
#include "table/table_finder.hpp"

#include <utility>

#include "limits.hpp"
#include "table/cells.hpp"
#include "table/cluster.hpp"
#include "table/edge_merge.hpp"
#include "table/edges.hpp"
#include "table/intersections.hpp"
#include "table/words.hpp"

namespace quarnel {
namespace {

// Appends to `out`, without clearing it, the edges of direction `want` that the given lines yield.
// A bare number becomes a line across the page box: 100 with Vertical, on a box from top 0 to
// bottom 800, gives x0 = x1 = 100 and height 800.
void explicit_edges(const std::vector<ExplicitLine>& lines, Orientation want, const BBox& page,
                    std::vector<EdgeObj>& out) {
  // An edge without an orientation never equals `want`, so segments that are neither horizontal
  // nor vertical drop out along with those of the other direction.
  auto keep_oriented = [&](const std::vector<EdgeObj>& es) {
    for (const EdgeObj& e : es) {
      if (e.orientation == want) out.push_back(e);
    }
  };
  for (const ExplicitLine& line : lines) {
    if (const double* c = std::get_if<double>(&line)) {
      EdgeObj e;
      e.object_type = edge_type::kExplicitEdge;
      e.orientation = want;
      if (want == Orientation::Vertical) {
        e.x0 = e.x1 = *c;
        e.top = page.top;
        e.bottom = page.bottom;
        e.width = 0.0;
        e.height = e.bottom - e.top;
      } else {
        e.x0 = page.x0;
        e.x1 = page.x1;
        e.top = e.bottom = *c;
        e.width = e.x1 - e.x0;
        e.height = 0.0;
      }
      out.push_back(e);
    } else if (const EdgeObj* e = std::get_if<EdgeObj>(&line)) {
      if (e->orientation == want) out.push_back(*e);
    } else if (const BBox* b = std::get_if<BBox>(&line)) {
      keep_oriented(rect_to_edges(*b));
    } else if (const auto* pts = std::get_if<std::vector<TablePoint>>(&line)) {
      keep_oriented(curve_to_edges(*pts, edge_type::kCurveEdge));
    }
  }
}

// `min_words` matters only to the text strategy and `prefilter` only to the two line strategies;
// edges made from words are not filtered by length here.
std::vector<EdgeObj> strategy_edges(const std::string& strategy, Orientation o,
                                    const std::vector<EdgeObj>& page_edges,
                                    const std::vector<WordObj>& words, std::size_t min_words,
                                    double prefilter) {
  if (strategy == table_strategy::kLines) {
    return filter_edges(page_edges, o, std::nullopt, prefilter);
  }
  if (strategy == table_strategy::kLinesStrict) {
    return filter_edges(page_edges, o, edge_type::kLine, prefilter);
  }
  if (strategy == table_strategy::kText) {
    return o == Orientation::Vertical ? words_to_edges_v(words, min_words)
                                      : words_to_edges_h(words, min_words);
  }
  // An unknown strategy text yields no edges, which leaves this direction to its explicit lines
  // alone.
  return {};
}

}  // namespace

TableFinder TableFinder::from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                                      const PageGeometry& geom, TableSettings settings,
                                      const ArenaLookup& arena) {
  TableFinder f;
  f.page_bbox = geom.page_bbox;
  f.chars = std::move(chars);
  f.edges = std::move(edges);
  f.settings = std::move(settings);
  f.arena = &arena;
  return f;
}

std::vector<EdgeObj> TableFinder::get_edges() const {
  const TableSettings& s = settings;
  std::vector<WordObj> words;
  // Words are built only if a strategy reads them; otherwise the list stays empty and the arena is
  // not used here.
  if (uses_text_strategy(s)) words = extract_words(chars, s.text_settings, *arena);

  std::vector<EdgeObj> all = strategy_edges(s.vertical_strategy, Orientation::Vertical, edges,
                                            words, s.min_words_vertical,
                                            s.edge_min_length_prefilter);
  explicit_edges(s.explicit_vertical_lines, Orientation::Vertical, page_bbox, all);
  std::vector<EdgeObj> h = strategy_edges(s.horizontal_strategy, Orientation::Horizontal, edges,
                                          words, s.min_words_horizontal,
                                          s.edge_min_length_prefilter);
  explicit_edges(s.explicit_horizontal_lines, Orientation::Horizontal, page_bbox, h);
  all.insert(all.end(), h.begin(), h.end());

  // Merging comes before the final length filter so that short pieces can join first: with the
  // defaults, two pieces 2 long pass the prefilter of 1 and, once joined into one of 4, also pass
  // the minimum of 3.
  std::vector<EdgeObj> merged = merge_edges(std::move(all), s.snap_x_tolerance,
                                            s.snap_y_tolerance, s.join_x_tolerance,
                                            s.join_y_tolerance);
  return filter_edges(std::move(merged), std::nullopt, std::nullopt, s.edge_min_length);
}

std::vector<Table> TableFinder::find_tables() const {
  const std::vector<EdgeObj> merged = get_edges();
  const auto [store, intersections] = edges_to_intersections(
      merged, settings.intersection_x_tolerance, settings.intersection_y_tolerance);
  std::vector<BBox> cells = intersections_to_cells(store, intersections);
  std::vector<Table> tables;
  for (auto& group : cells_to_tables(std::move(cells))) tables.push_back(Table{std::move(group)});
  return tables;
}

std::vector<TableTexts> extract_tables_from_objects(std::vector<CharObj> chars,
                                                    std::vector<EdgeObj> edges,
                                                    const PageGeometry& geom,
                                                    const TableSettings& settings,
                                                    const ArenaLookup& arena) {
  const TableFinder finder = TableFinder::from_objects(std::move(chars), std::move(edges), geom,
                                                       settings.clone(), arena);
  std::vector<TableTexts> out;
  // One budget for the whole page, handed to each table in turn, so long layout texts in an early
  // table leave less for the later ones.
  std::size_t layout_bytes_left = limits::kMaxLayoutTextBytesPerPage;
  for (const Table& table : finder.find_tables()) {
    // Skipped before extraction, so a table outside the page box uses up none of the budget.
    if (geom.force_crop && !bbox_overlap_strict(table.bbox(), finder.page_bbox)) continue;
    out.push_back(
        table.extract(finder.chars, finder.settings.text_settings, arena, &layout_bytes_left));
  }
  return out;
}

}  // namespace quarnel
