// Loading a resource dictionary into the interpreter's maps: a font for every font resource
// (through the font factory) and a stream for every XObject.
#include <algorithm>
#include <cctype>

#include "interp/interpreter_core.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

// The value itself, or the object a reference resolves to (held in `hold`); nullptr when a
// reference cannot be resolved or there is no document.
const PDFObject* resolved(const PDFObject* v, const ContentDocument* doc,
                          std::shared_ptr<const PDFObject>& hold) {
  if (!v) return nullptr;
  if (auto* r = v->if_ref()) {
    if (!doc) return nullptr;
    hold = doc->resolve(*r);
    return hold.get();
  }
  return v;
}

const PDFDict* resolved_dict(const PDFObject* v, const ContentDocument* doc,
                             std::shared_ptr<const PDFObject>& hold) {
  const PDFObject* o = resolved(v, doc, hold);
  return o ? o->if_dict() : nullptr;
}

bool stream_has_jbig2_filter(const PDFStream& s) {
  auto is_jbig2 = [](const PDFObject& o) {
    auto* n = o.if_name();
    if (!n || n->size() != 11) return false;
    return std::equal(n->begin(), n->end(), "JBIG2Decode", [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  const PDFObject* f = s.get("Filter");
  if (!f) return false;
  if (is_jbig2(*f)) return true;
  if (auto* a = f->if_array()) return std::any_of(a->begin(), a->end(), is_jbig2);
  return false;
}

// References met again on the way down, or chains deeper than the resolve bound, stay
// unresolved, so that parameters that reach themselves cannot recurse without end.
PDFObject resolve_decode_parms(PDFObject obj, const ContentDocument* doc,
                               std::vector<std::uint32_t>& path) {
  if (path.size() >= limits::kMaxResolveDepth) return obj;
  if (auto* a = obj.if_array()) {
    for (auto& e : *a) e = resolve_decode_parms(std::move(e), doc, path);
    return obj;
  }
  if (auto* d = obj.if_dict()) {
    if (auto* g = d->get_mut("JBIG2Globals"); g && g->if_ref()) {
      if (auto r = doc->resolve(*g->if_ref())) *g = *r;
    }
    return obj;
  }
  if (auto* r = obj.if_ref()) {
    if (std::find(path.begin(), path.end(), r->objid) != path.end()) return obj;
    auto res = doc->resolve(*r);
    if (!res) return obj;
    path.push_back(r->objid);
    PDFObject out = resolve_decode_parms(*res, doc, path);
    path.pop_back();
    return out;
  }
  return obj;
}

}  // namespace

std::shared_ptr<const FontMap> InterpreterCore::load_fonts(const PDFDict& res,
                                                           const ContentDocument* d,
                                                           std::optional<FontMapKey> owner) {
  // Never destroyed: a stream's thread may still interpret a page while the process ends.
  static const auto& kNoFonts =
      *new std::shared_ptr<const FontMap>(std::make_shared<const FontMap>());
  const PDFObject* entry = res.get("Font");
  if (!options_.font_factory || entry == nullptr) return kNoFonts;
  // Fonts are built once per page for each resource dictionary that can be recognised again;
  // what is shared across pages is what the document caches (resolved objects, encodings).
  std::optional<FontMapKey> key = owner;
  if (const PDFObjRef* r = entry->if_ref()) key = FontMapKey{FontMapKey::Kind::FontDict, r->objid};
  if (d == nullptr) key.reset();  // references resolve only through a document
  if (key) {
    if (auto it = fontmaps_.find(*key); it != fontmaps_.end()) return it->second;
  }
  auto map = std::make_shared<FontMap>();
  std::shared_ptr<const PDFObject> hold;
  if (const PDFDict* fonts = resolved_dict(entry, d, hold)) {
    ++font_dictionary_walks_;
    std::size_t seen = 0;
    for (const auto& [fontid, value] : *fonts) {
      // Past the limit the remaining entries are left out, as fonts that failed to load are.
      if (++seen > limits::kMaxFontsPerResources) break;
      std::shared_ptr<const PDFCIDFont> font;
      if (const PDFObjRef* r = value.if_ref(); r && d) {
        auto cache_key = std::make_pair(r->objid, fontid);
        auto it = font_cache_.find(cache_key);
        if (it == font_cache_.end())
          it = font_cache_.emplace(std::move(cache_key), options_.font_factory(fontid, value, d)).first;
        font = it->second;
      } else {
        font = options_.font_factory(fontid, value, d);
      }
      if (font) (*map)[name_bytes_from_text(fontid)] = std::move(font);
    }
  }
  if (key) fontmaps_.emplace(*key, map);
  return map;
}

void InterpreterCore::init_resources(std::shared_ptr<const PDFDict> shared,
                                     const ContentDocument* d, std::optional<FontMapKey> owner,
                                     std::shared_ptr<const FontMap> fonts) {
  xobjmap.clear();
  resources = shared ? std::move(shared) : std::make_shared<const PDFDict>();
  const PDFDict& res = *resources;
  fontmap = fonts ? std::move(fonts) : load_fonts(res, d, owner);

  std::shared_ptr<const PDFObject> xhold;
  if (const PDFDict* xobjects = resolved_dict(res.get("XObject"), d, xhold)) {
    for (const auto& [xobjid, value] : *xobjects) {
      std::optional<std::uint32_t> objid;
      std::shared_ptr<const PDFObject> s_hold;
      if (auto* r = value.if_ref()) objid = r->objid;
      const PDFObject* o = resolved(&value, d, s_hold);
      const PDFStream* s = o ? o->if_stream() : nullptr;
      if (!s) continue;
      PDFStream copy = *s;
      if (d && stream_has_jbig2_filter(copy)) {
        if (PDFObject* dp = copy.attrs.get_mut("DecodeParms")) {
          std::vector<std::uint32_t> path;
          *dp = resolve_decode_parms(*dp, d, path);
        }
      }
      xobjmap.insert_or_assign(name_bytes_from_text(xobjid), XObjectEntry{std::move(copy), objid});
    }
  }
}

}  // namespace quarnel
