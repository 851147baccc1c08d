// The resources of a content run: the current resource dictionary, and the fonts and XObjects
// found in it by name, each taken from the dictionary when content first uses its name.
#include <algorithm>
#include <array>
#include <cctype>

#include "interp/content_parser.hpp"
#include "interp/interpreter_core.hpp"
#include "limits.hpp"
#include "model/followed_entries.hpp"

namespace quarnel {

namespace {

// The entries of a dictionary whose names have the given bytes. The object parser spells a name
// as the text of its bytes, one character a byte, so a dictionary read from a file has one key
// for them, found by a binary search. Keys spelt otherwise (only dictionaries made in memory
// have them) are gathered once per dictionary, the first time a name is not found.
using EntryMatches = std::vector<const PDFDict::Entry*>;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

EntryMatches entries_named(const PDFDict& dict, std::string_view bytes, OtherSpellings& others) {
  const bool ascii = is_ascii(bytes);
  const std::string spelt = ascii ? std::string() : name_text_from_bytes(bytes);
  if (const PDFDict::Entry* e = dict.entry(ascii ? bytes : std::string_view(spelt))) return {e};
  // Bytes of ASCII alone have no other spelling.
  if (ascii) return {};
  if (!others.gathered) {
    others.gathered = true;
    for (const PDFDict::Entry& e : dict) {
      if (is_ascii(e.first)) continue;
      std::string named = name_bytes_from_text(e.first);
      if (name_text_from_bytes(named) != e.first) others.by_bytes[std::move(named)].push_back(&e);
    }
  }
  auto found = others.by_bytes.find(bytes);
  return found != others.by_bytes.end() ? found->second : EntryMatches{};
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

// The entries that running a form or placing and exporting an image read, each as a reader
// meets them (full key and abbreviation alike).
constexpr std::array<std::string_view, 15> kXObjectReadEntries = {
    "Subtype", "BBox", "Matrix", "Width", "W", "Height", "H", "BitsPerComponent", "BPC",
    "ImageMask", "IM", "ColorSpace", "CS", "Decode", "D"};

// The XObject with the entries its readers use given as values, where the file gives any of
// them by reference (a /Width or /ColorSpace written once for many images); the stream itself
// when it gives none, so a stream of direct values is read exactly as it stands.
std::shared_ptr<const PDFStream> with_read_entries_followed(std::shared_ptr<const PDFStream> stream,
                                                           const ContentDocument& doc) {
  const ObjectResolver resolve = [&doc](const PDFObjRef& ref) { return doc.resolve(ref); };
  std::vector<std::pair<std::string_view, PDFObject>> followed;
  for (std::string_view key : kXObjectReadEntries) {
    if (!entry_refers(stream->attrs, key)) continue;
    PDFObject value = *stream->attrs.get(key);
    if (follow_value_and_items(value, resolve)) followed.emplace_back(key, std::move(value));
  }
  if (followed.empty()) return stream;
  auto copy = std::make_shared<PDFStream>(*stream);
  for (auto& [key, value] : followed) *copy->attrs.get_mut(key) = std::move(value);
  return copy;
}

}  // namespace

std::shared_ptr<ResourceScope> InterpreterCore::scope_by_key(const ResourceKey& key) const {
  auto it = scopes_by_key_.find(key);
  return it != scopes_by_key_.end() ? it->second : nullptr;
}

std::shared_ptr<ResourceScope> InterpreterCore::scope_for(std::shared_ptr<const PDFDict> dict,
                                                          std::optional<ResourceKey> owner) {
  std::shared_ptr<ResourceScope>& by_dict = scopes_by_dict_[dict.get()];
  if (!by_dict) {
    by_dict = std::make_shared<ResourceScope>();
    by_dict->dict = std::move(dict);
  }
  if (owner) scopes_by_key_.try_emplace(*owner, by_dict);
  return by_dict;
}

void InterpreterCore::init_resources(std::shared_ptr<const PDFDict> shared,
                                     const ContentDocument* d, std::optional<ResourceKey> owner) {
  doc = d;
  std::shared_ptr<ResourceScope> found = owner ? scope_by_key(*owner) : nullptr;
  scope = found ? std::move(found)
                : scope_for(shared ? std::move(shared) : std::make_shared<const PDFDict>(), owner);
  resources = scope->dict;
}

namespace {

// The scope of the resource dictionary's "Font" or "XObject" entry. One given by reference may
// serve several resource dictionaries, so it is found again by its object number.
template <typename Scope>
std::shared_ptr<Scope> entry_scope(const ResourceScope& owner, std::string_view key,
                                   const ContentDocument* doc,
                                   std::unordered_map<std::uint32_t, std::shared_ptr<Scope>>& by_ref) {
  const PDFObject* entry = owner.dict->get(key);
  if (const PDFObjRef* r = entry ? entry->if_ref() : nullptr; r && doc) {
    std::shared_ptr<Scope>& shared = by_ref[r->objid];
    if (!shared) {
      shared = std::make_shared<Scope>();
      std::shared_ptr<const PDFObject> hold = doc->resolve(*r);
      if (hold && hold->if_dict()) shared->dict = std::shared_ptr<const PDFDict>(hold, hold->if_dict());
    }
    return shared;
  }
  auto own = std::make_shared<Scope>();
  if (const PDFDict* d = entry ? entry->if_dict() : nullptr)
    own->dict = std::shared_ptr<const PDFDict>(owner.dict, d);
  return own;
}

}  // namespace

FontScope& InterpreterCore::font_scope() {
  if (!scope->fonts) scope->fonts = entry_scope(*scope, "Font", doc, font_scopes_by_ref_);
  return *scope->fonts;
}

XObjectScope& InterpreterCore::xobject_scope() {
  if (!scope->xobjects) scope->xobjects = entry_scope(*scope, "XObject", doc, xobject_scopes_by_ref_);
  return *scope->xobjects;
}

std::shared_ptr<const PDFCIDFont> InterpreterCore::take_font(const std::string& fontid,
                                                             const PDFObject& value) {
  ++fonts_taken_;
  if (const PDFObjRef* r = value.if_ref(); r && doc) {
    auto cache_key = std::make_pair(r->objid, fontid);
    auto it = font_cache_.find(cache_key);
    if (it == font_cache_.end())
      it = font_cache_.emplace(std::move(cache_key), options_.font_factory(fontid, value, doc)).first;
    return it->second;
  }
  return options_.font_factory(fontid, value, doc);
}

std::shared_ptr<const PDFCIDFont> InterpreterCore::find_font(std::string_view name_bytes) {
  if (!options_.font_factory) return nullptr;
  FontScope& fonts = font_scope();
  if (auto it = fonts.found.find(name_bytes); it != fonts.found.end()) return it->second;
  std::shared_ptr<const PDFCIDFont> font;
  if (fonts.dict) {
    EntryMatches matches = entries_named(*fonts.dict, name_bytes, fonts.others);
    // Past the limit a newly selected name is left out, as a font that failed to load is.
    if (!matches.empty() && fonts.taken < limits::kMaxFontsPerResources) {
      ++fonts.taken;
      // Of several entries whose names have these bytes the last that gives a font wins.
      for (auto m = matches.rbegin(); m != matches.rend() && !font; ++m)
        font = take_font((*m)->first, (*m)->second);
    }
  }
  fonts.found.emplace(std::string(name_bytes), font);
  return font;
}

const XObjectEntry* InterpreterCore::find_xobject(std::string_view name_bytes) {
  XObjectScope& xobjects = xobject_scope();
  if (auto it = xobjects.found.find(name_bytes); it != xobjects.found.end())
    return it->second ? &*it->second : nullptr;
  std::optional<XObjectEntry> entry;
  if (xobjects.dict) {
    EntryMatches matches = entries_named(*xobjects.dict, name_bytes, xobjects.others);
    // Of several entries whose names have these bytes the last that is a stream wins.
    for (auto m = matches.rbegin(); m != matches.rend() && !entry; ++m) {
      ++xobjects_taken_;
      const PDFObject& value = (*m)->second;
      std::shared_ptr<const PDFStream> stream;
      std::optional<std::uint32_t> objid;
      if (const PDFObjRef* r = value.if_ref()) {
        if (!doc) continue;
        objid = r->objid;
        std::shared_ptr<const PDFObject> hold = doc->resolve(*r);
        if (hold && hold->if_stream()) stream = std::shared_ptr<const PDFStream>(hold, hold->if_stream());
      } else if (const PDFStream* s = value.if_stream()) {
        stream = std::shared_ptr<const PDFStream>(xobjects.dict, s);
      }
      if (!stream) continue;
      if (doc && stream_has_jbig2_filter(*stream) && stream->get("DecodeParms")) {
        // The image export reads the global segments from the stream's own parameters.
        auto copy = std::make_shared<PDFStream>(*stream);
        std::vector<std::uint32_t> path;
        PDFObject* dp = copy->attrs.get_mut("DecodeParms");
        *dp = resolve_decode_parms(*dp, doc, path);
        stream = std::move(copy);
      }
      if (doc) stream = with_read_entries_followed(std::move(stream), *doc);
      entry = XObjectEntry{std::move(stream), objid};
    }
  }
  auto [it, inserted] = xobjects.found.emplace(std::string(name_bytes), std::move(entry));
  return it->second ? &*it->second : nullptr;
}

}  // namespace quarnel
