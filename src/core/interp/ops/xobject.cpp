// XObjects ("Do") and inline images.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "interp/interpreter_core.hpp"
#include "limits.hpp"
#include "model/color_space.hpp"

namespace quarnel {

namespace {

using Holder = std::vector<std::shared_ptr<const PDFObject>>;

// The first `n` items of the array `obj` leads to as numbers, each read through `resolve` where
// it stands (a form's box may be written once and named by many forms, or its numbers be
// objects of their own); false when there are fewer or one is not a number.
bool leading_numbers(const PDFObject* obj, std::size_t n, double* out, const ObjectResolver& resolve,
                     Holder& hold) {
  obj = follow_refs(obj, resolve, hold, limits::kMaxResolveDepth);
  const PDFArray* a = obj ? obj->if_array() : nullptr;
  if (!a || a->size() < n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    const PDFObject* item = follow_refs(&(*a)[k], resolve, hold, limits::kMaxResolveDepth);
    auto v = item ? item->number() : std::nullopt;
    if (!v) return false;
    out[k] = *v;
  }
  return true;
}

// /Matrix: an array whose first six elements are numbers, else the identity.
Matrix parse_matrix(const PDFObject* obj, const ObjectResolver& resolve, Holder& hold) {
  double v[6];
  if (!leading_numbers(obj, 6, v, resolve, hold)) return Matrix{};
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::optional<Rect> parse_bbox(const PDFObject* obj, const ObjectResolver& resolve, Holder& hold) {
  double v[4];
  if (!leading_numbers(obj, 4, v, resolve, hold)) return std::nullopt;
  return Rect{v[0], v[1], v[2], v[3]};
}

std::string_view expand_inline_key(std::string_view k) {
  if (k == "W") return "Width";
  if (k == "H") return "Height";
  if (k == "BPC") return "BitsPerComponent";
  if (k == "IM") return "ImageMask";
  if (k == "CS") return "ColorSpace";
  if (k == "F") return "Filter";
  if (k == "DP") return "DecodeParms";
  return k;
}

// Scalars convert to their kind; keywords become null; arrays and dictionaries only at the
// top level (`nested` false), where their own compound members are dropped (arrays) or become
// null (dictionaries).
std::optional<PDFObject> inline_value(const OperandTape& tape, std::uint32_t i, bool nested) {
  const auto& s = tape.slot(i);
  switch (s.kind) {
    case OperandKind::Int: return PDFObject::make_int(s.integer);
    case OperandKind::Real: return PDFObject::make_real(s.real);
    case OperandKind::Bool: return PDFObject::make_bool(s.boolean);
    case OperandKind::Name: return PDFObject::make_name(content_name_text(tape.bytes(s)));
    case OperandKind::String: return PDFObject::make_string(std::string(tape.bytes(s)));
    case OperandKind::Keyword: return nested ? std::nullopt : std::optional(PDFObject::null());
    case OperandKind::Array: {
      if (nested) return std::nullopt;
      PDFArray items;
      for (std::uint32_t k = i + 1; k < i + 1 + s.len; k = tape.skip(k)) {
        if (auto v = inline_value(tape, k, true)) items.push_back(std::move(*v));
      }
      return PDFObject::make_array(std::move(items));
    }
    case OperandKind::Dict: {
      if (nested) return std::nullopt;
      std::vector<PDFDict::Entry> entries;
      for_each_dict_entry(tape, i, [&](std::string_view key, std::uint32_t v) {
        auto val = inline_value(tape, v, true);
        entries.emplace_back(content_name_text(key), val ? std::move(*val) : PDFObject::null());
      });
      return PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
    }
  }
  return std::nullopt;
}

}  // namespace

void InterpreterCore::trace(std::string_view line) const {
  if (!options_.debug_xobj) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

InterpreterCore::DoKind InterpreterCore::prepare_Do(std::string_view name_bytes,
                                                     const XObjectEntry** image, FormRun* form) {
  const std::string name = content_name_text(name_bytes);
  if (options_.debug_xobj) trace("Do XObject: " + name + "\n");
  const XObjectEntry* found = find_xobject(name_bytes);
  if (found == nullptr) {
    // A Do that names nothing is charged like a form run: a form run many times over can
    // repeat failed lookups far past what the operator budget alone allows in a page's time.
    if (form_runs_ >= limits::kMaxFormRunsPerPage) {
      budget_exhausted_ = true;
    } else {
      ++form_runs_;
    }
    return DoKind::Nothing;
  }
  const XObjectEntry& entry = *found;
  const PDFStream& stream = *entry.stream;
  // The entries read here may be given by reference; each is read where it stands.
  const ObjectResolver resolve = resolver();
  Holder hold;
  const PDFObject* subtype_obj =
      follow_refs(stream.get("Subtype"), resolve, hold, limits::kMaxResolveDepth);
  const std::string* subtype = subtype_obj ? subtype_obj->if_name() : nullptr;
  if (!subtype) return DoKind::Nothing;
  if (*subtype == "Image") {
    if (!stream.get("Width") || !stream.get("Height")) return DoKind::Nothing;
    *image = &entry;
    return DoKind::Image;
  }
  if (*subtype != "Form" || !stream.get("BBox")) return DoKind::Nothing;

  // The recursion guard compares the form's identity: the object number of the reference
  // that named it, or the name for a direct object (local names like /Fm0 are reused).
  FormIdentity identity{entry.ref_objid, std::string(name_bytes)};
  for (const auto& running : xobj_stack) {
    if (running.same_as(identity)) {
      if (options_.debug_xobj) trace("Skip recursive Form XObject: " + name + "\n");
      return DoKind::Nothing;
    }
  }
  if (xobj_stack.size() >= limits::kMaxFormDepth) {
    if (options_.debug_xobj) trace("Skip recursive Form XObject: " + name + "\n");
    return DoKind::Nothing;
  }
  if (form_runs_ >= limits::kMaxFormRunsPerPage) {
    // The rest of the page is skipped, so fan-out cannot make the work exponential.
    budget_exhausted_ = true;
    return DoKind::Nothing;
  }
  // Each run decodes and reads the form's content again: past the forms' budget of bytes no
  // form starts (the one that crossed it ran whole, as its bytes are the file's once).
  if (forms_exhausted_ || form_bytes_run_ >= limits::kMaxFormBytesPerPage) {
    forms_exhausted_ = true;
    return DoKind::Nothing;
  }
  if (options_.debug_xobj) trace("Do Form XObject: " + name + "\n");
  auto bbox = parse_bbox(stream.get("BBox"), resolve, hold);
  if (!bbox) return DoKind::Nothing;
  form->matrix = parse_matrix(stream.get("Matrix"), resolve, hold);

  // The form's resources: a dictionary met before on this page (by its reference, by the form
  // stream holding it, or as the same object) reuses what was found in it.
  const PDFObject* res = stream.get("Resources");
  if (res && res->if_ref() && doc) {
    const ResourceKey key{ResourceKey::Kind::ResourceDict, res->if_ref()->objid};
    form->scope = scope_by_key(key);
    if (!form->scope) {
      std::shared_ptr<const PDFObject> hold = doc->resolve(*res->if_ref());
      if (hold && hold->if_dict())
        form->scope = scope_for(std::shared_ptr<const PDFDict>(hold, hold->if_dict()), key,
                                SourceKey::object(key.objid));
    }
  } else if (res && res->if_dict()) {
    std::optional<ResourceKey> key;
    if (entry.ref_objid) key = ResourceKey{ResourceKey::Kind::FormStream, *entry.ref_objid};
    if (key) form->scope = scope_by_key(*key);
    if (!form->scope)
      form->scope = scope_for(std::shared_ptr<const PDFDict>(entry.stream, res->if_dict()), key,
                              place_of(entry.place, "Resources", *res));
  }
  // Without usable resources of its own, a form uses those of the content that runs it.
  if (!form->scope) form->scope = scope;

  if (doc) {
    auto data = doc->decode_stream(stream);
    if (!data) {
      if (options_.debug_xobj) trace("Do Form XObject: " + name + " decode failed\n");
      return DoKind::Nothing;
    }
    form->content = PdfBytes::from_vector(std::move(*data));
  } else if (stream.data) {
    form->content = PdfBytes::copy_of(std::span<const std::uint8_t>(*stream.data));
  } else {
    form->content = stream.rawdata;
  }
  if (options_.debug_xobj) trace("Do Form XObject: " + name + " data len " + std::to_string(form->content.size()) + "\n");
  ++form_runs_;
  form_bytes_run_ += form->content.size();
  form->identity = std::move(identity);
  form->name = name;
  form->bbox = *bbox;
  return DoKind::Form;
}

PDFStream InterpreterCore::make_inline_image(const OperandTape& tape,
                                              std::vector<std::uint8_t>&& data,
                                              std::string* name) {
  // When two keys expand to one name, the later entry wins, as duplicates do in dictionaries.
  std::vector<PDFDict::Entry> entries;
  for_each_root_entry(tape, 0, [&](std::string_view key, std::uint32_t v) {
    auto val = inline_value(tape, v, false);
    entries.emplace_back(std::string(expand_inline_key(content_name_text(key))),
                         val ? std::move(*val) : PDFObject::null());
  });
  *name = "inline" + std::to_string(inline_image_id++);
  return PDFStream(PDFDict::from_entries(std::move(entries)), std::move(data));
}

ObjectResolver InterpreterCore::resolver() const {
  if (doc == nullptr) return {};
  const ContentDocument* d = doc;
  return [d](const PDFObjRef& ref) { return d->resolve(ref); };
}

int InterpreterCore::inline_colorspace_components(std::string_view name_bytes) const {
  const PDFObject name = PDFObject::make_name(content_name_text(name_bytes));
  return resolve_image_color_space(&name, resources.get(), resolver()).components;
}

}  // namespace quarnel
