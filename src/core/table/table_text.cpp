// Cell text of a found table: characters are assigned to cells by their centres in one sweep
// down the page, then each cell's characters become its text.
#include <algorithm>
#include <cstddef>
#include <optional>

#include "table/cell_text.hpp"
#include "table/layout_text.hpp"
#include "table/tables.hpp"

namespace quarnel {
namespace {

// The values double as the sort order at equal y, so Add must stay the smaller.
enum class CellEventKind : std::uint8_t { Add = 0, Remove = 1 };

// One end of a cell's vertical span: Add at its top, Remove at its bottom.
struct CellEvent {
  double y;
  CellEventKind kind;
  std::size_t cell_id;
};

// Cells whose rows span the sweep position, as parallel arrays so four are tested at once.
struct ActiveCells {
  // One index describes the same cell in all five arrays, so add and remove must change them
  // together.
  std::vector<double> x0, x1, top, bottom;
  std::vector<std::size_t> id;
  // The cell's index in those arrays, empty while the cell is not active.
  std::vector<std::optional<std::size_t>> position;  // by cell id

  void add(std::size_t cell, const BBox& b) {
    position[cell] = id.size();
    x0.push_back(b.x0);
    x1.push_back(b.x1);
    top.push_back(b.top);
    bottom.push_back(b.bottom);
    id.push_back(cell);
  }
  // Fills the gap with the last entry, so removal takes constant time but does not keep the order
  // of the arrays. A cell that is not active is ignored.
  void remove(std::size_t cell) {
    if (!position[cell]) return;
    const std::size_t at = *position[cell];
    const std::size_t last = id.size() - 1;
    x0[at] = x0[last];
    x1[at] = x1[last];
    top[at] = top[last];
    bottom[at] = bottom[last];
    id[at] = id[last];
    // Must come before the reset: when the cell is itself the last entry, this line writes its own
    // position again, and the reset then clears it.
    position[id[at]] = at;
    position[cell].reset();
    x0.pop_back();
    x1.pop_back();
    top.pop_back();
    bottom.pop_back();
    id.pop_back();
  }
};

}  // namespace

// Each pointer must have four readable doubles. Each lane gets the same answer as
// char_in_bbox_mid, so a cell's place in the arrays does not change the result.
std::array<bool, 4> char_in_bboxes_simd4(double h_mid, double v_mid, const double* x0s,
                                         const double* x1s, const double* tops,
                                         const double* bottoms) {
  std::array<bool, 4> r{};
  for (int k = 0; k < 4; ++k) {
    // & instead of && evaluates all four tests without short-circuit branches, so the lanes do
    // equal work.
    r[k] = (x0s[k] <= h_mid) & (h_mid < x1s[k]) & (tops[k] <= v_mid) & (v_mid < bottoms[k]);
  }
  return r;
}

// Left and top edges belong to the box, right and bottom do not: with cells spanning 10 to 20 and
// 20 to 30, a centre at 20 falls only in the second.
bool char_in_bbox_mid(double h_mid, double v_mid, const BBox& b) {
  return b.x0 <= h_mid && h_mid < b.x1 && b.top <= v_mid && v_mid < b.bottom;
}

// Numbers the present cells, sweeps the character centres down the page to collect character ids
// per cell, then writes the texts back in row shape through `row_map`. A centre inside overlapping
// cells is given to each of them.
std::vector<TableRowTexts> Table::extract(std::span<const CharObj> chars,
                                          const TextSettings& settings,
                                          const ArenaLookup& arena,
                                          std::size_t* layout_bytes_left) const {
  const std::vector<CellGroup> table_rows = rows();
  std::vector<BBox> boxes;
  std::vector<std::vector<std::optional<std::size_t>>> row_map;
  row_map.reserve(table_rows.size());
  for (const CellGroup& row : table_rows) {
    auto& ids = row_map.emplace_back();
    ids.reserve(row.cells.size());
    for (const auto& cell : row.cells) {
      if (cell) {
        ids.emplace_back(boxes.size());
        boxes.push_back(*cell);
      } else {
        // An empty id keeps the gap's place in the row.
        ids.emplace_back();
      }
    }
  }

  std::vector<CellEvent> events;
  events.reserve(boxes.size() * 2);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    events.push_back({boxes[i].top, CellEventKind::Add, i});
    events.push_back({boxes[i].bottom, CellEventKind::Remove, i});
  }
  std::stable_sort(events.begin(), events.end(), [](const CellEvent& a, const CellEvent& b) {
    if (a.y < b.y) return true;
    if (b.y < a.y) return false;  // a NaN y compares as equal
    // Add first at equal y lets a cell of zero height enter and leave again; in the other order
    // its Remove would find nothing and the cell would stay active to the end.
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.cell_id < b.cell_id;
  });

