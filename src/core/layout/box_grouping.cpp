// Text lines into text boxes. Each line looks for aligned neighbours within line_margin of it
// across the reading direction; a line joins the box of every aligned neighbour, so boxes are
// the connected groups of the alignment relation, members kept in the order of discovery.
//
// Neighbours are found through a packed R-tree over the line boxes instead of a scan over all
// lines; the candidates are the same and are taken in ascending position, so the result is
// that of the full scan. Member lists are shared instead of copied (see Membership), which
// keeps long columns of aligned lines linear.
#include <algorithm>
#include <cmath>

#include "layout/arena.hpp"
#include "utils/packed_rtree.hpp"

namespace quarnel {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct LineGeom {
  Rect box;
  Rect search;
  double d = 0.0;
  bool vertical = false;
  bool has_nan = false;
};

bool aligned(const LineGeom& z, const LineGeom& c) {
  if (z.vertical != c.vertical) return false;
  const Rect& a = z.box;
  const Rect& b = c.box;
  const double d = z.d;
  if (!z.vertical) {
    return std::fabs(b.height() - a.height()) <= d &&
           (std::fabs(b.x0 - a.x0) <= d || std::fabs(b.x1 - a.x1) <= d ||
            std::fabs((b.x0 + b.x1) * 0.5 - (a.x0 + a.x1) * 0.5) <= d);
  }
  return std::fabs(b.width() - a.width()) <= d &&
         (std::fabs(b.y0 - a.y0) <= d || std::fabs(b.y1 - a.y1) <= d ||
          std::fabs((b.y0 + b.y1) * 0.5 - (a.y0 + a.y1) * 0.5) <= d);
}

bool strictly_overlaps(const Rect& cand, const Rect& s) {
  return cand.x0 < s.x1 && cand.y0 < s.y1 && cand.x1 > s.x0 && cand.y1 > s.y0;
}

// Aligned neighbours of each line, in ascending position.
class NeighbourSearch {
 public:
  explicit NeighbourSearch(const std::vector<LineGeom>& g) : g_(g) {
    std::vector<Rect> boxes;
    for (std::size_t i = 0; i < g.size(); ++i) {
      // A box with a NaN coordinate fails every strict comparison: it is nobody's candidate.
      if (g[i].has_nan) continue;
      boxes.push_back(g[i].box);
      pos_.push_back(i);
    }
    tree_ = PackedRTree(boxes);
  }

  const std::vector<std::size_t>& aligned_of(std::size_t z) {
    found_.clear();
    const LineGeom& lz = g_[z];
    const Rect& s = lz.search;
    if (std::isnan(s.x0) || std::isnan(s.y0) || std::isnan(s.x1) || std::isnan(s.y1)) return found_;
    tree_.search(s, stack_, [&](std::size_t k) {
      const std::size_t p = pos_[k];
      if (strictly_overlaps(g_[p].box, s) && aligned(lz, g_[p])) found_.push_back(p);
      return false;
    });
    std::sort(found_.begin(), found_.end());
    return found_;
  }

 private:
  const std::vector<LineGeom>& g_;
  std::vector<std::size_t> pos_;
  PackedRTree tree_;
  std::vector<std::size_t> stack_;
  std::vector<std::size_t> found_;
};

// Membership. Each line Z, in order, forms slot Z from itself, each aligned neighbour C and,
// after C, the member list of C's current slot unless that slot was already absorbed; the
// member lists keep first occurrences only; every member then belongs to slot Z. Copying
// member lists would make long columns quadratic, so:
//  - a slot's member list is kept as a rope: its own entries plus references to the slots it
//    absorbed, each absorbed slot referenced exactly once; repeats are removed when a box is
//    read out (keeping first occurrences composes, so removing them late changes nothing);
//  - "the current slot of x" is the latest slot whose members include x: every explicit entry
//    of x is a leaf in some slot, a slot is included in the slot that absorbed it, so the
//    latest slot holding a leaf is the root of a union-find over absorptions, and x's slot is
//    the latest root over its leaves. Absorptions join the union-find only when their step
//    ends, so that lookups during a step see the slots as they were before it.
// A line that is not aligned with itself (infinite extents) keeps its place in an earlier slot
// while forming its own, so a line may end up in two boxes, exactly as the rules say.
class Membership {
 public:
  explicit Membership(std::size_t n) : parent_(n), taken_(n, false), rope_(n), leaves_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }

