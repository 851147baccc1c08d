// Text lines into text boxes. Each line looks for aligned neighbours within line_margin of it
// across the reading direction; a line joins the box of every aligned neighbour, so boxes are
// the connected groups of the alignment relation, members kept in the order of discovery.
//
// Neighbours are found through a packed R-tree over the line boxes instead of a scan over all
// lines; the candidates are the same and are taken in ascending position, so the result is
// that of the full scan. Box membership is a set of linked lists joined with union-find, which
// keeps long columns of aligned lines linear instead of copying the growing member list at
// every line.
#include <algorithm>
#include <cmath>
#include <optional>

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

// Membership as the grouping states it: per-position slot, member lists copied on absorption.
// Used when a line that is not aligned with itself (infinite extents) is found aligned by
// another line: one position can then sit in two live slots, and only the literal rules give
// the right boxes. Quadratic in list traffic on long chains, so kept for that case only.
std::vector<std::vector<std::size_t>> boxes_literal(std::size_t n, NeighbourSearch& ns) {
  std::vector<std::size_t> slot_of(n, kNone);
  std::vector<std::vector<std::size_t>> slots(n);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> stamp(n, kNone);
  std::vector<std::size_t> members;
  auto dedupe = [&](std::vector<std::size_t>& v, std::size_t mark) {
    std::size_t w = 0;
    for (std::size_t x : v)
      if (stamp[x] != mark) stamp[x] = mark, v[w++] = x;
    v.resize(w);
  };
  for (std::size_t z = 0; z < n; ++z) {
    members.assign(1, z);
    for (std::size_t c : ns.aligned_of(z)) {
      members.push_back(c);
      const std::size_t s = slot_of[c];
      if (s != kNone && !taken[s]) {
        taken[s] = true;
        members.insert(members.end(), slots[s].begin(), slots[s].end());
      }
    }
    dedupe(members, z);
    for (std::size_t x : members) slot_of[x] = z;
    slots[z] = members;
  }
  std::vector<std::vector<std::size_t>> out;
  std::vector<bool> emitted(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t s = slot_of[p];
    if (s == kNone || emitted[s] || taken[s]) continue;
    emitted[s] = true;
    std::vector<std::size_t> m = slots[s];
    dedupe(m, n + s);
    out.push_back(std::move(m));
  }
  return out;
}

// The same rules while no line that is not aligned with itself is found by another line: then
// every position lives in exactly one live slot, member lists are disjoint, and appending a
// slot's list can be a splice.
class SlotLists {
 public:
  explicit SlotLists(std::size_t n)
      : next_(n, kNone),
        prev_(n, kNone),
        label_(n, kNone),
        head_(n, kNone),
        tail_(n, kNone),
        parent_(n, kNone) {}

  void begin(std::size_t r) {
    r_ = r;
    parent_[r] = r;
  }
  std::size_t slot_of(std::size_t x) { return label_[x] == kNone ? kNone : find(label_[x]); }
  bool live(std::size_t s) { return s != kNone && find(s) == s && s != r_; }

  // Moves x from its live slot (if any) to the end of the slot being built.
  void append(std::size_t x) {
    const std::size_t s = slot_of(x);
    if (s == r_) return;
    if (s != kNone) unlink(s, x);
    link(x);
  }
  void splice(std::size_t s) {
    parent_[s] = r_;
    if (head_[s] == kNone) return;
    if (tail_[r_] == kNone) {
      head_[r_] = head_[s];
    } else {
      next_[tail_[r_]] = head_[s];
      prev_[head_[s]] = tail_[r_];
    }
    tail_[r_] = tail_[s];
  }
  template <typename F>
  void walk(std::size_t s, F&& f) const {
    for (std::size_t x = head_[s]; x != kNone; x = next_[x]) f(x);
  }

 private:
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
  void unlink(std::size_t s, std::size_t x) {
    if (prev_[x] != kNone)
      next_[prev_[x]] = next_[x];
    else
      head_[s] = next_[x];
    if (next_[x] != kNone)
      prev_[next_[x]] = prev_[x];
    else
      tail_[s] = prev_[x];
    next_[x] = prev_[x] = kNone;
  }
  void link(std::size_t x) {
    label_[x] = r_;
    prev_[x] = tail_[r_];
    next_[x] = kNone;
    if (tail_[r_] == kNone)
      head_[r_] = x;
    else
      next_[tail_[r_]] = x;
    tail_[r_] = x;
  }

  std::vector<std::size_t> next_, prev_, label_, head_, tail_, parent_;
  std::size_t r_ = kNone;
};

// Nothing when a line that is not aligned with itself turns up as another line's aligned
// neighbour: only then can one position sit in two live slots.
std::optional<std::vector<std::vector<std::size_t>>> boxes_linked(std::size_t n,
                                                                  NeighbourSearch& ns,
                                                                  const std::vector<bool>& odd) {
  SlotLists lists(n);
  for (std::size_t z = 0; z < n; ++z) {
    const std::size_t own = lists.slot_of(z);  // absorbed when z meets itself as a candidate
    lists.begin(z);
    lists.append(z);
    for (std::size_t c : ns.aligned_of(z)) {
      if (c != z && odd[c]) return std::nullopt;
      if (c == z) {
        if (lists.live(own)) lists.splice(own);
        continue;
      }
      const std::size_t s = lists.slot_of(c);
      if (s == z) continue;  // already a member; its slot was taken in this step
      lists.append(c);
      if (s != kNone) lists.splice(s);
    }
  }
  std::vector<std::vector<std::size_t>> out;
  std::vector<bool> emitted(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t s = lists.slot_of(p);
    if (emitted[s]) continue;
    emitted[s] = true;
    std::vector<std::size_t> m;
    lists.walk(s, [&](std::size_t x) { m.push_back(x); });
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena,
                                         const std::vector<LineId>& line_ids) {
  const std::size_t n = line_ids.size();
  std::vector<BoxId> out;
  if (n == 0) return out;
  std::vector<LineGeom> geom(n);
  // Lines with a usable box that are not aligned with themselves (infinite extents).
  std::vector<bool> odd(n, false);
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
    odd[k] = !g.has_nan && !(strictly_overlaps(g.box, g.search) && aligned(g, g));
  }
  NeighbourSearch ns(geom);
  auto linked = boxes_linked(n, ns, odd);
  const auto groups = linked ? std::move(*linked) : boxes_literal(n, ns);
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
