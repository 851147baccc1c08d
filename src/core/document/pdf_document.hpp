// PDFDocument: an opened PDF file (ISO 32000-1, 7.5): its bytes, its cross-reference sections
// with their trailers, the catalog and information dictionaries, and the caches that object
// resolution and page building fill while the document is used.
//
// Thread-safety: after opening the document is immutable apart from its caches, each behind its
// own lock that is held only to look an entry up or to store it (never while an entry is
// built), so any number of threads may share one document through a shared_ptr.
//
// Fork: a child process has only the thread that forked, but a copy of every lock as it was,
// some perhaps held by a thread the child does not have. In the child, every live document
// starts with fresh locks, and with fresh caches wherever one was in use at the fork (the old
// one is abandoned, never touched again), so that a document works there as in the parent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/flate.hpp"
#include "document/lru_cache.hpp"
#include "document/security_handler.hpp"
#include "document/xref.hpp"
#include "model/object.hpp"
#include "utils/adaptive_mutex.hpp"
#include "utils/pdf_bytes.hpp"
#include "utils/shared_cache.hpp"

namespace quarnel {

class CancelToken;
class PDFPage;
class PageIndex;
class PageLabels;

// A resolved object shared between the object cache and its readers; never modified.
using SharedObject = std::shared_ptr<const PDFObject>;
// Objects by number: every object a reader still holds is found again, never parsed beside it;
// of the others, the most recently used are kept up to a count (the capacity) and a size.
using ObjectCache = SharedCache<std::uint32_t, PDFObject>;
// What reading one object out of an object stream gave (the object, or why it cannot be read),
// by the stream's object number (high half) and the object's index in it (low half).
using StreamObjectCache = SharedCache<std::uint64_t, Result<PDFObject>>;
// An object stream as the document keeps it, read once: where its objects are (its header), and
// for a stream inflated straight from the file's bytes, places to inflate it from part-way, so
// that an object is read again without inflating the whole stream (its decoded bytes are kept
// apart, in a cache bounded in bytes). Or why none of its objects can be read.
struct ObjStm {
  std::optional<PdfError> error;
  std::size_t first = 0;
  std::size_t n = 0;
  // The decoded length.
  std::size_t size = 0;
  // Each object's offset after `first`, by index, and the same sorted, without repeats: an
  // object's bytes end where the next one starts.
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> starts;
  // The stream's bytes in the file, and the places, when it can be inflated from part-way;
  // `plain` when they are not encoded at all (its objects are read where they stand). A stream
  // that other filters decode is given places when its decoded bytes are let go: its bytes
  // deflated anew in pieces (`deflated`, which `raw` then views).
  std::span<const std::uint8_t> raw;
  std::vector<std::uint8_t> deflated;
  bool plain = false;
  std::unique_ptr<const FlateIndex> places;
  // Whether the places its reads start from have their windows: those of a stream whose bytes
  // were kept when it was read get them when its bytes are let go.
  bool windows = false;
  // For a stream with places whose decoded bytes are not kept, and whose objects are a small
  // part of it (padding between them): the objects' own bytes, by sorted start, one after
  // another, and where each begins (one more for the end).
  std::vector<std::uint8_t> squeezed;
  std::vector<std::uint32_t> squeezed_at;
  // Held while the stream is decoded again whole when its decoded bytes pass what their cache
  // keeps, so that one worker at a time does it and the others find its bytes.
  mutable std::mutex remake;
  std::uint64_t bytes() const;
};
using ObjStmCache = SharedCache<std::uint32_t, ObjStm>;
using ObjStmBytesCache = SharedCache<std::uint32_t, std::vector<std::uint8_t>>;
using PageCache = LruCache<std::size_t, std::shared_ptr<const PDFPage>>;
// Byte code to text, as a font's Encoding object builds it.

// Renews the locks and caches of every live document; for a forked child's fork handler only.
void renew_documents_after_fork();

// About what a parsed object costs to hold: its values, and the bytes of a stream that are its
// own rather than a view of the file's buffer.
std::uint64_t parsed_object_bytes(const PDFObject& obj, const PdfBytes& file);

namespace detail {
// The documents' part of the library's fork handlers (api/fork_handlers.hpp): the set of live
// documents is locked across the fork, and a child renews every document in it.
void documents_before_fork();
void documents_after_fork_in_parent();
void documents_after_fork_in_child();
}  // namespace detail

class PDFDocument {
 public:
  static constexpr std::size_t kPageCacheCapacity = 64;
  static constexpr std::size_t kDefaultObjectCacheCapacity = 1024;

