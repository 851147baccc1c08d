#include "document/pdf_document.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <unordered_set>

#include "document/file_input.hpp"
#include "document/page_index.hpp"
#include "document/standard_security.hpp"
#include "limits.hpp"
#include "utils/cancel.hpp"
#include "utils/process_wide.hpp"

namespace quarnel {

std::vector<std::uint32_t> XRef::get_objids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(offsets.size());
  for (const auto& [id, entry] : offsets) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

namespace {

// Every live document, for a forked child to renew. The set's own lock is held across the fork
// (taken before it, released after it on both sides), so the child's copy is whole.
struct LiveDocuments {
  std::mutex mu;
  std::unordered_set<const PDFDocument*> docs;
};

// Never destroyed: a document may outlive static destruction at exit.
std::atomic<LiveDocuments*> g_live_documents{nullptr};

LiveDocuments& live_documents() { return process_wide(g_live_documents); }

// A cache whose lock is free was left whole by its last user and is kept with its lock (taken
// and given back here); one whose lock is held belongs to a thread the child does not have, and
// both are made anew, the old ones abandoned: destroying them could touch a half-made entry.
template <typename Mutex, typename Cache, typename... Args>
void renew_if_held(Mutex& mu, Cache& cache, Args&&... args) {
  if (mu.try_lock()) {
    mu.unlock();
    return;
  }
  new (&mu) Mutex();
  new (&cache) Cache(std::forward<Args>(args)...);
}

}  // namespace

std::unique_ptr<ObjectCache> PDFDocument::make_object_cache(std::size_t capacity) {
  if (capacity == 0) return nullptr;
  return std::make_unique<ObjectCache>(MadeKind::Object, limits::kMaxRecentObjectBytes, capacity);
}

std::unique_ptr<StreamObjectCache> PDFDocument::make_stream_object_cache() {
  return std::make_unique<StreamObjectCache>(MadeKind::StreamObject, limits::kMaxRecentStreamObjectBytes,
                                             limits::kMaxRecentStreamObjects);
}

std::unique_ptr<ObjStmCache> PDFDocument::make_objstm_cache() {
  // Counted by the decoding.
  return std::make_unique<ObjStmCache>(MadeKind::ObjectStream, limits::kMaxObjectStreamIndexBytes,
                                       limits::kMaxRecentStreamObjects, false);
}

std::unique_ptr<ObjStmBytesCache> PDFDocument::make_objstm_bytes_cache() {
  return std::make_unique<ObjStmBytesCache>(MadeKind::ObjectStream, limits::kMaxKeptObjectStreamBytes,
                                            limits::kMaxRecentStreamObjects, false);
}

void renew_documents_after_fork() {
  for (const PDFDocument* doc : live_documents().docs) doc->renew_after_fork();
}

namespace detail {

void documents_before_fork() { live_documents().mu.lock(); }
void documents_after_fork_in_parent() { live_documents().mu.unlock(); }
void documents_after_fork_in_child() {
  renew_documents_after_fork();
  live_documents().mu.unlock();
}

}  // namespace detail

void PDFDocument::renew_after_fork() const {
  if (cache_ && !cache_->whole_after_fork()) {
    (void)cache_.release();  // abandoned: a thread the child does not have held it
    cache_ = make_object_cache(cache_capacity_);
  }
  renew_if_held(page_cache_mu_, page_cache_, kPageCacheCapacity);
  renew_if_held(objstm_index_mu_, objstm_index_);
  if (!stream_objects_->whole_after_fork()) {
    (void)stream_objects_.release();  // abandoned, as the object cache above
    stream_objects_ = make_stream_object_cache();
  }
  if (!objstms_->whole_after_fork()) {
    (void)objstms_.release();
    objstms_ = make_objstm_cache();
  }
  if (!objstm_bytes_->whole_after_fork()) {
    (void)objstm_bytes_.release();
    objstm_bytes_ = make_objstm_bytes_cache();
  }
  renew_if_held(chains_mu_, chains_);
  // Each layer cache has locks of its own, out of reach from here: the child starts with none.
  new (&layer_caches_mu_) std::mutex();
  new (&layer_caches_) decltype(layer_caches_)();
  // Built ones are whole (published only once complete); one half-built is built again.
  if (!page_index_ready_.load(std::memory_order_acquire)) {
    new (&page_index_mu_) std::mutex();
    new (&page_index_) std::unique_ptr<PageIndex>();
  }
  if (!endstream_ready_.load(std::memory_order_acquire)) {
    new (&endstream_mu_) std::mutex();
    new (&endstream_offsets_) std::vector<std::size_t>();
  }
}

PDFDocument::PDFDocument(PdfBytes data, std::size_t capacity)
    : data_(std::move(data)),
      cache_capacity_(capacity),
      cache_(make_object_cache(capacity)),
      page_cache_(kPageCacheCapacity),
      stream_objects_(make_stream_object_cache()),
      objstms_(make_objstm_cache()),
      objstm_bytes_(make_objstm_bytes_cache()) {
  LiveDocuments& live = live_documents();
  std::lock_guard lock(live.mu);
  live.docs.insert(this);
}

PDFDocument::~PDFDocument() {
  LiveDocuments& live = live_documents();
  std::lock_guard lock(live.mu);
  live.docs.erase(this);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_with_cache(std::span<const std::uint8_t> data,
                                                                 std::string_view password,
                                                                 std::size_t capacity) {
  return new_with_cache_inner(PdfBytes::copy_of(data), password, capacity);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_from_bytes_with_cache(PdfBytes data,
                                                                            std::string_view password,
                                                                            std::size_t capacity) {
  return new_with_cache_inner(std::move(data), password, capacity);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_from_mmap_with_cache(
    const std::filesystem::path& path, std::string_view password, std::size_t capacity) {
  PdfBytes bytes = QUARNEL_TRY(read_file_bytes(path));
  return new_with_cache_inner(std::move(bytes), password, capacity);
}

Result<std::shared_ptr<PDFDocument>> PDFDocument::new_with_cache_inner(PdfBytes data,
                                                                       std::string_view password,
                                                                       std::size_t capacity) {
  std::shared_ptr<PDFDocument> doc(new PDFDocument(std::move(data), capacity));
  // Reading the cross-reference data, and more so scanning a damaged file for its objects, reads
  // the whole file: both stop once the calling thread's call is cancelled.
  const CancelToken* cancel = current_cancel_token();
  bool rebuilt = false;
  if (auto start = doc->find_startxref()) {
    auto loaded = doc->load_xrefs(*start, cancel);
    if (!loaded && loaded.error().is_cancelled()) return fail(loaded.error());
    rebuilt = !loaded || doc->xrefs_.empty();
  } else {
    rebuilt = true;
  }
  // What was read through the sections before the rebuilt one joined them is let go with
  // them: the rebuilt section may find those objects elsewhere. What is read after, through
  // every section, stays (the catalog looked for in the object streams of a damaged file).
  if (rebuilt) {
    doc->xref_rebuilt_ = true;
    XRef fallback = QUARNEL_TRY(doc->load_xref_fallback(cancel));
    doc->clear_caches();
    QUARNEL_TRY_VOID(doc->add_fallback_section(std::move(fallback), cancel));
  } else if (!doc->catalog_reachable()) {
    // The chain loaded but points nowhere useful (offsets counted from a shifted header, stale
    // sections): scan the file so that the catalog and the encryption dictionary can be found.
    doc->xref_rebuilt_ = true;
    auto fallback = doc->load_xref_fallback(cancel);
    if (!fallback && fallback.error().is_cancelled()) return fail(fallback.error());
    if (fallback) {
      doc->clear_caches();
      QUARNEL_TRY_VOID(doc->add_fallback_section(std::move(*fallback), cancel));
    }
  }
  // What was read before decryption was set up is read again, decrypted.
  if (doc->names_encryption()) doc->clear_caches();
  QUARNEL_TRY_VOID(doc->set_up_security(password));
  doc->read_catalog_and_info();
  return doc;
}

bool PDFDocument::catalog_reachable() const {
  for (const XRef& x : xrefs_) {
    if (const PDFObject* enc = x.trailer.get("Encrypt")) {
      if (!resolve_internal_shared(*enc)) return false;
      break;
    }
  }
  for (const XRef& x : xrefs_) {
    if (const PDFObject* root = x.trailer.get("Root")) {
      auto r = resolve_internal_shared(*root);
      if (r && (*r)->if_dict()) return true;
    }
  }
  return false;
}

bool PDFDocument::names_encryption() const {
  return std::any_of(xrefs_.begin(), xrefs_.end(),
                     [](const XRef& x) { return x.trailer.contains("Encrypt"); });
}

void PDFDocument::clear_caches() {
  // Only while the document opens, before any other thread can see it.
  std::unique_ptr<ObjectCache> objects = std::exchange(cache_, make_object_cache(cache_capacity_));
  std::unique_ptr<StreamObjectCache> stream_objects =
      std::exchange(stream_objects_, make_stream_object_cache());
  std::unique_ptr<ObjStmCache> objstms = std::exchange(objstms_, make_objstm_cache());
  std::unique_ptr<ObjStmBytesCache> objstm_bytes =
      std::exchange(objstm_bytes_, make_objstm_bytes_cache());
  std::unordered_map<std::uint32_t, ChainEnd> chains;
  std::shared_ptr<const ObjStmIndex> index;
  {
    std::lock_guard lock(chains_mu_);
    chains.swap(chains_);
  }
  {
    std::unique_lock lock(objstm_index_mu_);
    index = std::move(objstm_index_);
  }
}

namespace {

// Producers may store any entry of the encryption dictionary as an indirect object, the crypt
// filter dictionaries under /CF and their entries included. The handler reads plain values, so
// these three fixed levels are resolved here; nothing deeper is ever read by it.
PDFDict resolve_encryption_entries(const PDFDocument& doc, const PDFDict& encrypt) {
  auto resolved = [&doc](const PDFObject& v) -> PDFObject {
    if (!v.if_ref()) return v;
    auto r = doc.resolve_shared(v);
    return r ? **r : PDFObject::null();
  };
  auto resolve_dict = [&resolved](const PDFDict& d) {
    std::vector<PDFDict::Entry> entries;
    entries.reserve(d.size());
    for (const auto& [key, value] : d) entries.emplace_back(key, resolved(value));
    return PDFDict::from_entries(std::move(entries));
  };
  std::vector<PDFDict::Entry> entries;
  entries.reserve(encrypt.size());
  for (const auto& [key, value] : encrypt) {
    PDFObject v = resolved(value);
    if (key == "CF") {
      if (const PDFDict* cf = v.if_dict()) {
        std::vector<PDFDict::Entry> filters;
        filters.reserve(cf->size());
        for (const auto& [name, filter] : *cf) {
          PDFObject f = resolved(filter);
          if (const PDFDict* fd = f.if_dict()) f = PDFObject::make_dict(resolve_dict(*fd));
          filters.emplace_back(name, std::move(f));
        }
        v = PDFObject::make_dict(PDFDict::from_entries(std::move(filters)));
      }
    }
    entries.emplace_back(key, std::move(v));
  }
  return PDFDict::from_entries(std::move(entries));
}

}  // namespace

Result<void> PDFDocument::set_up_security(std::string_view password) {
  for (const XRef& x : xrefs_) {
    const PDFObject* enc = x.trailer.get("Encrypt");
    if (enc == nullptr) continue;
    // No handler exists yet, so the dictionary is read as stored.
    SharedObject dict = QUARNEL_TRY(resolve_internal_shared(*enc));
    if (!dict->if_dict()) return fail(PdfError::type_error("dict", dict->type_name()));
    std::vector<std::string> ids;
    if (const PDFObject* id = x.trailer.get("ID")) {
      if (const PDFArray* arr = id->if_array()) {
        for (const PDFObject& e : *arr) {
          if (const std::string* s = e.if_string()) ids.push_back(*s);
        }
      }
    }
    if (const PDFObjRef* ref = enc->if_ref()) encrypt_objid_ = ref->objid;
    const PDFDict encrypt = resolve_encryption_entries(*this, *dict->if_dict());
    security_handler_ = QUARNEL_TRY(create_security_handler(encrypt, ids, password));
    return {};
  }
  return {};
}

void PDFDocument::read_catalog_and_info() {
  bool have_catalog = false;
  for (const XRef& x : xrefs_) {
    if (!have_catalog) {
      if (const PDFObject* root = x.trailer.get("Root")) {
        auto r = resolve_internal_shared(*root);
        if (r && (*r)->if_dict()) {
          catalog_ = *(*r)->if_dict();
          if (const PDFObjRef* ref = root->if_ref()) catalog_objid_ = ref->objid;
          have_catalog = true;
        }
      }
    }
    if (const PDFObject* info = x.trailer.get("Info")) {
      auto r = resolve_internal_shared(*info);
      if (r && (*r)->if_dict()) info_.push_back(*(*r)->if_dict());
    }
  }
}

std::vector<std::uint32_t> PDFDocument::get_objids() const {
  std::vector<std::uint32_t> ids;
  for (const XRef& x : xrefs_)
    for (const auto& [id, entry] : x.offsets) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::vector<std::uint32_t>> PDFDocument::get_xref_objids() const {
  std::vector<std::vector<std::uint32_t>> out;
  for (const XRef& x : xrefs_) out.push_back(x.get_objids());
  return out;
}

std::vector<std::pair<const PDFDict*, bool>> PDFDocument::get_trailers() const {
  std::vector<std::pair<const PDFDict*, bool>> out;
  for (const XRef& x : xrefs_) out.emplace_back(&x.trailer, x.is_fallback);
  return out;
}

bool PDFDocument::all_xrefs_are_fallback() const {
  return std::all_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; });
}

std::optional<std::int64_t> PDFDocument::page_tree_count() const {
  if (catalog_.empty()) return std::nullopt;
  const PDFObject* pages = catalog_.get("Pages");
  if (pages == nullptr) return std::nullopt;
  auto r = resolve_internal_shared(*pages);
  if (!r) return std::nullopt;
  const PDFDict* d = (*r)->if_dict();
  if (d == nullptr) return std::nullopt;
  const PDFObject* count = d->get("Count");
  if (count == nullptr) return std::nullopt;
  SharedObject hold;
  auto resolved = resolve_view(*count, hold);
  if (!resolved || (*resolved)->if_int() == nullptr) return std::nullopt;
  return *(*resolved)->if_int();
}

std::size_t PDFDocument::page_count() const {
  const auto count = page_tree_count();
  // A negative count is as unusable as a missing one (cast, it would read as nearly 2^64).
  if (!count || *count < 0) return 0;
  return static_cast<std::size_t>(*count);
}


}  // namespace quarnel
