// Object resolution: object numbers and references to shared objects through the sections,
// the object-stream index and the least-recently-used object cache.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "document/pdf_document.hpp"
#include "limits.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

namespace {

// Object numbers whose loading is in progress on this thread, for every document it uses: a
// chain of guards on the stack, so the thread-local itself is one pointer. Nested loads are
// bounded, so walking the chain is as cheap as searching a short array.
class ThreadLocalGuard;
QUARNEL_THREAD_LOCAL const ThreadLocalGuard* RESOLVING = nullptr;

class ThreadLocalGuard {
 public:
  explicit ThreadLocalGuard(std::uint32_t objid)
      : objid_(objid), depth_(RESOLVING == nullptr ? 1 : RESOLVING->depth_ + 1), outer_(RESOLVING) {
    RESOLVING = this;
  }
  ~ThreadLocalGuard() { RESOLVING = outer_; }
  ThreadLocalGuard(const ThreadLocalGuard&) = delete;
  ThreadLocalGuard& operator=(const ThreadLocalGuard&) = delete;

  static bool resolving(std::uint32_t objid) {
    for (const ThreadLocalGuard* g = RESOLVING; g != nullptr; g = g->outer_)
      if (g->objid_ == objid) return true;
    return false;
  }
  static std::size_t depth() { return RESOLVING == nullptr ? 0 : RESOLVING->depth_; }

 private:
  std::uint32_t objid_;
  std::size_t depth_;
  const ThreadLocalGuard* outer_;
};

PdfError circular(std::uint32_t objid) {
  return PdfError::syntax_error(fmt::format("circular reference detected for obj {}", objid));
}

}  // namespace

// What a parsed object costs to hold: its values, and the bytes of a stream that are its
// own rather than a view of the file's buffer. Parsed values nest no deeper than the parser
// allows, so the recursion is bounded.
std::uint64_t parsed_object_bytes(const PDFObject& obj, const PdfBytes& file) {
  // A value holding nothing on the heap costs its slot alone, counted without a call: arrays of
  // tens of thousands of numbers are measured for every object read.
  auto cost = [&file](const PDFObject& v) -> std::uint64_t {
    const PDFObject::Type t = v.type();
    if (t <= PDFObject::Type::Real || t == PDFObject::Type::Ref) return sizeof(PDFObject);
    return parsed_object_bytes(v, file);
  };
  std::uint64_t n = sizeof(PDFObject);
  if (const std::string* s = obj.if_string()) {
    n += s->capacity();
  } else if (const std::string* name = obj.if_name()) {
    n += name->capacity();
  } else if (const PDFNumbers* numbers = obj.if_numbers()) {
    n += numbers->bytes();
  } else if (const PDFArray* a = obj.if_array()) {
    for (const PDFObject& e : *a) n += cost(e);
  } else if (const PDFDict* d = obj.if_dict()) {
    for (const auto& [k, v] : *d) n += k.capacity() + cost(v);
  } else if (const PDFStream* st = obj.if_stream()) {
    for (const auto& [k, v] : st->attrs) n += k.capacity() + cost(v);
    if (!st->rawdata.shares_storage_with(file)) n += st->rawdata.size();
    if (st->data) n += st->data->capacity();
  }
  return n;
}

Result<SharedObject> PDFDocument::lookup_sections(std::uint32_t objid, bool leave_out_bad_entries,
                                                  std::uint64_t* bytes, bool* kept_apart) const {
  for (const XRef& x : xrefs_) {
    auto it = x.offsets.find(objid);
    if (it == x.offsets.end()) continue;
    const XRefEntry& e = it->second;
    if (e.in_stream) {
      // The object stream was decrypted as a whole when it was loaded.
      const std::uint32_t stream = e.stream_objid.value_or(0);
      if (leave_out_bad_entries) {
        if (auto obj = parse_object_from_stream(stream, e.offset, true))
          return std::make_shared<const PDFObject>(std::move(*obj));
      } else {
        bool apart = false;
        if (auto obj = object_from_stream(stream, e.offset, bytes, &apart)) {
          if (kept_apart != nullptr) *kept_apart = apart;
          return obj;
        }
      }
      continue;
    }
    auto obj = parse_object_at(e.offset, x.is_fallback, leave_out_bad_entries);
    if (!obj) continue;
    if (security_handler_)
      return std::make_shared<const PDFObject>(
          decrypt_object(std::move(*obj), objid, static_cast<std::uint16_t>(e.genno)));
    return std::make_shared<const PDFObject>(std::move(*obj));
  }
  return fail(PdfError::object_not_found(objid));
}