  // Opening reads the cross-reference data, or scans a damaged file for its objects: either stops
  // (the open fails as "cancelled") once the calling thread's cancel token is set.
  // Copies the bytes once.
  static Result<std::shared_ptr<PDFDocument>> new_with_cache(std::span<const std::uint8_t> data,
                                                             std::string_view password,
                                                             std::size_t capacity);
  // Shares the buffer without copying.
  static Result<std::shared_ptr<PDFDocument>> new_from_bytes_with_cache(PdfBytes data,
                                                                        std::string_view password,
                                                                        std::size_t capacity);
  // Reads the whole file into memory of its own: not a map (file_input.hpp says why).
  static Result<std::shared_ptr<PDFDocument>> new_from_mmap_with_cache(
      const std::filesystem::path& path, std::string_view password, std::size_t capacity);
  static Result<std::shared_ptr<PDFDocument>> new_with_cache_inner(PdfBytes data,
                                                                   std::string_view password,
                                                                   std::size_t capacity);

  PDFDocument(const PDFDocument&) = delete;
  PDFDocument& operator=(const PDFDocument&) = delete;
  ~PDFDocument();

  // --- the file and its sections
  const PdfBytes& data() const { return data_; }
  std::span<const std::uint8_t> as_slice() const { return data_.span(); }
  std::size_t len() const { return data_.size(); }
  PdfBytes as_bytes() const { return data_; }
  const std::vector<XRef>& xrefs() const { return xrefs_; }
  const PDFDict& catalog() const { return catalog_; }
  // The catalog's object number (the trailer's "Root" reference); none when the trailer gives the
  // catalog in place or gives none.
  std::optional<std::uint32_t> catalog_objid() const { return catalog_objid_; }
  const std::vector<PDFDict>& info() const { return info_; }
  const PDFSecurityHandler* security_handler() const { return security_handler_.get(); }

  std::vector<std::uint32_t> get_objids() const;
  std::vector<std::vector<std::uint32_t>> get_xref_objids() const;
  std::vector<std::pair<const PDFDict*, bool>> get_trailers() const;
  bool all_xrefs_are_fallback() const;
  // Whether the rebuild scan ran while the document opened: its cross-reference chain could not
  // be read, or led to no usable catalog.
  bool xref_rebuilt() const { return xref_rebuilt_; }
  // "Count" of the root page-tree node; 0 on every problem, a negative Count included.
  std::size_t page_count() const;
  std::size_t get_page_count() const { return page_count(); }

  // --- object resolution (safe from any thread)
  Result<SharedObject> getobj_shared(std::uint32_t objid) const;
  Result<PDFObject> getobj(std::uint32_t objid) const;
  // For a page object that getobj_shared cannot read: the object read again with its unreadable
  // dictionary entries left out (they count as absent), so the page keeps its place. Not cached.
  Result<SharedObject> getobj_leaving_out_bad_entries(std::uint32_t objid) const;
  Result<SharedObject> resolve_internal_shared(const PDFObject& obj) const;
  Result<SharedObject> resolve_shared(const PDFObject& obj) const { return resolve_internal_shared(obj); }
  // The same without copying a direct value: it is read where it stands (`obj` must outlive the
  // result), and only what a reference leads to is held, by `hold`.
  Result<const PDFObject*> resolve_view(const PDFObject& obj, SharedObject& hold) const;
  Result<PDFObject> resolve(const PDFObject& obj) const;
  Result<PDFObject> resolve_internal(const PDFObject& obj) const { return resolve(obj); }
  PDFObject decrypt_object(PDFObject obj, std::uint32_t objid, std::uint16_t genno) const;

