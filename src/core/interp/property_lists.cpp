#include "interp/property_lists.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"

namespace quarnel {

PropertyListCache::PropertyListCache()
    : SharedCache(MadeKind::PropertyList, limits::kMaxRecentPropertyListBytes,
                  limits::kMaxRecentPropertyLists) {}

namespace {

// The key variant of an object named inside a list, whose value is kept only when whole (a list
// named by reference is kept as it is, under the plain key).
constexpr std::uint64_t kPart = 1;

// About what one converted value costs to hold, besides the bytes of its text.
constexpr std::uint64_t kValueBytes = sizeof(PDFStackValue) + sizeof(std::string);

// The conversion of one object: what it may still spend, how deep it went, what it holds of
// its own, and whether anything was cut short.
struct Run {
  std::uint64_t left = limits::kMaxPropertyValuesPerList;
  std::size_t deepest = 0;
  std::uint64_t own_bytes = 0;
  bool whole = true;
};

class Converter {
 public:
  Converter(const ContentDocument* doc, PropertyListCache* cache) : doc_(doc), cache_(cache) {}

  // `obj`, written at `key` (null: nowhere of its own), converted as one object: its values
  // start at `depth`, and `path` holds the references that led to it. With `part`, it is an
  // object a list names, kept only when whole: null tells that it is read where it stands.
  std::shared_ptr<const ConvertedValue> object(const SourceKey* key, const PDFObject& obj,
                                               std::size_t depth, std::vector<std::uint32_t>& path,
                                               bool part = false) {
    auto make = [&] {
      PropertyListCache::Made made = convert_object(obj, depth, path);
      if (part && !made.value->whole) made = {};
      return made;
    };
    if (key == nullptr) return make().value;
    return cache_->get_or_make(*key, make);
  }

 private:
  PropertyListCache::Made convert_object(const PDFObject& obj, std::size_t depth,
                                         std::vector<std::uint32_t>& path) {
    Run run;
    run.deepest = depth;
    auto out = std::make_shared<ConvertedValue>();
    out->value = convert(obj, depth, path, run);
    out->values = limits::kMaxPropertyValuesPerList - run.left;
    out->height = run.deepest - depth;
    out->whole = run.whole;
    return {out, sizeof(ConvertedValue) + run.own_bytes};
  }

  std::optional<PDFStackValue> convert(const PDFObject& obj, std::size_t depth,
                                       std::vector<std::uint32_t>& path, Run& run) {
    if (depth >= limits::kMaxNesting || run.left == 0) {
      run.whole = false;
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
                                     std::vector<std::uint32_t>& path, Run& run) {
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
                                         std::vector<std::uint32_t>& path, Run& run) {
    if (doc_ == nullptr) return std::nullopt;
    if (std::find(path.begin(), path.end(), r.objid) != path.end()) {
      run.whole = false;
      return std::nullopt;
    }
    std::shared_ptr<const PDFObject> target = doc_->resolve(r);
    if (!target) return std::nullopt;
    // The object's own conversion, shared by every list that names it, serves wherever it reads
    // as it would here. Not while it is being made further up (a cycle), nor past the nesting
    // the call stack allows: then it is read where it stands, as it would be anyway.
    const bool making = std::find(making_.begin(), making_.end(), r.objid) != making_.end();
    if (!making && frames_ < limits::kMaxNesting) {
      const SourceKey key = SourceKey::object(r.objid).with_variant(kPart);
      std::vector<std::uint32_t> own{r.objid};
      making_.push_back(r.objid);
      auto shared = object(&key, *target, 1, own, true);
      making_.pop_back();
      if (shared && depth + 1 + shared->height < limits::kMaxNesting) {
        if (shared->values > run.left) {
          // Past the bound a reference's whole value is left out.
          run.whole = false;
          return std::nullopt;
        }
        run.left -= shared->values;
        run.deepest = std::max(run.deepest, depth + 1 + shared->height);
        if (!shared->value) return std::nullopt;
        return PDFStackValue(PDFStackValue::Shared(shared, &*shared->value));
      }
    }
    path.push_back(r.objid);
    auto out = convert(*target, depth + 1, path, run);
    path.pop_back();
    return out;
  }

  const ContentDocument* doc_;
  PropertyListCache* cache_;
  // Objects whose own conversion is under way on this thread, outermost first.
  std::vector<std::uint32_t> making_;
  // Conversions nested on the call stack, across the objects being made.
  std::size_t frames_ = 0;
};

}  // namespace

std::shared_ptr<const ConvertedValue> convert_property_list(const PDFObject& entry,
                                                            const SourceKey* place,
                                                            const ContentDocument* doc,
                                                            PropertyListCache* cache) {
  // Without the document's, one for this list: what it names is still converted once.
  std::unique_ptr<PropertyListCache> own;
  if (cache == nullptr) cache = (own = std::make_unique<PropertyListCache>()).get();
  Converter c(doc, cache);
  std::vector<std::uint32_t> path;
  if (const PDFObjRef* r = entry.if_ref()) {
    std::shared_ptr<const PDFObject> target = doc != nullptr ? doc->resolve(*r) : nullptr;
    if (!target) return nullptr;
    // The list is the object's own conversion, the one lists naming it by reference share.
    const SourceKey key = SourceKey::object(r->objid);
    path.push_back(r->objid);
    return c.object(&key, *target, 1, path);
  }
  return c.object(place, entry, 0, path);
}

}  // namespace quarnel
