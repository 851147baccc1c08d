// Boost.Geometry's fixed-capacity node arrays trip GCC 12's -Warray-bounds analysis on code
// that never runs; the warning is silenced for this file only.
#pragma GCC diagnostic ignored "-Warray-bounds"

#include "utils/rstar_tree.hpp"

#include <boost/function_output_iterator.hpp>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace quarnel {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;

struct PlaneNode {
  std::size_t id;
  Rect bbox;
};

// Corners may come in either order: x0 = 5, x1 = 2 spans 2 to 5. Stored boxes and queries both
// pass through here, so they compare alike.
BBox envelope(const Rect& r) {
  return BBox(BPoint(nan_min(r.x0, r.x1), nan_min(r.y0, r.y1)),
              BPoint(nan_max(r.x0, r.x1), nan_max(r.y0, r.y1)));
}

struct NodeIndexable {
  using result_type = BBox;
  BBox operator()(const PlaneNode& n) const { return envelope(n.bbox); }
};

// Ignores the box, so remove() matches on the id once the box has led it to the right leaves.
struct NodeEqual {
  bool operator()(const PlaneNode& a, const PlaneNode& b) const { return a.id == b.id; }
};

using Tree = bgi::rtree<PlaneNode, bgi::rstar<16>, NodeIndexable, NodeEqual>;

}  // namespace

struct RStarTree::Impl {
  Tree tree;
};

RStarTree::RStarTree() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
RStarTree::~RStarTree() = default;
// The source is left with a null impl_: it may then only be destroyed or assigned to.
RStarTree::RStarTree(RStarTree&&) noexcept = default;
RStarTree& RStarTree::operator=(RStarTree&&) noexcept = default;

// Ids are not checked for duplicates; a second insert of an id adds a second entry.
void RStarTree::insert(std::size_t id, const Rect& box) {
  impl_->tree.insert(PlaneNode{id, box});
}

// The box must span the same envelope as at insertion, since the search descends only into nodes
// whose bounds cover it.
bool RStarTree::remove(std::size_t id, const Rect& box) {
  return impl_->tree.remove(PlaneNode{id, box}) > 0;
}

bool RStarTree::empty() const {
  return impl_->tree.empty();
}
std::size_t RStarTree::size() const {
  return impl_->tree.size();
}

// Appends without clearing `out`, in no particular order.
void RStarTree::find(const Rect& q, std::vector<std::size_t>& out) const {
  if (impl_->tree.empty()) return;
  const BBox qb = envelope(q);
  if (!bg::intersects(impl_->tree.bounds(), qb)) return;
  impl_->tree.query(bgi::intersects(qb), boost::make_function_output_iterator(
                                             [&out](const PlaneNode& n) { out.push_back(n.id); }));
}

bool RStarTree::any(const Rect& q, bool (*fn)(void*, std::size_t), void* ctx) const {
  if (impl_->tree.empty()) return false;
  const BBox qb = envelope(q);
  if (!bg::intersects(impl_->tree.bounds(), qb)) return false;
  bool found = false;
  // The query cannot be stopped early from inside; once found, the rest is skipped cheaply.
  impl_->tree.query(bgi::intersects(qb) && bgi::satisfies([&](const PlaneNode& n) {
                      // Testing `found` first keeps fn from being called again after it returned
                      // true.
                      if (!found && fn(ctx, n.id)) found = true;
                      // Rejecting every entry leaves the output iterator nothing to receive; the
                      // answer travels through `found`.
                      return false;
                    }),
                    boost::make_function_output_iterator([](const PlaneNode&) {}));
  return found;
}

}  // namespace quarnel
