#include "font/font_loader.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "font/tounicode_parser.hpp"
#include "font/truetype_cmap.hpp"
#include "limits.hpp"
#include "model/object_place.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {

namespace {

// Keeps alive the objects a font reads while it is built.
using Held = std::vector<std::shared_ptr<const PDFObject>>;

// The value itself, or what its reference resolves to (kept alive by `held`); nullptr when there
// is nothing to follow it with or it cannot be resolved.
const PDFObject* deref(const PDFObject* value, const FontObjectSource* doc, Held& held) {
  if (value == nullptr) return nullptr;
  const PDFObjRef* ref = value->if_ref();
  if (!ref) return value;
  if (!doc) return nullptr;
  std::shared_ptr<const PDFObject> obj = doc->resolve(*ref);
  if (!obj) return nullptr;
  held.push_back(obj);
  return obj.get();
}

std::optional<PdfBytes> stream_data(const PDFObject& value, const FontObjectSource* doc) {
  if (const PDFStream* s = value.if_stream()) {
    if (doc) return doc->decode_stream(*s);
    if (s->data) return PdfBytes::copy_of(std::span<const std::uint8_t>(*s->data));
    return s->rawdata;
  }
  if (!value.if_ref() || !doc) return std::nullopt;
  Held held;
  const PDFObject* obj = deref(&value, doc, held);
  const PDFStream* s = obj ? obj->if_stream() : nullptr;
  if (!s) return std::nullopt;
  return doc->decode_stream(*s);
}

// What `value` leads to when that is a number, boolean, name, string or null: the values the
// builder takes from a font as they are. Nothing for anything else.
std::optional<PDFObject> scalar(const PDFObject* value, const FontObjectSource* doc) {
  Held held;
  const PDFObject* v = deref(value, doc, held);
  if (!v) return std::nullopt;
  switch (v->type()) {
    case PDFObject::Type::Null:
    case PDFObject::Type::Bool:
    case PDFObject::Type::Int:
    case PDFObject::Type::Real:
    case PDFObject::Type::Name:
    case PDFObject::Type::String:
      return *v;
    default:
      return std::nullopt;
  }
}

// The dictionary a font's metrics are read from (a Type0 font's first descendant, any other
// font's own), held where it stands, and where it is written when that is known: the widths,
// descriptor and program read from it are keyed by the way from there.
struct MetricsDict {
  const PDFDict* dict = nullptr;
  std::optional<SourceKey> place;
};

std::optional<MetricsDict> descendant_font(const PDFDict& font_dict,
                                           const std::optional<SourceKey>& font_place,
                                           const FontObjectSource* doc, Held& held) {
  const PDFObject* df = font_dict.get("DescendantFonts");
  if (!df) return std::nullopt;
  const std::optional<SourceKey> array_place = place_of(font_place, "DescendantFonts", *df);
  const PDFObject* arr_obj = deref(df, doc, held);
  const PDFArray* arr = arr_obj ? arr_obj->if_array() : nullptr;
  if (!arr || arr->empty()) return std::nullopt;
  MetricsDict out{nullptr, place_of_item(array_place, 0, (*arr)[0])};
  const PDFObject* first = deref(&(*arr)[0], doc, held);
  out.dict = first ? first->if_dict() : nullptr;
  if (!out.dict) return std::nullopt;
  return out;
}

// The width table of `m`: its "W" when that gives any width, else its "Widths" from FirstChar
// on. Read where the arrays stand and shared through the document by the place they are
// written, so that a font named from many places, or many fonts naming one array, cost the
// array once.
std::shared_ptr<const WidthMap> font_widths(const MetricsDict& m, const FontObjectSource* doc) {
  FontPartCache* cache = doc ? doc->part_cache() : nullptr;
  WidthRefResolver resolve;
  if (doc) resolve = [doc](const PDFObjRef& ref) { return doc->resolve(ref); };
  WidthRefResolver read_once = resolve;
  if (cache) {
    read_once = [cache, &resolve](const PDFObjRef& ref) {
      return cache->width_object(ref, resolve);
    };
  }
  const auto table = [cache](const std::optional<SourceKey>& key,
                             const std::function<WidthMap()>& build) {
    if (key && cache) return cache->widths(*key, build);
    return std::make_shared<const WidthMap>(build());
  };
  WidthRunSource runs;
  if (cache) {
    runs = [cache, &resolve](std::uint32_t objid, const PDFObject* items) {
      return cache->numbers(objid, items, resolve);
    };
  }
  Held held;
  if (const PDFObject* w = m.dict->get("W")) {
    const PDFObject* obj = deref(w, doc, held);
    if (obj != nullptr && obj->type() == PDFObject::Type::Array) {
      std::optional<SourceKey> key = place_of(m.place, "W", *w);
      if (key) key = key->with_variant(composite_widths_variant());
      auto widths = table(key, [&] { return get_widths(*obj, read_once, runs); });
      if (!widths->empty()) return widths;
    }
  }
  if (const PDFObject* ws = m.dict->get("Widths")) {
    const PDFObject* obj = deref(ws, doc, held);
    if (obj != nullptr && obj->type() == PDFObject::Type::Array) {
      std::int64_t first = 0;
      const auto fc = scalar(m.dict->get("FirstChar"), doc);
      if (fc && fc->if_int()) first = *fc->if_int();
      std::optional<SourceKey> key = place_of(m.place, "Widths", *ws);
      if (key) key = key->with_variant(simple_widths_variant(static_cast<std::uint32_t>(first)));
      return table(key, [&] { return get_simple_widths(*obj, first, resolve); });
    }
  }
  return std::make_shared<const WidthMap>();
}

// The entries of `m` the builder reads besides the widths, taken through references: only the
// values it uses, so that a large value written in a font, or named by many, is never copied
// once a font. `text` is the dictionary ToUnicode is taken from.
std::vector<PDFDict::Entry> metrics_entries(const PDFDict& m, const PDFDict& text,
                                            const FontObjectSource* doc) {
  std::vector<PDFDict::Entry> out;
  for (std::string_view key : {"Subtype", "BaseFont", "FirstChar", "LastChar", "DW"}) {
    if (auto v = scalar(m.get(key), doc)) out.emplace_back(std::string(key), std::move(*v));
  }
  if (auto tu = scalar(text.get("ToUnicode"), doc); tu && tu->if_name())
    out.emplace_back("ToUnicode", std::move(*tu));
  // Of "DW2" the builder reads the first two numbers, of "FontMatrix" six or none.
  const auto items = [&](std::string_view key, std::size_t min, std::size_t max) {
    Held held;
    const PDFObject* v = deref(m.get(key), doc, held);
    const PDFArray* arr = v ? v->if_array() : nullptr;
    if (!arr || arr->size() < min || arr->size() > max) return;
    PDFArray taken;
    for (std::size_t i = 0; i < min; ++i)
      taken.push_back(scalar(&(*arr)[i], doc).value_or(PDFObject::null()));
    out.emplace_back(std::string(key), PDFObject::make_array(std::move(taken)));
  };
  items("DW2", 2, SIZE_MAX);
  items("FontMatrix", 6, 6);
  const auto sub_dict = [&](std::string_view key, std::initializer_list<std::string_view> keys) {
    Held held;
    const PDFObject* v = deref(m.get(key), doc, held);
    const PDFDict* d = v ? v->if_dict() : nullptr;
    if (!d) return;
    std::vector<PDFDict::Entry> taken;
    for (std::string_view k : keys) {
      if (auto x = scalar(d->get(k), doc)) taken.emplace_back(std::string(k), std::move(*x));
    }
    out.emplace_back(std::string(key),
                     PDFObject::make_dict(PDFDict::from_entries(std::move(taken))));
  };
  sub_dict("FontDescriptor", {"Descent", "FontName"});
  sub_dict("CIDSystemInfo", {"Registry", "Ordering"});
  return out;
}

}  // namespace