  // Reference chains (an object whose whole value is a reference to another): where each chain
  // met so far ends, so that it is followed once per document. `end` is the first object of
  // the chain whose value is not a reference (or could not be read), named by a reference of
  // generation `end_genno`; for a chain that closes a cycle, `cycle` is set and `end` is the
  // object met twice when the chain is followed from this one. `root` names the chain: its end,
  // or for a cycle the same object of the cycle from every link that leads into it.
  struct ChainEnd {
    std::uint32_t end = 0;
    bool cycle = false;
    std::uint32_t root = 0;
    std::uint32_t end_genno = 0;
  };
  // Where the chain through `objid` (an object whose value is a reference) ends, followed now
  // if no reader followed it before; nothing when the object cannot be read or is no link.
  std::optional<ChainEnd> follow_chain(std::uint32_t objid) const;

  // --- objects at offsets and in object streams
  // `leave_out_bad_entries`: see PDFParser::parse_object_leaving_out_bad_entries.
  Result<PDFObject> parse_object_at(std::size_t pos, bool scan_for_end,
                                    bool leave_out_bad_entries = false) const;
  Result<PDFObject> parse_object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                             bool leave_out_bad_entries = false) const;
  Result<std::optional<PDFObject>> find_obj_in_objstms(std::uint32_t objid) const;

  // --- stream decoding
  Result<std::vector<std::uint8_t>> decode_stream(const PDFStream& stream) const;
  Result<std::vector<std::uint8_t>> decode_stream_with_objid(const PDFStream& stream,
                                                             std::uint32_t objid,
                                                             std::uint16_t genno) const;
  Result<std::vector<std::uint8_t>> apply_filters(std::span<const std::uint8_t> data,
                                                  const PDFStream& stream) const;

  // --- pages
  const PageIndex& page_index() const;
  // The same, stopped (nothing kept) as "cancelled" once `cancel` is set.
  Result<const PageIndex*> page_index(const CancelToken* cancel) const;
  bool page_index_ready() const {
    return page_index_ready_.load(std::memory_order_acquire) != nullptr;
  }
  void cache_page(std::size_t index, std::shared_ptr<const PDFPage> page) const;
  std::optional<std::shared_ptr<const PDFPage>> get_cached_page(std::size_t index) const;
  Result<std::shared_ptr<const PDFPage>> get_page_cached(std::size_t index) const;
  Result<std::vector<std::array<double, 4>>> page_mediaboxes(
      const CancelToken* cancel = nullptr) const;
  // The label sequence from the catalog's "PageLabels" (NoPageLabels when there is none).
  Result<PageLabels> get_page_labels() const;
  // A damaged file in which no page is found: the rebuild scan ran and neither the page tree nor
  // the scan of the objects gives a page. The page roads refuse such a file instead of reading
  // it as empty, while its objects stay readable; a sound file with an empty page tree is not
  // one. Stops at the first page found, so it costs little on a file that has pages.
  bool damaged_without_pages() const;

  // --- caches that higher layers keep per document (the font layer keeps the code-to-text
  // tables of encoding objects here, shared by every font built from the document). Made on
  // first use from any thread and kept for the document's lifetime; the document never needs
  // to know their types.
  template <typename Cache>
  Cache& layer_cache() const {
    std::lock_guard lock(layer_caches_mu_);
    std::shared_ptr<void>& slot = layer_caches_[std::type_index(typeid(Cache))];
    if (!slot) slot = std::make_shared<Cache>();
    return *static_cast<Cache*>(slot.get());
  }

  std::size_t object_cache_capacity() const { return cache_capacity_; }
  // What the parsed objects the cache itself keeps cost (estimated), past those readers hold.
  std::uint64_t object_cache_bytes() const { return cache_ ? cache_->recent_bytes() : 0; }
  // The same for the objects read out of object streams.
  std::uint64_t stream_object_cache_bytes() const { return stream_objects_->recent_bytes(); }

 private:
  friend class PDFDocumentTestAccess;  // tests install a security handler

  // The root page-tree node's "Count" as the file gives it, when it is an integer.
  std::optional<std::int64_t> page_tree_count() const;

  struct ObjStmLocation {
    std::uint32_t stream_objid;
    std::size_t index;
  };
  using ObjStmIndex = std::unordered_map<std::uint32_t, ObjStmLocation>;