  struct Centre {
    std::size_t i;
    double v_mid, h_mid;
  };
  std::vector<Centre> centres;
  centres.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    centres.push_back({i, (chars[i].top + chars[i].bottom) * 0.5,
                       (chars[i].x0 + chars[i].x1) * 0.5});
  }
  // The centres must ascend because the sweep below only moves forward through the events.
  std::stable_sort(centres.begin(), centres.end(), [](const Centre& a, const Centre& b) {
    if (a.v_mid < b.v_mid) return true;
    if (b.v_mid < a.v_mid) return false;
    return a.i < b.i;
  });

  std::vector<std::vector<CharId>> cell_chars(boxes.size());
  ActiveCells active;
  active.position.resize(boxes.size());
  std::size_t next_event = 0;
  for (const Centre& c : centres) {
    // The <= agrees with the half-open test: a cell from 10 to 20 is active for a centre at 10 and
    // gone for one at 20.
    while (next_event < events.size() && events[next_event].y <= c.v_mid) {
      const CellEvent& e = events[next_event++];
      if (e.kind == CellEventKind::Add) {
        active.add(e.cell_id, boxes[e.cell_id]);
      } else {
        active.remove(e.cell_id);
      }
    }
    const std::size_t n = active.id.size();
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const auto hit = char_in_bboxes_simd4(c.h_mid, c.v_mid, &active.x0[k], &active.x1[k],
                                            &active.top[k], &active.bottom[k]);
      for (std::size_t j = 0; j < 4; ++j) {
        if (hit[j]) cell_chars[active.id[k + j]].push_back(c.i);
      }
    }
    // Handles the up to three cells left over, where reading four lanes would run past the end of
    // the arrays.
    for (; k < n; ++k) {
      const BBox b{active.x0[k], active.top[k], active.x1[k], active.bottom[k]};
      if (char_in_bbox_mid(c.h_mid, c.v_mid, b)) cell_chars[active.id[k]].push_back(c.i);
    }
  }
  // The sweep adds ids by height on the page; sorting brings back the order of `chars`.
  for (auto& ids : cell_chars) std::sort(ids.begin(), ids.end());

  std::vector<TableRowTexts> out;
  out.reserve(row_map.size());
  for (const auto& ids : row_map) {
    TableRowTexts& row = out.emplace_back();
    row.reserve(ids.size());
    for (const auto& id : ids) {
      if (!id) {
        // A gap stays an absent value, distinct from the empty string of a cell without
        // characters.
        row.emplace_back();
      } else if (cell_chars[*id].empty()) {
        row.emplace_back(std::string());
      } else if (settings.layout) {
        // Checked before the text is built, so the cell that crosses the limit is still kept whole
        // and only later cells with characters are cut to empty. A null pointer means no limit.
        if (layout_bytes_left != nullptr && *layout_bytes_left == 0) {
          row.emplace_back(std::string());
          continue;
        }
        row.emplace_back(extract_text_from_char_ids_layout(chars, cell_chars[*id], settings,
                                                           boxes[*id], arena));
        if (layout_bytes_left != nullptr) {
          // The amount taken is capped at what is left, so the unsigned budget stops at 0 instead
          // of wrapping: with 10 left and 25 used, 10 is taken.
          const std::size_t used = row.back() ? row.back()->size() : 0;
          *layout_bytes_left -= std::min(used, *layout_bytes_left);
        }
      } else {
        row.emplace_back(extract_text_from_char_ids(chars, cell_chars[*id], settings, arena));
      }
    }
  }
  return out;
}

}  // namespace quarnel
