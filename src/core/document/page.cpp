#include "document/page.hpp"

#include <mutex>
#include <unordered_map>

#include "document/page_index.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

const std::string* type_name_of(const PDFDict& dict, const PDFDocument& doc, SharedObject& hold) {
  const PDFObject* t = dict.get("Type");
  if (t == nullptr) t = dict.get("type");
  return type_name_in(t, doc, hold);
}

// Resource dictionaries given by reference, by object number, held weakly: every page that names
// one gets the same dictionary while any page holds it, whatever the object cache has evicted
// meanwhile, so a dictionary that a whole book shares is held once.
class SharedResourceDicts {
 public:
  std::shared_ptr<const PDFDict> get(std::uint32_t objid, const PDFObject& value,
                                     const PDFDocument& doc) {
    {
      std::lock_guard lock(mu_);
      if (auto it = dicts_.find(objid); it != dicts_.end()) {
        if (auto held = it->second.lock()) return held;
      }
    }
    auto resolved = doc.resolve_shared(value);
    if (!resolved || !(*resolved)->if_dict()) return nullptr;
    std::shared_ptr<const PDFDict> dict(*resolved, (*resolved)->if_dict());
    std::lock_guard lock(mu_);
    std::weak_ptr<const PDFDict>& slot = dicts_[objid];
    if (auto held = slot.lock()) return held;  // another thread resolved it first
    slot = dict;
    // Entries of dictionaries no page holds any more are dropped now and then, so the table
    // stays in proportion to the dictionaries in use.
    if (dicts_.size() >= sweep_at_) {
      std::erase_if(dicts_, [](const auto& e) { return e.second.expired(); });
      sweep_at_ = 2 * dicts_.size() + 64;
    }
    return dict;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint32_t, std::weak_ptr<const PDFDict>> dicts_;
  std::size_t sweep_at_ = 64;
};

}  // namespace

// A page (or page-tree node) whose dictionary holds one unreadable value — a number past the
// 64-bit range, nesting past the limit — is read without that entry rather than dropped, so
// the page keeps its place with the value's default.
Result<SharedObject> PDFPage::load_page_object(const PDFDocument& doc, std::uint32_t objid) {
  auto obj = doc.getobj_shared(objid);
  if (obj) return obj;
  return doc.getobj_leaving_out_bad_entries(objid);
}

const std::string* type_name_in(const PDFObject* value, const PDFDocument& doc,
                                SharedObject& hold) {
  // A chain past the resolve-depth limit, a cycle among others, gives no name.
  for (std::size_t n = 0; value != nullptr && value->if_ref() != nullptr; ++n) {
    if (n == limits::kMaxResolveDepth) return nullptr;
    auto next = doc.getobj_shared(value->if_ref()->objid);
    if (!next) return nullptr;
    hold = std::move(*next);
    value = hold.get();
  }
  return value != nullptr ? value->if_name() : nullptr;
}

bool is_page_dict_strict(const PDFDict& dict, const PDFDocument& doc) {
  SharedObject hold;
  const std::string* type = type_name_in(dict.get("Type"), doc, hold);
  return type != nullptr && *type == "Page";
}

// ---- InheritedNode

std::shared_ptr<const InheritedNode> InheritedNode::from_dict(std::shared_ptr<const InheritedNode> parent,
                                                              SharedObject owner, const PDFDict& dict,
                                                              std::optional<std::uint32_t> objid,
                                                              const PDFDocument& doc) {
  auto node = std::make_shared<InheritedNode>();
  node->depth = parent ? parent->depth + 1 : 0;
  node->parent = std::move(parent);
  node->objid = objid;
  // A value points into the node's dictionary, which it keeps alive; without an owner (the
  // catalog, which the document holds) it is copied once for the node.
  auto take = [&](std::string_view key) -> std::shared_ptr<const PDFObject> {
    const PDFObject* v = dict.get(key);
    if (v == nullptr) return nullptr;
    if (owner) return std::shared_ptr<const PDFObject>(owner, v);
    return std::make_shared<const PDFObject>(*v);
  };
  node->resources = take("Resources");
  node->mediabox = take("MediaBox");
  node->cropbox = take("CropBox");
  node->rotate = take("Rotate");
  if (node->mediabox) node->mediabox_box = PDFPage::parse_box_obj(*node->mediabox, doc);
  if (node->cropbox) node->cropbox_box = PDFPage::parse_box_obj(*node->cropbox, doc);
  if (node->rotate) node->rotation = PDFPage::parse_rotate(*node->rotate, doc);
  return node;
}