  PDFDocument(PdfBytes data, std::size_t capacity);
  static std::unique_ptr<ObjectCache> make_object_cache(std::size_t capacity);
  static std::unique_ptr<StreamObjectCache> make_stream_object_cache();
  static std::unique_ptr<ObjStmCache> make_objstm_cache();
  static std::unique_ptr<ObjStmBytesCache> make_objstm_bytes_cache();

  // Opening.
  void parse_xrefs();
  bool catalog_reachable() const;
  Result<void> set_up_security(std::string_view password);
  void read_catalog_and_info();
  // Whether a trailer names an encryption dictionary.
  bool names_encryption() const;
  void clear_caches();

  // Cross-reference loading.
  Result<std::size_t> find_startxref() const;
  Result<void> load_xrefs(std::size_t start, const CancelToken* cancel);
  // Each stopped as "cancelled" once `cancel` is set.
  Result<XRef> load_xref_at(std::size_t pos, const CancelToken* cancel = nullptr) const;
  Result<XRef> load_traditional_xref(std::size_t pos, const CancelToken* cancel = nullptr) const;
  Result<XRef> load_xref_stream(std::size_t pos, const CancelToken* cancel = nullptr) const;
  // The scan of every object header of a damaged file, and the search for its trailer; stopped
  // as "cancelled" once `cancel` is set.
  Result<XRef> load_xref_fallback(const CancelToken* cancel) const;
  // Nothing also once `cancel` is set.
  std::optional<std::size_t> find_trailer(const CancelToken* cancel) const;
  // A catalog dictionary among the objects a rebuilt section found, else among the objects of
  // the file's object streams; for files whose trailer did not survive.
  Result<std::optional<PDFObjRef>> find_catalog(const XRef& section,
                                                const CancelToken* cancel) const;
  // Appends a rebuilt section, naming the catalog it found when its trailer has none.
  Result<void> add_fallback_section(XRef section, const CancelToken* cancel);
  PDFDict parse_trailer_at(std::size_t keyword_pos) const;

  // Object streams.
  // The stream as the document keeps it, read (decoded once, its header read) on first need;
  // `decoded` is set to its bytes when it was decoded now. An error that came from the stream's
  // own bytes is kept as its answer. `index` is checked against the stream's count first.
  // With `ids`, the numbers of the stream's objects as its header gives them, when this call
  // read the header (left empty when the stream was known already, or its header is bad).
  Result<std::shared_ptr<const ObjStm>> objstm(
      std::uint32_t stream_objid, std::size_t index,
      std::shared_ptr<const std::vector<std::uint8_t>>& decoded,
      std::vector<std::uint32_t>* ids = nullptr) const;
  // Object `index` of the stream, parsed out of its kept bytes (`decoded`, else those of the
  // cache), else out of the stretch inflated from the place before it, else out of the stream
  // decoded again whole.
  Result<PDFObject> read_objstm_object(std::uint32_t stream_objid, const ObjStm& stream,
                                       std::size_t index, bool leave_out_bad_entries,
                                       std::shared_ptr<const std::vector<std::uint8_t>> decoded) const;
  // The stream decoded whole, again, into the cache of decoded bytes.
  Result<std::shared_ptr<const std::vector<std::uint8_t>>> decode_objstm_again(
      std::uint32_t stream_objid, const ObjStm& stream) const;
  // Keeps a stream's decoded bytes (costing `cost`) in the cache of decoded bytes. A stream whose
  // bytes that lets go, and that has no places with windows, gets them from those bytes.
  std::shared_ptr<const std::vector<std::uint8_t>> keep_objstm_bytes(
      std::uint32_t stream_objid, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
      std::uint64_t cost) const;
  // Keeps the stream in the place of `stream`, read from places with windows made from `data`
  // (its decoded bytes): its own places, or for one that other filters decode, those of its
  // bytes deflated anew in pieces. So its objects are read again a stretch at a time.
  void give_objstm_places(std::uint32_t stream_objid, const ObjStm& stream,
                          std::span<const std::uint8_t> data) const;
  // Object `index` of the stream, from the cache of objects read out of streams (which keeps
  // it, or why it cannot be read), else read by read_objstm_object. `bytes` (when given) is set
  // to what the object costs once parsed when it was read now, so that the object cache need
  // not measure it again; it is left alone otherwise. `kept_apart` (when given) tells whether
  // that cache keeps it.
  Result<SharedObject> object_from_stream(std::uint32_t stream_objid, std::size_t index,
                                          std::uint64_t* bytes = nullptr,
                                          bool* kept_apart = nullptr) const;
  Result<SharedObject> find_shared_in_objstms(std::uint32_t objid) const;
  std::shared_ptr<const ObjStmIndex> build_objstm_index() const;
  // Whether the object the document reads under `objid` is the one whose header is at `offset`.
  bool reads_at(std::uint32_t objid, std::size_t offset) const;
  // The index, built on first use; nothing while it is being built on this thread.
  std::shared_ptr<const ObjStmIndex> objstm_index() const;
  // `bytes` and `kept_apart` as for object_from_stream.
  Result<SharedObject> lookup_sections(std::uint32_t objid, bool leave_out_bad_entries = false,
                                       std::uint64_t* bytes = nullptr,
                                       bool* kept_apart = nullptr) const;