  void step(std::size_t z, const std::vector<std::size_t>& aligned) {
    absorbed_.clear();
    add_leaf(z, z);
    for (std::size_t c : aligned) {
      const std::size_t s = slot_before(c, z);
      add_leaf(c, z);
      if (s != kNone && !taken_[s]) {
        taken_[s] = true;
        rope_[z].push_back(kSlotRef | s);
        absorbed_.push_back(s);
      }
    }
    for (std::size_t s : absorbed_) parent_[s] = z;
  }

  std::vector<std::vector<std::size_t>> boxes() {
    const std::size_t n = parent_.size();
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> emitted(n, false);
    std::vector<std::size_t> stamp(n, kNone);
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // (slot, next rope entry)
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t s = slot_before(p, kNone);
      if (emitted[s]) continue;
      emitted[s] = true;
      std::vector<std::size_t> members;
      stack.assign(1, {s, 0});
      while (!stack.empty()) {
        auto& [slot, i] = stack.back();
        if (i == rope_[slot].size()) {
          stack.pop_back();
          continue;
        }
        const std::size_t entry = rope_[slot][i++];
        if (entry & kSlotRef) {
          stack.emplace_back(entry & ~kSlotRef, 0);
        } else if (stamp[entry] != s) {
          stamp[entry] = s;
          members.push_back(entry);
        }
      }
      out.push_back(std::move(members));
    }
    return out;
  }

 private:
  static constexpr std::size_t kSlotRef = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

  std::size_t find(std::size_t s) {
    std::size_t root = s;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[s] != root) {
      const std::size_t up = parent_[s];
      parent_[s] = root;
      s = up;
    }
    return root;
  }

  // The latest slot holding x, leaves of step `current` left out; the leaf list is reduced to
  // its distinct slots on the way.
  std::size_t slot_before(std::size_t x, std::size_t current) {
    std::size_t best = kNone;
    auto& lv = leaves_[x];
    std::size_t w = 0;
    for (std::size_t t : lv) {
      if (t == current) {
        lv[w++] = t;
        continue;
      }
      const std::size_t r = find(t);
      if (std::find(lv.begin(), lv.begin() + static_cast<std::ptrdiff_t>(w), r) ==
          lv.begin() + static_cast<std::ptrdiff_t>(w))
        lv[w++] = r;
      if (best == kNone || r > best) best = r;
    }
    lv.resize(w);
    return best;
  }

  void add_leaf(std::size_t x, std::size_t z) {
    rope_[z].push_back(x);
    if (leaves_[x].empty() || leaves_[x].back() != z) leaves_[x].push_back(z);
  }

  std::vector<std::size_t> parent_;
  std::vector<bool> taken_;
  std::vector<std::vector<std::size_t>> rope_;    // entries: a position, or kSlotRef | slot
  std::vector<std::vector<std::size_t>> leaves_;  // per position: slots listing it explicitly
  std::vector<std::size_t> absorbed_;
};

}  // namespace

std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena,
                                         const std::vector<LineId>& line_ids) {
  const std::size_t n = line_ids.size();
  std::vector<BoxId> out;
  if (n == 0) return out;
  if (n == 1) {
    // A line alone is a box of its own, whatever its extents: spare the search its tree.
    ArenaTextBox box;
    box.vertical = arena.lines[line_ids.front()].vertical;
    box.lines.push_back(line_ids.front());
    out.push_back(arena.push_box(std::move(box)));
    return out;
  }
  std::vector<LineGeom> geom(n);

  for (std::size_t k = 0; k < n; ++k) {
    LineGeom& g = geom[k];
    const ArenaTextLine& l = arena.lines[line_ids[k]];
    g.box = l.component.bbox();
    g.vertical = l.vertical;
    g.has_nan = std::isnan(g.box.x0) || std::isnan(g.box.y0) || std::isnan(g.box.x1) ||
                std::isnan(g.box.y1);
    g.d = laparams.line_margin * (g.vertical ? g.box.width() : g.box.height());
    g.search = g.vertical ? Rect{g.box.x0 - g.d, g.box.y0, g.box.x1 + g.d, g.box.y1}
                          : Rect{g.box.x0, g.box.y0 - g.d, g.box.x1, g.box.y1 + g.d};
  }
  NeighbourSearch ns(geom);
  Membership slots(n);
  for (std::size_t z = 0; z < n; ++z) slots.step(z, ns.aligned_of(z));
  const auto groups = slots.boxes();
  for (const auto& members : groups) {
    ArenaTextBox box;
    box.vertical = geom[members.front()].vertical;
    box.lines.reserve(members.size());
    for (std::size_t p : members) box.lines.push_back(line_ids[p]);
    out.push_back(arena.push_box(std::move(box)));
  }
  return out;
}

}  // namespace quarnel
