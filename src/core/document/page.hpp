// PDFPage: one page after attribute inheritance (ISO 32000-1, 7.7.3), and the walk over the
// page tree that finds pages in document order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "utils/cancel.hpp"
#include "document/page_labels.hpp"
#include "document/pdf_document.hpp"
#include "model/shared_dict.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

using PageBox = std::array<double, 4>;
inline constexpr PageBox kDefaultMediaBox{0.0, 0.0, 612.0, 792.0};

// One "Pages" node's own inheritable values, linked to its parent. Immutable and shared between
// threads; the chain ends at a node built from the catalog itself. Each value is held once, by
// its node, and shared by every page below it: a book whose pages inherit one dictionary of
// thousands of resources pays for it once, not once a page.
class InheritedNode {
 public:
  // `dict` is the node's dictionary, held by `owner` (the node's values point into it).
  // `objid` is the node object's number; for the catalog's node the catalog's (absent when the
  // trailer gives the catalog in place). Its boxes and rotation are judged here, once, through
  // `doc`.
  static std::shared_ptr<const InheritedNode> from_dict(std::shared_ptr<const InheritedNode> parent,
                                                        SharedObject owner, const PDFDict& dict,
                                                        std::optional<std::uint32_t> objid,
                                                        const PDFDocument& doc);

  using Field = std::shared_ptr<const PDFObject> InheritedNode::*;
  // The nearest node, from this one up, that holds a value under `field`; null when none does.
  const InheritedNode* holder(Field field) const;

  const PDFObject* resolve_resources() const { return find(&InheritedNode::resources); }
  const PDFObject* resolve_mediabox() const { return find(&InheritedNode::mediabox); }
  const PDFObject* resolve_cropbox() const { return find(&InheritedNode::cropbox); }
  const PDFObject* resolve_rotate() const { return find(&InheritedNode::rotate); }

  std::shared_ptr<const InheritedNode> parent;
  std::shared_ptr<const PDFObject> resources;
  std::shared_ptr<const PDFObject> mediabox;
  std::shared_ptr<const PDFObject> cropbox;
  std::shared_ptr<const PDFObject> rotate;
  std::optional<std::uint32_t> objid;
  std::size_t depth = 0;  // nodes above this one
  // The node's own values as pages read them, judged when the node is made, so that a page
  // below it pays nothing for their size: each box when it is usable, and the rotation when the
  // node gives one (through references; a null value gives none).
  std::optional<PageBox> mediabox_box;
  std::optional<PageBox> cropbox_box;
  std::optional<std::int64_t> rotation;

 private:
  const PDFObject* find(Field field) const {
    const InheritedNode* n = holder(field);
    return n != nullptr ? (n->*field).get() : nullptr;
  }
};

// The four keys a page inherits, in key order, with the node field that holds each.
struct InheritedKey {
  std::string_view key;
  InheritedNode::Field field;
};
inline constexpr std::array<InheritedKey, 4> kInheritedKeys{{
    {"CropBox", &InheritedNode::cropbox},
    {"MediaBox", &InheritedNode::mediabox},
    {"Resources", &InheritedNode::resources},
    {"Rotate", &InheritedNode::rotate},
}};

class PDFPage {
 public:
  std::uint32_t pageid = 0;
  // The page dictionary's own entries. The values it inherits ("Resources", "MediaBox",
  // "CropBox", "Rotate" that it lacks) stay with the nodes of `inherited`: `attr` and
  // `for_each_attr` read the dictionary after inheritance.
  PDFDict attrs;
  // The page-tree node the page hangs from (null for pages found by the object scan).
  std::shared_ptr<const InheritedNode> inherited;
  // Written out when read (PageLabel::text).
  std::optional<PageLabel> label;
  std::optional<PageBox> mediabox;
  std::optional<PageBox> cropbox;
  std::optional<PageBox> bleedbox;
  std::optional<PageBox> trimbox;
  std::optional<PageBox> artbox;
  std::int64_t rotate = 0;
  // Shared with every page that names the same dictionary by reference or inherits it from the
  // same node.
  SharedDict resources;
  // Where the resource dictionary is written (the object that names it, or the page or node
  // holding it in place), so that what is made from it is made once per document; none for a
  // page made in memory.
  std::optional<SourceKey> resources_place;
  std::vector<std::vector<std::uint8_t>> contents;
  double user_unit = 1.0;

  // One entry of the page dictionary after inheritance, and the node that gives it (null for
  // the page's own entries).
  struct Attr {
    const PDFObject* value = nullptr;
    const InheritedNode* node = nullptr;
  };
  Attr attr_with_source(std::string_view key) const { return attr_of(attrs, inherited.get(), key); }
  const PDFObject* attr(std::string_view key) const { return attr_with_source(key).value; }
  // The page's own "Annots" (a page does not inherit annotations).
  const PDFObject* annots() const { return attrs.get("Annots"); }
  // Every entry after inheritance, in key order: fn(key, Attr).
  template <typename Fn>
  void for_each_attr(Fn&& fn) const;
  // The entry under `key` of `own` after inheritance from `node`.
  static Attr attr_of(const PDFDict& own, const InheritedNode* node, std::string_view key);

