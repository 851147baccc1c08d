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
    // A Do that names nothing counts as a form run: a form's runs could otherwise repeat
    // failed lookups many times over. It draws nothing either way.
    if (form_runs_ < limits::kMaxFormRunsPerPage) ++form_runs_;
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
  // Past the runs' bound no form runs; the content drawing it goes on, and fan-out stays
  // within the forms' operators.
  if (form_runs_ >= limits::kMaxFormRunsPerPage || forms_exhausted_) return DoKind::Nothing;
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

  // A form read before on this page with these resources runs what was read. One still being
  // read by a run that holds it (the same stream under another name) is read again apart.
  const FormKey key{entry.ref_objid, entry.ref_objid ? nullptr : entry.stream.get(),
                    form->scope.get()};
  auto kept = forms_read_.find(key);
  if (kept != forms_read_.end() && !kept->second.running) {
    form->program = kept->second.program;
    form->kept_as = key;
  } else {
    // Each read decodes and reads the form's content: past the forms' budget of bytes no form
    // is read (the one that crossed it was read whole, as its bytes are the file's once).
    if (form_bytes_run_ >= limits::kMaxFormBytesPerPage) {
      form_left_unread_ = true;
      return DoKind::Nothing;
    }
    PdfBytes content;
    bool decoded = true;
    if (doc) {
      auto data = doc->decode_stream(stream);
      if (data) {
        content = PdfBytes::from_vector(std::move(*data));
      } else {
        decoded = false;
      }
    } else if (stream.data) {
      content = PdfBytes::copy_of(std::span<const std::uint8_t>(*stream.data));
    } else {
      content = stream.rawdata;
    }
    // The lookup reads the resources current when a step is read: the form's own, as the
    // program is read only while the form runs.
    form->program =
        decoded ? std::make_shared<FormProgram>(
                      std::move(content),
                      [this](std::string_view n) { return inline_colorspace_components(n); })
                : std::make_shared<FormProgram>();
    form_bytes_decoded_ += form->program->content_size();
    form_bytes_run_ += form->program->content_size();
    if (kept == forms_read_.end()) {
      forms_read_.emplace(key, KeptForm{form->program, entry.stream, form->scope, false});
      form->kept_as = key;
    } else {
      form->program->keep_nothing();
    }
  }
  if (form->program->failed()) {
    if (options_.debug_xobj) trace("Do Form XObject: " + name + " decode failed\n");
    return DoKind::Nothing;
  }
  if (options_.debug_xobj)
    trace("Do Form XObject: " + name + " data len " +
          std::to_string(form->program->content_size()) + "\n");
  if (form->kept_as) forms_read_.find(*form->kept_as)->second.running = true;
  ++form_runs_;
  form->identity = std::move(identity);
  form->name = name;
  form->bbox = *bbox;
  return DoKind::Form;
}

bool InterpreterCore::next_form_step(FormProgram& program, std::size_t* next,
                                     FormProgram::Step* step, std::vector<std::uint8_t>** image) {
  *image = nullptr;
  if (*next < program.kept()) {
    *step = program.step((*next)++);
    return true;
  }
  if (!program.read(&form_bytes_read_)) return false;
  ++*next;
  // Kept while the page's kept forms fit the forms' budget of bytes; a form read apart keeps
  // nothing (it is `whole` no more after its first step).
  if (program.whole()) {
    const std::uint64_t cost = program.pending_cost();
    if (form_bytes_kept_ + cost <= limits::kMaxFormBytesPerPage) {
      program.keep();
      form_bytes_kept_ += cost;
      form_bytes_run_ += cost;
      *step = program.step(program.kept() - 1);
      // The reader's copy of an inline image's data goes to this run.
      if (step->kind == FormProgram::StepKind::InlineImage) *image = &program.pending_image();
      return true;
    }
  }
  *step = program.pending();
  *image = &program.pending_image();
  return true;
}

void InterpreterCore::end_form_run(const FormRun& form) {
  if (!form.kept_as) return;
  auto it = forms_read_.find(*form.kept_as);
  if (it == forms_read_.end()) return;
  it->second.running = false;
  if (!form.program->whole()) {
    form_bytes_kept_ -= form.program->kept_bytes();
    forms_read_.erase(it);
  }
}

PDFStream InterpreterCore::make_inline_image(const OperandTape& tape, std::size_t first,
                                              std::size_t end, std::vector<std::uint8_t>&& data,
                                              std::string* name) {
  // When two keys expand to one name, the later entry wins, as duplicates do in dictionaries.
  std::vector<PDFDict::Entry> entries;
  for_each_root_entry(tape, first, end, [&](std::string_view key, std::uint32_t v) {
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