  std::optional<ChainEnd> chain_end(std::uint32_t objid) const;
  void remember_chain(const std::vector<std::uint32_t>& path, std::size_t cycle_from,
                      ChainEnd end) const;

  PdfBytes data_;
  std::vector<XRef> xrefs_;
  PDFDict catalog_;
  std::optional<std::uint32_t> catalog_objid_;
  std::vector<PDFDict> info_;
  std::size_t cache_capacity_;
  bool xref_rebuilt_ = false;

  // Off (null) with a capacity of 0. Replaced only while the document opens and in a forked
  // child; its own lock guards it otherwise.
  mutable std::unique_ptr<ObjectCache> cache_;
  // Every worker of a call looks a page up and keeps it here, a lock held for a moment: a
  // worker that finds it held spins rather than sleeps.
  mutable AdaptiveMutex page_cache_mu_;
  mutable PageCache page_cache_;
  mutable std::mutex layer_caches_mu_;
  mutable std::unordered_map<std::type_index, std::shared_ptr<void>> layer_caches_;
  mutable std::shared_mutex objstm_index_mu_;
  mutable std::shared_ptr<const ObjStmIndex> objstm_index_;
  // Never null; replaced only while the document opens and in a forked child.
  mutable std::unique_ptr<StreamObjectCache> stream_objects_;
  // Object streams: their headers and places (limits::kMaxObjectStreamIndexBytes), and their
  // decoded bytes (limits::kMaxKeptObjectStreamBytes); as above.
  mutable std::unique_ptr<ObjStmCache> objstms_;
  mutable std::unique_ptr<ObjStmBytesCache> objstm_bytes_;
  // Part of the document's own structure: one entry per object that is a link of a chain.
  mutable std::mutex chains_mu_;
  mutable std::unordered_map<std::uint32_t, ChainEnd> chains_;

  std::unique_ptr<PDFSecurityHandler> security_handler_;
  // The object number of the encryption dictionary, which stays as stored when it is reloaded.
  std::optional<std::uint32_t> encrypt_objid_;

  // Built once, under the lock, while other threads wait; read without it once published. A
  // caller with a cancel token tries it in steps, so that it can stop waiting for another
  // thread's build.
  mutable std::mutex page_index_mu_;
  mutable std::unique_ptr<PageIndex> page_index_;
  mutable std::atomic<const PageIndex*> page_index_ready_{nullptr};

  // Where "endstream" occurs in the file, ascending, found in one pass on first use: a stream
  // whose length cannot be trusted ends at the next one, and a damaged file of many stream
  // headers without it would otherwise search to the end of the file once per stream.
  std::size_t next_endstream(std::size_t from) const;

 public:
  // Bytes searched for "endstream" so far: the file's size once it was needed, for tests.
  std::size_t endstream_bytes_searched() const { return endstream_bytes_searched_.load(); }

 private:
  mutable std::atomic<std::size_t> endstream_bytes_searched_{0};
  mutable std::mutex endstream_mu_;
  mutable std::atomic<bool> endstream_ready_{false};
  mutable std::vector<std::size_t> endstream_offsets_;

  // In a forked child, while it has one thread: see the head comment.
  void renew_after_fork() const;
  friend void renew_documents_after_fork();
};

}  // namespace quarnel