  class PageIterator;
  // With `cancel`, the walk stops once it is set, its last item then the "cancelled" error.
  static PageIterator create_pages(const PDFDocument& doc, const CancelToken* cancel = nullptr);
  static Result<PDFPage> get_page_by_index(const PDFDocument& doc, std::size_t index);
  // `inherited` is the page's tree node chain (null for pages found by the object scan), whose
  // values fill the keys `attrs` lacks; a box the page gives that cannot be used yields to the
  // nearest usable one above it.
  static Result<PDFPage> from_attrs(std::uint32_t pageid, PDFDict attrs,
                                    std::optional<PageLabel> label,
                                    const PDFDocument& doc,
                                    std::shared_ptr<const InheritedNode> inherited = nullptr);
  // The page's media box: its own or the nearest ancestor's that is usable, else US Letter
  // (0 0 612 792), as other readers give such a page.
  static PageBox effective_mediabox(const PDFDict& attrs, const InheritedNode* inherited,
                                    const PDFDocument& doc);
  // The page dictionary at an object number, read as the page list reads it (an unreadable
  // entry is left out rather than losing the page).
  static Result<SharedObject> load_page_object(const PDFDocument& doc, std::uint32_t objid);
  static std::vector<std::vector<std::uint8_t>> get_contents(const PDFPage& page, const PDFDocument& doc);
  static std::vector<std::vector<std::uint8_t>> parse_contents(const PDFDict& attrs, const PDFDocument& doc);
  static std::optional<PageBox> parse_box_obj(const PDFObject& obj, const PDFDocument& doc);
  // A /Rotate value as a page reads it: through references, in 0..359 by a Euclidean
  // remainder; a value that is not an integer is 0. None for null (or a reference to nothing),
  // which counts as absent, so that the page inherits.
  static std::optional<std::int64_t> parse_rotate(const PDFObject& obj, const PDFDocument& doc);
  static std::optional<PageBox> parse_box(const PDFDict& attrs, std::string_view key, const PDFDocument& doc);
};

// Depth-first walk over the "Pages" tree from the catalog, yielding page objects in document
// order. Cycles are cut by a visited set, depth by the tree-depth limit. With `cancel`, the walk
// looks at the token at every node it reads and ends once it is set (cancelled() then tells an
// end that is not the tree's).
class PageTreeWalk {
 public:
  struct Found {
    std::uint32_t objid;
    SharedObject object;  // a dictionary
    std::shared_ptr<const InheritedNode> node;
  };
  explicit PageTreeWalk(const PDFDocument& doc, const CancelToken* cancel = nullptr);
  // False when the catalog's "Pages" is not a reference (the walk then yields nothing).
  bool has_tree() const { return has_tree_; }
  std::optional<Found> next();
  bool cancelled() const { return cancelled_; }

 private:
  const PDFDocument& doc_;
  const CancelToken* cancel_;
  bool has_tree_ = false;
  bool cancelled_ = false;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const InheritedNode>>> stack_;
  std::unordered_set<std::uint32_t> visited_;
};

// Yields every page of the document, each as a page or the error building it gave.
class PDFPage::PageIterator {
 public:
  explicit PageIterator(const PDFDocument& doc, const CancelToken* cancel = nullptr);
  std::optional<Result<PDFPage>> next();

 private:
  std::optional<PageLabel> next_label() { return labels_ ? labels_->next_label() : std::nullopt; }
  std::optional<Result<PDFPage>> stop_cancelled();

  const PDFDocument& doc_;
  const CancelToken* cancel_;
  // Any failure to read the labels leaves the pages without them.
  std::optional<PageLabels> labels_;
  PageTreeWalk walk_;
  bool fallback_mode_ = false;
  bool done_ = false;
  bool pages_yielded_ = false;
  std::vector<std::uint32_t> fallback_objids_;
  std::size_t fallback_idx_ = 0;
};

template <typename Fn>
void PDFPage::for_each_attr(Fn&& fn) const {
  // The page's own entries and the inherited ones it lacks, merged by key.
  std::size_t k = 0;
  auto inherited_before = [&](const std::string_view* key) {  // null: all that are left
    for (; k < kInheritedKeys.size() && (key == nullptr || kInheritedKeys[k].key < *key); ++k) {
      const InheritedKey& ik = kInheritedKeys[k];
      if (attrs.contains(ik.key) || inherited == nullptr) continue;
      if (const InheritedNode* n = inherited->holder(ik.field))
        fn(ik.key, Attr{(n->*ik.field).get(), n});
    }
  };
  for (const auto& [key, value] : attrs) {
    const std::string_view k_view(key);
    inherited_before(&k_view);
    fn(k_view, Attr{&value, nullptr});
  }
  inherited_before(nullptr);
}

// The name a "Type" value gives, in place or at the end of the references that lead to it (held
// by `hold`): some producers write the name as an object of its own. Null for anything else.
const std::string* type_name_in(const PDFObject* value, const PDFDocument& doc,
                                SharedObject& hold);

// True for a dictionary whose "Type" (not the lower-case key) is the name "Page", given in
// place or by reference.
bool is_page_dict_strict(const PDFDict& dict, const PDFDocument& doc);

}  // namespace quarnel