Result<SharedObject> PDFDocument::getobj_shared(std::uint32_t objid) const {
  if (objid == 0) return fail(PdfError::object_not_found(0));
  if (ThreadLocalGuard::resolving(objid)) return fail(circular(objid));
  // Nested loads (a "Length" inside an object stream inside ...) recurse; bound them so that a
  // crafted chain cannot exhaust the stack.
  if (ThreadLocalGuard::depth() >= limits::kMaxResolveDepth)
    return fail(PdfError::syntax_error(fmt::format("object nesting too deep at obj {}", objid)));
  ThreadLocalGuard guard(objid);

  std::optional<PdfError> error;
  // What the object costs, when reading it measured it already (read out of a stream now).
  constexpr std::uint64_t kUnmeasured = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t measured = kUnmeasured;
  // `kept_apart`: set when the cache of objects read out of streams keeps what was found.
  auto load = [&](bool* kept_apart) -> SharedObject {
    auto obj = lookup_sections(objid, false, &measured, kept_apart);
    // With the index also consulted in rebuilt documents, a damaged file written with object
    // streams keeps the objects that live inside them.
    if (!obj) {
      if (auto found = find_shared_in_objstms(objid); found && *found) obj = std::move(*found);
    }
    if (!obj) {
      error = PdfError::object_not_found(objid);
      return nullptr;
    }
    return std::move(*obj);
  };
  if (!cache_) {
    count_made(MadeKind::Object);
    SharedObject shared = load(nullptr);
    if (!shared) return fail(std::move(*error));
    return shared;
  }
  bool found = false;
  if (SharedObject hit = cache_->find(objid, found); found && hit) return hit;
  bool kept_apart = false;
  SharedObject shared = load(&kept_apart);
  // A load that failed may have failed for where it was asked from (a nested load too deep, a
  // cycle through a stream's Length): it is not remembered.
  if (!shared) return fail(error ? std::move(*error) : PdfError::object_not_found(objid));
  // An object read out of an object stream is kept by the cache of objects read out of streams:
  // keeping it here too would cost a second entry for each.
  if (kept_apart) return shared;
  const std::uint64_t bytes = measured != kUnmeasured ? measured : parsed_object_bytes(*shared, data_);
  // Another reader may have kept it meanwhile: its object is the one everybody shares.
  return cache_->put(objid, ObjectCache::Made{std::move(shared), bytes, true});
}

Result<SharedObject> PDFDocument::getobj_leaving_out_bad_entries(std::uint32_t objid) const {
  if (objid == 0) return fail(PdfError::object_not_found(0));
  if (ThreadLocalGuard::resolving(objid)) return fail(circular(objid));
  if (ThreadLocalGuard::depth() >= limits::kMaxResolveDepth)
    return fail(PdfError::syntax_error(fmt::format("object nesting too deep at obj {}", objid)));
  ThreadLocalGuard guard(objid);
  return lookup_sections(objid, true);
}

Result<PDFObject> PDFDocument::getobj(std::uint32_t objid) const {
  SharedObject obj = QUARNEL_TRY(getobj_shared(objid));
  return *obj;
}

std::optional<PDFDocument::ChainEnd> PDFDocument::chain_end(std::uint32_t objid) const {
  std::lock_guard lock(chains_mu_);
  auto it = chains_.find(objid);
  if (it == chains_.end()) return std::nullopt;
  return it->second;
}

void PDFDocument::remember_chain(const std::vector<std::uint32_t>& path, std::size_t cycle_from,
                                 ChainEnd end) const {
  std::lock_guard lock(chains_mu_);
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Followed from a link inside the cycle, the link itself is the object met twice.
    const ChainEnd here = i >= cycle_from ? ChainEnd{path[i], true, end.root, 0} : end;
    chains_.try_emplace(path[i], here);
  }
}

std::optional<PDFDocument::ChainEnd> PDFDocument::follow_chain(std::uint32_t objid) const {
  if (std::optional<ChainEnd> known = chain_end(objid)) return known;
  // Following it remembers where each of its links leads; its value is not needed here.
  (void)resolve_internal_shared(PDFObject::make_ref(PDFObjRef{objid, 0}));
  return chain_end(objid);
}