const InheritedNode* InheritedNode::holder(Field field) const {
  // The chain is bounded by the tree-depth limit.
  for (const InheritedNode* n = this; n != nullptr; n = n->parent.get())
    if (n->*field) return n;
  return nullptr;
}

// ---- the page dictionary after inheritance

PDFPage::Attr PDFPage::attr_of(const PDFDict& own, const InheritedNode* node,
                               std::string_view key) {
  if (const PDFObject* v = own.get(key)) return {v, nullptr};
  if (node == nullptr) return {};
  for (const InheritedKey& ik : kInheritedKeys) {
    if (ik.key != key) continue;
    const InheritedNode* n = node->holder(ik.field);
    return n != nullptr ? Attr{(n->*ik.field).get(), n} : Attr{};
  }
  return {};
}

// ---- PageTreeWalk

namespace {

// The catalog's node, made once per document: every walk over the tree (each page list, the
// page index) starts from it, so the catalog's values are shared by all of them too. It carries
// the catalog's object number, so that what is made from a value the pages inherit from the
// catalog (its fonts, its colour spaces) has a place and is made once per document, as for any
// other node.
class CatalogNode {
 public:
  std::shared_ptr<const InheritedNode> get(const PDFDocument& doc) {
    std::call_once(once_, [&] {
      node_ = InheritedNode::from_dict(nullptr, nullptr, doc.catalog(), doc.catalog_objid(), doc);
    });
    return node_;
  }

 private:
  std::once_flag once_;
  std::shared_ptr<const InheritedNode> node_;
};

}  // namespace

PageTreeWalk::PageTreeWalk(const PDFDocument& doc, const CancelToken* cancel)
    : doc_(doc), cancel_(cancel) {
  const PDFObject* pages = doc.catalog().get("Pages");
  if (pages != nullptr && pages->if_ref()) {
    has_tree_ = true;
    stack_.emplace_back(pages->if_ref()->objid, doc.layer_cache<CatalogNode>().get(doc));
  }
}

std::optional<PageTreeWalk::Found> PageTreeWalk::next() {
  while (!stack_.empty()) {
    if (cancel_requested(cancel_)) {
      cancelled_ = true;
      stack_.clear();
      return std::nullopt;
    }
    auto [objid, node] = std::move(stack_.back());
    stack_.pop_back();
    if (!visited_.insert(objid).second) continue;
    auto obj = PDFPage::load_page_object(doc_, objid);
    if (!obj) continue;
    const PDFDict* dict = (*obj)->if_dict();
    if (dict == nullptr) continue;
    SharedObject type_hold;
    const std::string* type = type_name_of(*dict, doc_, type_hold);
    if (type == nullptr) continue;
    if (*type == "Page") return Found{objid, std::move(*obj), std::move(node)};
    if (*type != "Pages") continue;
    // Deeper trees are cut off: real documents stay far below the limit, and a deep chain of
    // nodes would make the inheritance chain (and its teardown) as deep.
    if (node->depth + 1 >= limits::kMaxTreeDepth) continue;
    auto child = InheritedNode::from_dict(node, *obj, *dict, objid, doc_);
    const PDFObject* kids_obj = dict->get("Kids");
    if (kids_obj == nullptr) continue;
    SharedObject kids_hold;
    auto kids = doc_.resolve_view(*kids_obj, kids_hold);
    if (!kids) continue;
    const PDFArray* arr = (*kids)->if_array();
    if (arr == nullptr) continue;
    for (auto it = arr->rbegin(); it != arr->rend(); ++it) {
      if (const PDFObjRef* ref = it->if_ref())
        stack_.emplace_back(ref->objid, child);
      else if (const std::int64_t* n = it->if_int())
        stack_.emplace_back(static_cast<std::uint32_t>(*n), child);
    }
  }
  return std::nullopt;
}

// ---- PageIterator

