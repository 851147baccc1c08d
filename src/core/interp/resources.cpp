// The resources of a content run: the current resource dictionary, and the fonts and XObjects
// found in it by name, each taken from the dictionary when content first uses its name.
#include <algorithm>

#include "interp/content_parser.hpp"
#include "interp/interpreter_core.hpp"
#include "limits.hpp"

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

}  // namespace

std::shared_ptr<ResourceScope> InterpreterCore::scope_by_key(const ResourceKey& key) const {
  auto it = scopes_by_key_.find(key);
  return it != scopes_by_key_.end() ? it->second : nullptr;
}

std::shared_ptr<ResourceScope> InterpreterCore::scope_for(std::shared_ptr<const PDFDict> dict,
                                                          std::optional<ResourceKey> owner,
                                                          std::optional<SourceKey> place) {
  std::shared_ptr<ResourceScope>& by_dict = scopes_by_dict_[dict.get()];
  if (!by_dict) {
    by_dict = std::make_shared<ResourceScope>();
    by_dict->dict = std::move(dict);
    by_dict->place = std::move(place);
  }
  if (owner) scopes_by_key_.try_emplace(*owner, by_dict);
  return by_dict;
}

void InterpreterCore::init_resources(std::shared_ptr<const PDFDict> shared,
                                     const ContentDocument* d, std::optional<ResourceKey> owner,
                                     std::optional<SourceKey> place) {
  doc = d;
  std::shared_ptr<ResourceScope> found = owner ? scope_by_key(*owner) : nullptr;
  if (found) {
    scope = std::move(found);
  } else if (shared) {
    scope = scope_for(std::move(shared), owner, std::move(place));
  } else {
    scope = scope_for(std::make_shared<const PDFDict>(), owner, std::nullopt);
  }
  resources = scope->dict;
}

std::optional<SourceKey> InterpreterCore::resource_category_place(std::string_view category) const {
  const PDFObject* entry = resources ? resources->get(category) : nullptr;
  if (entry == nullptr) return std::nullopt;
  return place_of(scope->place, category, *entry);
}

std::optional<SourceKey> InterpreterCore::resource_place(std::string_view category,
                                                         std::string_view name) const {
  const PDFObject* entry = resources ? resources->get(category) : nullptr;
  if (entry == nullptr) return std::nullopt;
  std::optional<SourceKey> holder = place_of(scope->place, category, *entry);
  const PDFObject* value = nullptr;
  std::shared_ptr<const PDFObject> hold;
  if (const PDFObjRef* r = entry->if_ref()) {
    if (doc) hold = doc->resolve(*r);
    if (hold && hold->if_dict()) value = hold->if_dict()->get(name);
  } else if (const PDFDict* dict = entry->if_dict()) {
    value = dict->get(name);
  }
  if (value == nullptr) return std::nullopt;
  return place_of(holder, name, *value);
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
      if (hold && hold->if_dict()) {
        shared->dict = std::shared_ptr<const PDFDict>(hold, hold->if_dict());
        shared->place = SourceKey::object(r->objid);
      }
    }
    return shared;
  }
  auto own = std::make_shared<Scope>();
  if (const PDFDict* d = entry ? entry->if_dict() : nullptr) {
    own->dict = std::shared_ptr<const PDFDict>(owner.dict, d);
    own->place = place_of(owner.place, key, *entry);
  }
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

std::shared_ptr<const PDFCIDFont> InterpreterCore::take_font(
    const std::string& fontid, const PDFObject& value, const std::optional<SourceKey>& place) {
  ++fonts_taken_;
  if (!place || !doc) return options_.font_factory(fontid, value, doc, place);
  // Each step of a key is self-delimiting, so no other place and name give this key.
  SourceKey key = place->key(fontid);
  auto it = font_cache_.find(key);
  if (it == font_cache_.end())
    it = font_cache_.emplace(std::move(key), options_.font_factory(fontid, value, doc, place))
             .first;
  return it->second;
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
      // A stopped page takes no font more (and keeps no name as giving none).
      if (look_at_cancel_token()) return nullptr;
      ++fonts.taken;
      // Of several entries whose names have these bytes the last that gives a font wins.
      for (auto m = matches.rbegin(); m != matches.rend() && !font; ++m) {
        const auto& [key, value] = **m;
        font = take_font(key, value, place_of(fonts.place, key, value));
      }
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
      // The stream is the resolver's own object, shared by every name and page that draws it:
      // its readers take the entries given by reference through the resolver, so that one
      // object named from many places is never copied for each.
      entry = XObjectEntry{std::move(stream), objid, place_of(xobjects.place, (*m)->first, value)};
    }
  }
  auto [it, inserted] = xobjects.found.emplace(std::string(name_bytes), std::move(entry));
  return it->second ? &*it->second : nullptr;
}

}  // namespace quarnel
