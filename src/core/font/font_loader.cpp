#include "font/font_loader.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "limits.hpp"
#include "model/followed_entries.hpp"

namespace quarnel {

namespace {

// The value itself, or what a reference resolves to (kept alive by `holder`).
const PDFObject* deref(const PDFObject& value, const FontObjectSource* doc,
                       std::shared_ptr<const PDFObject>& holder) {
  const PDFObjRef* ref = value.if_ref();
  if (!ref) return &value;
  if (!doc) return nullptr;
  holder = doc->resolve(*ref);
  return holder.get();
}

std::optional<PdfBytes> stream_data(const PDFObject& value, const FontObjectSource* doc) {
  if (const PDFStream* s = value.if_stream()) {
    if (doc) return doc->decode_stream(*s);
    if (s->data) return PdfBytes::copy_of(std::span<const std::uint8_t>(*s->data));
    return s->rawdata;
  }
  if (!value.if_ref() || !doc) return std::nullopt;
  std::shared_ptr<const PDFObject> holder;
  const PDFObject* obj = deref(value, doc, holder);
  const PDFStream* s = obj ? obj->if_stream() : nullptr;
  if (!s) return std::nullopt;
  return doc->decode_stream(*s);
}

// Replaces a reference entry by its resolved object; unresolvable references stay.
void resolve_entry(PDFDict& font_dict, std::string_view key, const FontObjectSource* doc) {
  const PDFObject* v = font_dict.get(key);
  if (!v || !v->if_ref() || !doc) return;
  if (auto obj = doc->resolve(*v->if_ref())) font_dict.set(std::string(key), *obj);
}

// The numbers of a CID font's "W" array given by reference, and the arrays of widths it names
// by reference, copied in up to kMaxWidthItemsByReference items; an array past that stays a
// reference, which the reader passes over.
void follow_cid_widths(PDFObject& w, const ObjectResolver& resolve) {
  follow_value(w, resolve);
  PDFArray* items = w.if_array();
  if (items == nullptr) return;
  std::uint64_t budget = limits::kMaxWidthItemsByReference;
  for (PDFObject& item : *items) {
    if (item.if_ref() != nullptr) {
      std::vector<std::shared_ptr<const PDFObject>> hold;
      const PDFObject* target = follow_refs(&item, resolve, hold, limits::kMaxResolveDepth);
      if (target == nullptr) continue;
      if (const PDFArray* a = target->if_array()) {
        // Widths are numbers: an array holding arrays or dictionaries is no array of widths.
        const bool flat = std::none_of(a->begin(), a->end(), [](const PDFObject& x) {
          return x.if_array() != nullptr || x.if_dict() != nullptr || x.if_stream() != nullptr;
        });
        if (!flat || a->size() > budget) continue;
        budget -= a->size();
        PDFObject copy = *target;
        item = std::move(copy);
      } else if (target->number()) {
        item = *target;
      }
    }
    follow_items(item, resolve);
  }
}

// An encoding (a dictionary of a simple font, a CMap stream of a composite one) with the
// entries its reader uses followed.
void follow_encoding(PDFObject& encoding, const ObjectResolver& resolve) {
  if (PDFDict* d = encoding.if_dict()) {
    follow_entries(*d, {"BaseEncoding", "Differences"}, resolve);
  } else if (PDFStream* s = encoding.if_stream()) {
    follow_entries(s->attrs, {"CMapName"}, resolve);
  }
}

// The entries of the font (and of its descriptor and system info) that building it reads, given
// by reference, followed in `font`, the font's own copy.
void follow_font_entries(PDFDict& font, const ObjectResolver& resolve) {
  follow_entries(font, {"Subtype", "BaseFont", "FirstChar", "DW", "DW2", "Widths", "FontMatrix",
                        "ToUnicode"},
                 resolve);
  if (PDFObject* w = font.get_mut("W")) follow_cid_widths(*w, resolve);
  if (PDFObject* fd = font.get_mut("FontDescriptor"); fd && fd->if_dict())
    follow_entries(*fd->if_dict(), {"Descent", "FontName"}, resolve);
  if (PDFObject* info = font.get_mut("CIDSystemInfo"); info && info->if_dict())
    follow_entries(*info->if_dict(), {"Registry", "Ordering"}, resolve);
  if (PDFObject* enc = font.get_mut("Encoding"); enc && enc->if_ref() == nullptr)
    follow_encoding(*enc, resolve);
}

}  // namespace

std::optional<PDFDict> get_descendant_font_spec(const PDFDict& font_dict, const FontObjectSource* doc) {
  const PDFObject* df = font_dict.get("DescendantFonts");
  if (!df) return std::nullopt;
  std::shared_ptr<const PDFObject> arr_holder;
  const PDFObject* arr_obj = deref(*df, doc, arr_holder);
  const PDFArray* arr = arr_obj ? arr_obj->if_array() : nullptr;
  if (!arr || arr->empty()) return std::nullopt;
  std::shared_ptr<const PDFObject> holder;
  const PDFObject* first = deref((*arr)[0], doc, holder);
  const PDFDict* d = first ? first->if_dict() : nullptr;
  if (!d) return std::nullopt;
  return *d;
}

std::optional<PdfBytes> extract_tounicode(const PDFDict& font_dict, const FontObjectSource* doc) {
  const PDFObject* tu = font_dict.get("ToUnicode");
  return tu ? stream_data(*tu, doc) : std::nullopt;
}

std::optional<PdfBytes> extract_fontfile2(const PDFDict& font_dict, const FontObjectSource* doc) {
  const PDFObject* fd = font_dict.get("FontDescriptor");
  if (!fd) return std::nullopt;
  std::shared_ptr<const PDFObject> holder;
  const PDFObject* obj = deref(*fd, doc, holder);
  const PDFDict* desc = obj ? obj->if_dict() : nullptr;
  if (!desc) return std::nullopt;
  const PDFObject* ff = desc->get("FontFile2");
  return ff ? stream_data(*ff, doc) : std::nullopt;
}

std::shared_ptr<const PDFCIDFont> load_font(std::string_view name, const PDFObject& value,
                                            const FontObjectSource* doc) {
  std::shared_ptr<const PDFObject> holder;
  const PDFObject* obj = deref(value, doc, holder);
  const PDFDict* font_dict = obj ? obj->if_dict() : nullptr;
  if (!font_dict) return nullptr;

  std::string subtype;
  if (const PDFObject* st = font_dict->get("Subtype")) {
    std::shared_ptr<const PDFObject> st_holder;
    st = deref(*st, doc, st_holder);
    if (const std::string* n = st ? st->if_name() : nullptr) subtype = *n;
  }
  const bool is_type0 = subtype == "Type0";
  std::optional<PDFDict> descendant =
      is_type0 ? get_descendant_font_spec(*font_dict, doc) : std::nullopt;
  PDFDict final_spec;
  if (descendant) {
    // The Type0 dictionary's ToUnicode and Encoding win over the descendant's.
    for (std::string_view key : {"ToUnicode", "Encoding"}) {
      if (const PDFObject* v = font_dict->get(key)) descendant->set(std::string(key), *v);
    }
    final_spec = std::move(*descendant);
  } else {
    final_spec = *font_dict;
  }
  std::optional<PdfBytes> tounicode = extract_tounicode(final_spec, doc);

  ObjectResolver resolve;
  if (doc) resolve = [doc](const PDFObjRef& ref) { return doc->resolve(ref); };
  for (std::string_view key : {"Widths", "W", "FontDescriptor", "FontMatrix", "CIDSystemInfo"})
    resolve_entry(final_spec, key, doc);
  if (doc) follow_font_entries(final_spec, resolve);

  std::shared_ptr<const EncodingTable> table;
  if (const PDFObject* enc = final_spec.get("Encoding"); enc && enc->if_ref() && doc) {
    const std::uint32_t objid = enc->if_ref()->objid;
    if (auto resolved = doc->resolve(*enc->if_ref())) {
      PDFObject encoding = *resolved;
      follow_encoding(encoding, resolve);
      table = doc->get_or_build_font_encoding(objid, encoding, encoding_font_kind(final_spec));
      final_spec.set("Encoding", std::move(encoding));
    }
  }

  // The TrueType program is decoded only if construction asks for it.
  const PDFDict& spec_ref = final_spec;
  FontDataSource ttf = [&spec_ref, doc]() { return extract_fontfile2(spec_ref, doc); };

  std::optional<std::span<const std::uint8_t>> tu_span;
  if (tounicode) tu_span = tounicode->span();
  return std::make_shared<const PDFCIDFont>(PDFCIDFont::new_with_ttf_and_cid2unicode(
      final_spec, tu_span, ttf, is_type0, std::string(name), std::move(table)));
}

}  // namespace quarnel