PDFPage::PageIterator::PageIterator(const PDFDocument& doc, const CancelToken* cancel)
    : doc_(doc),
      cancel_(cancel),
      walk_(doc, cancel),
      fallback_mode_(!walk_.has_tree()),
      fallback_objids_(doc.get_objids()) {
  if (auto labels = doc.get_page_labels()) labels_ = std::move(*labels);
}

PDFPage::PageIterator PDFPage::create_pages(const PDFDocument& doc, const CancelToken* cancel) {
  return PageIterator(doc, cancel);
}

std::optional<Result<PDFPage>> PDFPage::PageIterator::stop_cancelled() {
  done_ = true;
  return Result<PDFPage>(fail(cancelled_error()));
}

std::optional<Result<PDFPage>> PDFPage::PageIterator::next() {
  if (done_) return std::nullopt;
  if (!fallback_mode_) {
    if (auto found = walk_.next()) {
      pages_yielded_ = true;
      return from_attrs(found->objid, *found->object->if_dict(), next_label(), doc_,
                        std::move(found->node));
    }
    if (walk_.cancelled()) return stop_cancelled();
    if (pages_yielded_) {
      done_ = true;
      return std::nullopt;
    }
    fallback_mode_ = true;
  }
  while (fallback_idx_ < fallback_objids_.size()) {
    if (cancel_requested(cancel_)) return stop_cancelled();
    std::uint32_t objid = fallback_objids_[fallback_idx_++];
    auto obj = PDFPage::load_page_object(doc_, objid);
    if (!obj) continue;
    const PDFDict* dict = (*obj)->if_dict();
    if (dict == nullptr || !is_page_dict_strict(*dict, doc_)) continue;
    return from_attrs(objid, *dict, next_label(), doc_);
  }
  done_ = true;
  return std::nullopt;
}

// ---- building a page

std::optional<PageBox> PDFPage::parse_box_obj(const PDFObject& obj, const PDFDocument& doc) {
  // Read in place: a box of thousands of numbers is refused for its size, never copied first.
  SharedObject hold;
  auto resolved = doc.resolve_view(obj, hold);
  if (!resolved) return std::nullopt;
  const PDFArray* arr = (*resolved)->if_array();
  if (arr == nullptr || arr->size() != 4) return std::nullopt;
  PageBox box{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Producers may store each coordinate as an indirect object of its own.
    SharedObject held;
    auto e = doc.resolve_view((*arr)[i], held);
    std::optional<double> v = e ? (*e)->number() : std::nullopt;
    if (!v) return std::nullopt;
    box[i] = *v;
  }
  return box;
}

std::optional<std::int64_t> PDFPage::parse_rotate(const PDFObject& obj, const PDFDocument& doc) {
  // A reference to an object that is missing or cannot be read is null, as the format has it.
  SharedObject hold;
  auto resolved = doc.resolve_view(obj, hold);
  if (!resolved || (*resolved)->is_null()) return std::nullopt;
  const std::int64_t* n = (*resolved)->if_int();
  if (n == nullptr) return 0;
  // A Euclidean remainder, so that every multiple of 90 lands in 0..270 (-450 is 270).
  const std::int64_t rem = *n % 360;
  return rem < 0 ? rem + 360 : rem;
}

std::optional<PageBox> PDFPage::parse_box(const PDFDict& attrs, std::string_view key, const PDFDocument& doc) {
  const PDFObject* v = attrs.get(key);
  return v ? parse_box_obj(*v, doc) : std::nullopt;
}

PageBox PDFPage::effective_mediabox(const PDFDict& attrs, const InheritedNode* inherited,
                                    const PDFDocument& doc) {
  if (auto box = parse_box(attrs, "MediaBox", doc)) return *box;
  // The chain is bounded by the tree-depth limit.
  for (const InheritedNode* n = inherited; n != nullptr; n = n->parent.get())
    if (n->mediabox_box) return *n->mediabox_box;
  return kDefaultMediaBox;
}