std::optional<PdfBytes> extract_tounicode(const PDFDict& font_dict, const FontObjectSource* doc) {
  const PDFObject* tu = font_dict.get("ToUnicode");
  return tu ? stream_data(*tu, doc) : std::nullopt;
}

std::optional<PdfBytes> extract_fontfile2(const PDFDict& font_dict, const FontObjectSource* doc) {
  Held held;
  const PDFObject* obj = deref(font_dict.get("FontDescriptor"), doc, held);
  const PDFDict* desc = obj ? obj->if_dict() : nullptr;
  if (!desc) return std::nullopt;
  const PDFObject* ff = desc->get("FontFile2");
  return ff ? stream_data(*ff, doc) : std::nullopt;
}

std::shared_ptr<const PDFCIDFont> load_font(std::string_view name, const PDFObject& value,
                                            const FontObjectSource* doc,
                                            const std::optional<SourceKey>& place) {
  Held held;
  const PDFObject* obj = deref(&value, doc, held);
  const PDFDict* font_dict = obj ? obj->if_dict() : nullptr;
  if (!font_dict) return nullptr;
  // A reference names its object wherever it is written.
  std::optional<SourceKey> font_place = place;
  if (const PDFObjRef* r = value.if_ref()) font_place = SourceKey::object(r->objid);

  std::string subtype;
  if (auto st = scalar(font_dict->get("Subtype"), doc); st && st->if_name())
    subtype = *st->if_name();
  const bool is_type0 = subtype == "Type0";
  MetricsDict metrics{font_dict, font_place};
  if (is_type0) {
    if (auto d = descendant_font(*font_dict, font_place, doc, held)) metrics = *d;
  }
  // The Type0 dictionary's ToUnicode and Encoding win over the descendant's.
  const bool own_tounicode = font_dict->get("ToUnicode") != nullptr;
  const PDFDict& tu_dict = own_tounicode ? *font_dict : *metrics.dict;
  const std::optional<SourceKey>& tu_place = own_tounicode ? font_place : metrics.place;
  const bool own_encoding = font_dict->get("Encoding") != nullptr;
  const PDFDict& enc_dict = own_encoding ? *font_dict : *metrics.dict;
  const std::optional<SourceKey>& enc_place = own_encoding ? font_place : metrics.place;

  std::vector<PDFDict::Entry> entries = metrics_entries(*metrics.dict, tu_dict, doc);
  FontPartCache* cache = doc ? doc->part_cache() : nullptr;
  SharedFontParts parts;
  parts.widths = font_widths(metrics, doc);
  // A ToUnicode map or a TrueType program is a stream, an object of its own: its text map is
  // read once and shared by every font that names it.
  std::optional<PdfBytes> tounicode;
  const PDFObject* tu = tu_dict.get("ToUnicode");
  if (std::optional<SourceKey> at = tu ? place_of(tu_place, "ToUnicode", *tu) : std::nullopt;
      at && cache) {
    parts.tounicode_map = [cache, tu, doc, at = std::move(*at)] {
      return cache->text_map(at, false, [&]() -> std::shared_ptr<const UnicodeMap> {
        std::optional<PdfBytes> data = stream_data(*tu, doc);
        if (!data || data->empty()) return nullptr;
        UnicodeMap m = parse_tounicode_cmap(data->span());
        if (m.is_empty()) return nullptr;
        return std::make_shared<const UnicodeMap>(std::move(m));
      });
    };
  } else {
    tounicode = extract_tounicode(tu_dict, doc);
  }
  Held program_held;
  const PDFObject* desc_value = metrics.dict->get("FontDescriptor");
  const PDFObject* desc = deref(desc_value, doc, program_held);
  const PDFObject* program = desc && desc->if_dict() ? desc->if_dict()->get("FontFile2") : nullptr;
  std::optional<SourceKey> program_place;
  if (program)
    program_place = place_of(place_of(metrics.place, "FontDescriptor", *desc_value), "FontFile2",
                             *program);
  if (program_place && cache) {
    parts.truetype_map = [cache, program, doc, at = std::move(*program_place)] {
      return cache->text_map(at, true, [&]() -> std::shared_ptr<const UnicodeMap> {
        std::optional<PdfBytes> data = stream_data(*program, doc);
        if (!data) return nullptr;
        auto m = create_unicode_map_from_ttf(data->span());
        if (!m) return nullptr;
        return std::make_shared<const UnicodeMap>(std::move(*m));
      });
    };
  }

  // The builder reads an encoding's name, or a character map's name; a simple font's table of
  // an encoding dictionary is built here, through the document's cache when it has a place.
  // Anything else counts as an encoding that gives no table.
  std::shared_ptr<const EncodingTable> table;
  if (const PDFObject* enc = enc_dict.get("Encoding")) {
    Held enc_held;
    const PDFObject* e = deref(enc, doc, enc_held);
    PDFObject taken;
    if (e && e->if_name()) {
      taken = *e;
    } else if (const PDFStream* s = e ? e->if_stream() : nullptr) {
      std::vector<PDFDict::Entry> attrs;
      if (auto n = scalar(s->get("CMapName"), doc)) attrs.emplace_back("CMapName", std::move(*n));
      taken =
          PDFObject::make_stream(PDFStream(PDFDict::from_entries(std::move(attrs)), PdfBytes()));
    }
    const auto st = scalar(metrics.dict->get("Subtype"), doc);
    const EncodingFontKind font_kind = st && st->if_name() && *st->if_name() == "Type3"
                                           ? EncodingFontKind::Type3
                                           : EncodingFontKind::Simple;
    const std::optional<SourceKey> at = place_of(enc_place, "Encoding", *enc);
    // An encoding given by reference is read for any font; one written in place only for a
    // simple font.
    if (e && at && doc && (enc->if_ref() || (e->if_dict() && !is_type0))) {
      table = doc->get_or_build_font_encoding(*at, *e, font_kind);
    } else if (e && e->if_dict() && !is_type0) {
      ObjectResolver resolve;
      if (doc) resolve = [doc](const PDFObjRef& ref) { return doc->resolve(ref); };
      table = make_font_encoding(*e, font_kind, resolve);
    }
    entries.emplace_back("Encoding", std::move(taken));
  }
  const PDFDict plain_values = PDFDict::from_entries(std::move(entries));

  // The TrueType program is decoded only if construction asks for it.
  const PDFDict& program_dict = *metrics.dict;
  FontDataSource ttf = [&program_dict, doc]() { return extract_fontfile2(program_dict, doc); };

  std::optional<std::span<const std::uint8_t>> tu_span;
  if (tounicode) tu_span = tounicode->span();
  count_made(MadeKind::Font);
  return counted_alive(MadeKind::Font, std::make_shared<const PDFCIDFont>(
                                           PDFCIDFont::new_with_ttf_and_cid2unicode(
                                               plain_values, tu_span, ttf, is_type0,
                                               std::string(name), std::move(table), parts)));
}

}  // namespace quarnel