Result<SharedObject> PDFDocument::resolve_internal_shared(const PDFObject& obj) const {
  const PDFObjRef* ref = obj.if_ref();
  if (ref == nullptr) return std::make_shared<const PDFObject>(obj);
  std::uint32_t id = ref->objid;
  SharedObject current = QUARNEL_TRY(getobj_shared(id));
  if (current->if_ref() == nullptr) return current;
  // A chain followed before is not followed again: its end is taken at once.
  if (std::optional<ChainEnd> known = chain_end(id)) {
    if (known->cycle) return fail(circular(known->end));
    id = known->end;
    current = QUARNEL_TRY(getobj_shared(id));
    if (current->if_ref() == nullptr) return current;
  }
  // A chain met for the first time (or whose end could not be read when it was followed):
  // followed to its end, and where each of its links leads remembered for every later reader.
  std::vector<std::uint32_t> path{id};
  std::unordered_set<std::uint32_t> visited{id};
  while (const PDFObjRef* next = current->if_ref()) {
    count_made(MadeKind::ChainStep);
    std::uint32_t to = next->objid;
    std::uint32_t to_genno = next->genno;
    // The link itself, then, when its chain was followed before, where that chain ends.
    for (int hop = 0; hop < 2; ++hop) {
      if (!visited.insert(to).second) {
        const auto at = static_cast<std::size_t>(std::find(path.begin(), path.end(), to) - path.begin());
        remember_chain(path, at, ChainEnd{to, true, to, 0});
        return fail(circular(to));
      }
      if (hop == 1) break;
      std::optional<ChainEnd> known = chain_end(to);
      if (!known) break;
      if (known->cycle) {
        remember_chain(path, path.size(), ChainEnd{known->end, true, known->root, 0});
        return fail(circular(known->end));
      }
      to = known->end;
      to_genno = known->end_genno;
    }
    auto loaded = getobj_shared(to);
    if (!loaded) {
      // Where the chain was cut is remembered as its end, so that the next reader starts
      // there: if the object can be read then, the walk goes on from it.
      remember_chain(path, path.size(), ChainEnd{to, false, to, to_genno});
      return fail(loaded.error());
    }
    current = std::move(*loaded);
    if (current->if_ref() != nullptr) path.push_back(to);
    else remember_chain(path, path.size(), ChainEnd{to, false, to, to_genno});
  }
  return current;
}

Result<const PDFObject*> PDFDocument::resolve_view(const PDFObject& obj, SharedObject& hold) const {
  if (obj.if_ref() == nullptr) return &obj;
  hold = QUARNEL_TRY(resolve_internal_shared(obj));
  return hold.get();
}

Result<PDFObject> PDFDocument::resolve(const PDFObject& obj) const {
  if (obj.if_ref() == nullptr) return obj;
  SharedObject shared = QUARNEL_TRY(resolve_internal_shared(obj));
  return *shared;
}

PDFObject PDFDocument::decrypt_object(PDFObject obj, std::uint32_t objid, std::uint16_t genno) const {
  if (!security_handler_) return obj;
  // Never encrypted (ISO 32000-1, 7.5.8 and 7.6.1): the encryption dictionary and
  // cross-reference streams. Decrypting them would garble what a caller reads of them.
  if (encrypt_objid_ && *encrypt_objid_ == objid) return obj;
  if (PDFStream* st = obj.if_stream()) {
    const PDFObject* type = st->attrs.get("Type");
    if (type != nullptr && type->if_name() != nullptr && *type->if_name() == "XRef") {
      st->set_objid(objid, genno);
      st->rawdata_decrypted = true;  // plain as stored: nothing left to decrypt
      return obj;
    }
  }
  const PDFSecurityHandler& h = *security_handler_;
  // Depth is bounded by the parser's nesting limit.
  auto walk = [&](auto& self, PDFObject& o) -> void {
    if (const std::string* s = o.if_string()) {
      auto bytes = h.decrypt_string(objid, genno, {reinterpret_cast<const std::uint8_t*>(s->data()), s->size()});
      o = PDFObject::make_string(std::string(bytes.begin(), bytes.end()));
    } else if (o.if_numbers() != nullptr) {
      // Numbers alone: nothing to decrypt.
    } else if (PDFArray* a = o.if_array()) {
      for (PDFObject& e : *a) self(self, e);
    } else if (PDFDict* d = o.if_dict()) {
      PDFDict out;
      for (const auto& [k, v] : *d) {
        PDFObject copy = v;
        self(self, copy);
        out.set(k, std::move(copy));
      }
      *d = std::move(out);
    } else if (PDFStream* st = o.if_stream()) {
      PDFObject attrs = PDFObject::make_dict(std::move(st->attrs));
      self(self, attrs);
      st->attrs = std::move(*attrs.if_dict());
      st->set_objid(objid, genno);
      st->set_rawdata_decrypted(h.decrypt_stream(objid, genno, st->get_rawdata(), st->attrs));
    }
  };
  walk(walk, obj);
  return obj;
}

}  // namespace quarnel