Result<PDFPage> PDFPage::from_attrs(std::uint32_t pageid, PDFDict attrs,
                                    std::optional<PageLabel> label,
                                    const PDFDocument& doc,
                                    std::shared_ptr<const InheritedNode> inherited) {
  PDFPage page;
  page.pageid = pageid;
  page.attrs = std::move(attrs);
  page.inherited = std::move(inherited);
  page.label = std::move(label);
  page.mediabox = effective_mediabox(page.attrs, page.inherited.get(), doc);
  // CropBox is inherited (the nearest node that gives one, usable or not); the other boxes are
  // the page's own.
  if (const Attr crop = page.attr_with_source("CropBox"); crop.value != nullptr)
    page.cropbox = crop.node != nullptr ? crop.node->cropbox_box : parse_box_obj(*crop.value, doc);
  if (!page.cropbox) page.cropbox = page.mediabox;
  page.bleedbox = parse_box(page.attrs, "BleedBox", doc);
  page.trimbox = parse_box(page.attrs, "TrimBox", doc);
  page.artbox = parse_box(page.attrs, "ArtBox", doc);
  // The page's own rotation, else the nearest node's; a null value counts as absent.
  std::optional<std::int64_t> rotation;
  if (const PDFObject* own = page.attrs.get("Rotate")) rotation = parse_rotate(*own, doc);
  for (const InheritedNode* n = page.inherited.get(); !rotation && n != nullptr; n = n->parent.get())
    rotation = n->rotation;
  page.rotate = rotation.value_or(0);
  if (const PDFObject* u = page.attrs.get("UserUnit")) {
    SharedObject hold;
    auto resolved = doc.resolve_view(*u, hold);
    // NaN fails both comparisons and so counts as absent too.
    std::optional<double> n = resolved ? (*resolved)->number() : std::nullopt;
    if (n && *n >= limits::kMinUserUnit && *n <= limits::kMaxUserUnit) page.user_unit = *n;
  }
  if (const Attr res = page.attr_with_source("Resources"); res.value != nullptr) {
    if (const PDFObjRef* r = res.value->if_ref()) {
      page.resources =
          SharedDict(doc.layer_cache<SharedResourceDicts>().get(r->objid, *res.value, doc));
      if (page.resources.shared()) page.resources_place = SourceKey::object(r->objid);
    } else if (const PDFDict* d = res.value->if_dict()) {
      // An inherited dictionary stays with its node, shared by every page below it.
      page.resources = res.node != nullptr
                           ? SharedDict(std::shared_ptr<const PDFDict>(res.node->resources, d))
                           : SharedDict(*d);
      if (res.node == nullptr)
        page.resources_place = SourceKey::object(pageid).key("Resources");
      else if (res.node->objid)
        page.resources_place = SourceKey::object(*res.node->objid).key("Resources");
    }
  }
  return page;
}

std::vector<std::vector<std::uint8_t>> PDFPage::get_contents(const PDFPage& page, const PDFDocument& doc) {
  if (!page.contents.empty()) return page.contents;
  return parse_contents(page.attrs, doc);
}

std::vector<std::vector<std::uint8_t>> PDFPage::parse_contents(const PDFDict& attrs, const PDFDocument& doc) {
  std::vector<std::vector<std::uint8_t>> out;
  const PDFObject* contents = attrs.get("Contents");
  if (contents == nullptr) return out;
  SharedObject hold;
  auto resolved = doc.resolve_view(*contents, hold);
  if (!resolved) return out;
  auto decode = [&](const PDFStream& s) {
    auto bytes = doc.decode_stream_with_objid(s, s.objid.value_or(0), static_cast<std::uint16_t>(s.genno.value_or(0)));
    if (bytes) out.push_back(std::move(*bytes));
  };
  if (const PDFStream* s = (*resolved)->if_stream()) {
    decode(*s);
  } else if (const PDFArray* arr = (*resolved)->if_array()) {
    for (const PDFObject& e : *arr) {
      auto r = doc.resolve_internal_shared(e);
      if (r && (*r)->if_stream()) decode(*(*r)->if_stream());
    }
  }
  return out;
}

Result<PDFPage> PDFPage::get_page_by_index(const PDFDocument& doc, std::size_t index) {
  const PageIndex& pages = doc.page_index();
  const PageRef* ref = pages.get(index);
  if (ref == nullptr) return fail(PdfError::invalid_argument("page index out of range"));
  SharedObject obj = QUARNEL_TRY(PDFPage::load_page_object(doc, ref->objid));
  const PDFDict* dict = obj->if_dict();
  if (dict == nullptr) return fail(PdfError::syntax_error("Page object missing dict"));
  return from_attrs(ref->objid, *dict, ref->label, doc, ref->inherited);
}

}  // namespace quarnel
