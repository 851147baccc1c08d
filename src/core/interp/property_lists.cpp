#include "interp/property_lists.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

PropertyListCache::PropertyListCache()
    : SharedCache(MadeKind::PropertyList, limits::kMaxRecentPropertyListBytes,
                  limits::kMaxRecentPropertyLists, /*counted=*/true, /*page_held=*/true) {}

namespace {

// The key variant of an object named inside a list (a list named by reference is kept as it
// is, under the plain key: cut by the bound, it still gives its first values).
constexpr std::uint64_t kPart = 1;

// About what one converted value costs to hold, besides the bytes of its text.
constexpr std::uint64_t kValueBytes = sizeof(PDFStackValue) + sizeof(std::string);

// A conversion looks at the cancel token once every this many values.
constexpr std::uint64_t kValuesPerCancelLook = 4096;

std::atomic<std::uint64_t> g_values_converted{0};

using Cycle = std::vector<std::uint32_t>;

// An object on the way from the object being converted to the value at hand, read in place.
struct Step {
  std::uint32_t objid;
  bool in_cycle;  // already among the objects of a cycle this conversion cut
};

// The conversion of one object: what it may still spend, how deep it went, what it holds of
// its own, and the reference cycles it went round.
struct Run {
  std::uint64_t left = limits::kMaxPropertyValuesPerList;
  std::size_t deepest = 0;
  std::uint64_t own_bytes = 0;
  Cycle cycle;         // objects of the cycles it cut itself
  std::vector<std::shared_ptr<const Cycle>> shared_cycles;  // those of what it shares
};

// Whether an object of the sorted `cycle` is on `path`.
bool meets(const Cycle& cycle, const std::vector<Step>& path) {
  return std::any_of(path.begin(), path.end(), [&](const Step& s) {
    return std::binary_search(cycle.begin(), cycle.end(), s.objid);
  });
}

class Converter {
 public:
  Converter(const ContentDocument* doc, PropertyListCache* cache, const CancelToken* cancel)
      : doc_(doc), cache_(cache), cancel_(cancel) {}
  ~Converter() { g_values_converted.fetch_add(converted_, std::memory_order_relaxed); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // `obj`, written at `key` (null: nowhere of its own), converted as one object: its values
  // start at `depth`, and `path` holds the references that led to it. With `part`, it is an
  // object a list names: when it never fits in a list, only that is kept.
  std::shared_ptr<const ConvertedValue> object(const SourceKey* key, const PDFObject& obj,
                                               std::size_t depth, std::vector<Step>& path,
                                               bool part = false) {
    auto make = [&] {
      PropertyListCache::Made made = convert_object(obj, depth, path);
      if (part && too_large(*made.value)) {
        auto out = std::make_shared<ConvertedValue>();
        out->values = limits::kMaxPropertyValuesPerList + 1;
        out->left_out = true;
        out->cycle = made.value->cycle;
        made.bytes = sizeof(ConvertedValue) + cycle_bytes(*out);
        made.value = std::move(out);
      }
      // A conversion stopped part-way is this caller's alone.
      made.keep = !cancelled_;
      return made;
    };
    if (key == nullptr) return make().value;
    return cache_->get_or_make(*key, make);
  }

 private:
  // Named inside a list, a value that passed the bound, or one nested so deep that no place
  // in a list leaves it room, never fits.
  static bool too_large(const ConvertedValue& v) {
    return v.values >= limits::kMaxPropertyValuesPerList || v.height + 2 >= limits::kMaxNesting;
  }
  static std::uint64_t cycle_bytes(const ConvertedValue& v) {
    return v.cycle ? sizeof(Cycle) + v.cycle->size() * sizeof(std::uint32_t) : 0;
  }

  PropertyListCache::Made convert_object(const PDFObject& obj, std::size_t depth,
                                         std::vector<Step>& path) {
    Run run;
    run.deepest = depth;
    auto out = std::make_shared<ConvertedValue>();
    out->value = convert(obj, depth, path, run);
    out->values = limits::kMaxPropertyValuesPerList - run.left;
    out->height = run.deepest - depth;
    out->cycle = cycle_of(run);
    return {out, sizeof(ConvertedValue) + run.own_bytes + cycle_bytes(*out)};
  }

  // The objects of every cycle a conversion went round: its own and those of what it shares,
  // one set shared where it adds nothing to one of them.
  static std::shared_ptr<const Cycle> cycle_of(Run& run) {
    auto& shared = run.shared_cycles;
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    if (run.cycle.empty() && shared.empty()) return nullptr;
    if (run.cycle.empty() && shared.size() == 1) return shared.front();
    Cycle all = std::move(run.cycle);
    for (const auto& c : shared) all.insert(all.end(), c->begin(), c->end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return std::make_shared<const Cycle>(std::move(all));
  }

  std::optional<PDFStackValue> convert(const PDFObject& obj, std::size_t depth,
                                       std::vector<Step>& path, Run& run) {
    if (cancelled_ || depth >= limits::kMaxNesting || run.left == 0) return std::nullopt;
    if (++converted_ % kValuesPerCancelLook == 0 && cancel_requested(cancel_)) {
      cancelled_ = true;
      return std::nullopt;
    }
    --run.left;
    run.deepest = std::max(run.deepest, depth);
    run.own_bytes += kValueBytes;
    ++frames_;
    auto out = value(obj, depth, path, run);
    --frames_;
    return out;
  }

  std::optional<PDFStackValue> value(const PDFObject& obj, std::size_t depth,
                                     std::vector<Step>& path, Run& run) {
    switch (obj.type()) {
      case PDFObject::Type::Null:
      case PDFObject::Type::Stream: return std::nullopt;
      case PDFObject::Type::Bool: return PDFStackValue(*obj.if_bool());
      case PDFObject::Type::Int: return PDFStackValue(*obj.if_int());
      case PDFObject::Type::Real: return PDFStackValue(*obj.if_real());
      case PDFObject::Type::Name:
        run.own_bytes += obj.if_name()->size();
        return PDFStackValue(PDFStackValue::Name{*obj.if_name()});
      case PDFObject::Type::String:
        run.own_bytes += obj.if_string()->size();
        return PDFStackValue(PDFStackValue::String{*obj.if_string()});
      case PDFObject::Type::Array: {
        PDFStackValue::Array a;
        for (const auto& e : *obj.if_array()) {
          if (auto v = convert(e, depth + 1, path, run)) a.items.push_back(std::move(*v));
        }
        return PDFStackValue(std::move(a));
      }
      case PDFObject::Type::Dict: {
        StackDictBuilder b;
        for (const auto& [k, e] : *obj.if_dict()) {
          run.own_bytes += k.size();
          if (auto v = convert(e, depth + 1, path, run)) b.add(k, std::move(*v));
        }
        return PDFStackValue(PDFStackValue::Dict{b.take()});
      }
      case PDFObject::Type::Ref: return reference(*obj.if_ref(), depth, path, run);
    }
    return std::nullopt;
  }

  std::optional<PDFStackValue> reference(const PDFObjRef& r, std::size_t depth,
                                         std::vector<Step>& path, Run& run) {
    if (doc_ == nullptr) return std::nullopt;
    const auto on_path = std::find_if(path.begin(), path.end(),
                                      [&](const Step& s) { return s.objid == r.objid; });
    if (on_path != path.end()) {
      // A cycle, cut here: every object on it from the one met again is on that cycle.
      for (auto it = on_path; it != path.end(); ++it) {
        if (!it->in_cycle) run.cycle.push_back(it->objid);
        it->in_cycle = true;
      }
      return std::nullopt;
    }
    std::shared_ptr<const PDFObject> target;
    // The object's own conversion, shared by every list that names it, serves wherever the way
    // to it passes none of the cycles it went round: there it reads as it would here. Not while
    // it is being made further up (a cycle), nor past the nesting the call stack allows: then
    // it is read where it stands.
    const bool making = std::find(making_.begin(), making_.end(), r.objid) != making_.end();
    if (!making && frames_ < limits::kMaxNesting) {
      const SourceKey key = SourceKey::object(r.objid).with_variant(kPart);
      bool found = false;
      std::shared_ptr<const ConvertedValue> shared = cache_->find(key, found);
      if (!shared) {
        target = doc_->resolve(r);
        if (!target) return std::nullopt;
        std::vector<Step> own{{r.objid, false}};
        making_.push_back(r.objid);
        shared = object(&key, *target, 1, own, true);
        making_.pop_back();
      }
      if (shared && !(shared->cycle && meets(*shared->cycle, path))) {
        if (shared->cycle) run.shared_cycles.push_back(shared->cycle);
        if (shared->left_out || shared->values > run.left ||
            depth + 1 + shared->height >= limits::kMaxNesting) {
          // What does not fit is left out whole.
          return std::nullopt;
        }
        run.left -= shared->values;
        run.deepest = std::max(run.deepest, depth + 1 + shared->height);
        if (!shared->value) return std::nullopt;
        return PDFStackValue(PDFStackValue::Shared(shared, &*shared->value));
      }
    }
    if (!target) target = doc_->resolve(r);
    if (!target) return std::nullopt;
    path.push_back({r.objid, false});
    auto out = convert(*target, depth + 1, path, run);
    path.pop_back();
    return out;
  }

  const ContentDocument* doc_;
  PropertyListCache* cache_;
  const CancelToken* cancel_;
  bool cancelled_ = false;
  // Objects whose own conversion is under way on this thread, outermost first.
  std::vector<std::uint32_t> making_;
  // Conversions nested on the call stack, across the objects being made.
  std::size_t frames_ = 0;
  // Values converted by this converter.
  std::uint64_t converted_ = 0;
};

}  // namespace

std::shared_ptr<const ConvertedValue> convert_property_list(const PDFObject& entry,
                                                            const SourceKey* place,
                                                            const ContentDocument* doc,
                                                            PropertyListCache* cache,
                                                            const CancelToken* cancel) {
  // Without the document's, one for this list: what it names is still converted once.
  std::unique_ptr<PropertyListCache> own;
  if (cache == nullptr) cache = (own = std::make_unique<PropertyListCache>()).get();
  Converter c(doc, cache, cancel);
  std::vector<Step> path;
  if (const PDFObjRef* r = entry.if_ref()) {
    std::shared_ptr<const PDFObject> target = doc != nullptr ? doc->resolve(*r) : nullptr;
    if (!target) return nullptr;
    // The list is the object's own conversion, the one lists naming it by reference share.
    const SourceKey key = SourceKey::object(r->objid);
    path.push_back({r->objid, false});
    return c.object(&key, *target, 1, path);
  }
  return c.object(place, entry, 0, path);
}

std::uint64_t property_values_converted() {
  return g_values_converted.load(std::memory_order_relaxed);
}

}  // namespace quarnel
