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

#include "document/page_labels.hpp"
#include "document/pdf_document.hpp"
#include "model/shared_dict.hpp"

namespace quarnel {

using PageBox = std::array<double, 4>;
inline constexpr PageBox kDefaultMediaBox{0.0, 0.0, 612.0, 792.0};

// One "Pages" node's own inheritable values, linked to its parent. Immutable and shared between
// threads; the chain ends at a node built from the catalog itself.
class InheritedNode {
 public:
  static std::shared_ptr<const InheritedNode> from_dict(std::shared_ptr<const InheritedNode> parent,
                                                        const PDFDict& dict);
  // Fills "Resources", "MediaBox", "CropBox" and "Rotate" that `attrs` lacks from the nearest
  // node that has them.
  static void apply_to(const InheritedNode* node, PDFDict& attrs);

  const PDFObject* resolve_resources() const { return find(&InheritedNode::resources); }
  const PDFObject* resolve_mediabox() const { return find(&InheritedNode::mediabox); }
  const PDFObject* resolve_cropbox() const { return find(&InheritedNode::cropbox); }
  const PDFObject* resolve_rotate() const { return find(&InheritedNode::rotate); }

  std::shared_ptr<const InheritedNode> parent;
  std::optional<PDFObject> resources;
  std::optional<PDFObject> mediabox;
  std::optional<PDFObject> cropbox;
  std::optional<PDFObject> rotate;
  std::size_t depth = 0;  // nodes above this one

 private:
  const PDFObject* find(std::optional<PDFObject> InheritedNode::*field) const;
};

class PDFPage {
 public:
  std::uint32_t pageid = 0;
  PDFDict attrs;
  std::optional<std::string> label;
  std::optional<PageBox> mediabox;
  std::optional<PageBox> cropbox;
  std::optional<PageBox> bleedbox;
  std::optional<PageBox> trimbox;
  std::optional<PageBox> artbox;
  std::int64_t rotate = 0;
  std::optional<PDFObject> annots;
  // Shared with every page that names the same dictionary by reference.
  SharedDict resources;
  std::vector<std::vector<std::uint8_t>> contents;
  double user_unit = 1.0;

  class PageIterator;
  static PageIterator create_pages(const PDFDocument& doc);
  static Result<PDFPage> get_page_by_index(const PDFDocument& doc, std::size_t index);
  // `inherited` is the page's tree node chain (null for pages found by the object scan): a box
  // the page gives that cannot be used yields to the nearest usable one above it.
  static Result<PDFPage> from_attrs(std::uint32_t pageid, PDFDict attrs, std::optional<std::string> label,
                                    const PDFDocument& doc, const InheritedNode* inherited = nullptr);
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
  static std::optional<PageBox> parse_box(const PDFDict& attrs, std::string_view key, const PDFDocument& doc);
};

// Depth-first walk over the "Pages" tree from the catalog, yielding page objects in document
// order. Cycles are cut by a visited set, depth by the tree-depth limit.
class PageTreeWalk {
 public:
  struct Found {
    std::uint32_t objid;
    SharedObject object;  // a dictionary
    std::shared_ptr<const InheritedNode> node;
  };
  explicit PageTreeWalk(const PDFDocument& doc);
  // False when the catalog's "Pages" is not a reference (the walk then yields nothing).
  bool has_tree() const { return has_tree_; }
  std::optional<Found> next();

 private:
  const PDFDocument& doc_;
  bool has_tree_ = false;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const InheritedNode>>> stack_;
  std::unordered_set<std::uint32_t> visited_;
};

// Yields every page of the document, each as a page or the error building it gave.
class PDFPage::PageIterator {
 public:
  explicit PageIterator(const PDFDocument& doc);
  std::optional<Result<PDFPage>> next();

 private:
  std::optional<std::string> next_label() { return labels_ ? labels_->next() : std::nullopt; }

  const PDFDocument& doc_;
  // Any failure to read the labels leaves the pages without them.
  std::optional<PageLabels> labels_;
  PageTreeWalk walk_;
  bool fallback_mode_ = false;
  bool done_ = false;
  bool pages_yielded_ = false;
  std::vector<std::uint32_t> fallback_objids_;
  std::size_t fallback_idx_ = 0;
};

// True for a dictionary whose "Type" (not the lower-case key) is the name "Page".
bool is_page_dict_strict(const PDFDict& dict);

}  // namespace quarnel
