// In-memory pages, resources and documents for interpreter tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interp/interpreter.hpp"
#include "recording_device.hpp"

namespace quarnel::test {

inline PDFObject name(std::string n) { return PDFObject::make_name(std::move(n)); }
inline PDFObject integer(std::int64_t v) { return PDFObject::make_int(v); }
inline PDFObject ref(std::uint32_t id) { return PDFObject::make_ref({id, 0}); }
inline PDFObject nums(std::vector<double> v) {
  PDFArray a;
  for (double x : v) a.push_back(PDFObject::make_real(x));
  return PDFObject::make_array(std::move(a));
}
inline PDFDict dict(std::vector<PDFDict::Entry> entries) {
  return PDFDict::from_entries(std::move(entries));
}
inline PDFObject dict_obj(std::vector<PDFDict::Entry> entries) {
  return PDFObject::make_dict(dict(std::move(entries)));
}
inline PDFObject stream(std::vector<PDFDict::Entry> attrs, std::string data) {
  return PDFObject::make_stream(PDFStream(dict(std::move(attrs)), PdfBytes::from_string(std::move(data))));
}
// A form XObject with a box (0 0 100 100) unless `attrs` gives one.
inline PDFObject form(std::string content, std::vector<PDFDict::Entry> attrs = {}) {
  attrs.emplace_back("Subtype", name("Form"));
  bool has_box = false;
  for (auto& [k, v] : attrs) has_box |= k == "BBox";
  if (!has_box) attrs.emplace_back("BBox", nums({0, 0, 100, 100}));
  return stream(std::move(attrs), std::move(content));
}

// Objects by number; streams decode to their raw bytes unless marked /Broken.
class MemoryDocument : public ContentDocument {
 public:
  std::map<std::uint32_t, std::shared_ptr<const PDFObject>> objects;
  void add(std::uint32_t id, PDFObject o) { objects[id] = std::make_shared<const PDFObject>(std::move(o)); }

  std::shared_ptr<const PDFObject> resolve(const PDFObjRef& r) const override {
    PDFObjRef cur = r;
    for (int hops = 0; hops < 32; ++hops) {
      auto it = objects.find(cur.objid);
      if (it == objects.end()) return nullptr;
      if (auto* next = it->second->if_ref()) {
        cur = *next;
        continue;
      }
      return it->second;
    }
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> decode_stream(const PDFStream& s) const override {
    if (s.get("Broken")) return std::nullopt;
    return s.rawdata.to_vector();
  }
};

// Fonts are opaque to the interpreter; tests hand out distinct handles and remember the
// resource name each was built for.
struct FakeFonts {
  std::vector<std::shared_ptr<std::string>> made;
  // Where each font asked for is written, by resource name (the last ask wins).
  std::map<std::string, std::optional<SourceKey>> places;
  FontFactory factory() {
    // Like real font loading, an entry yields a font when it is a dictionary or, with a
    // document, a reference to one.
    return [this](std::string_view name, const PDFObject& value, const ContentDocument* doc,
                  const std::optional<SourceKey>& place) -> std::shared_ptr<const PDFCIDFont> {
      places[std::string(name)] = place;
      std::shared_ptr<const PDFObject> hold;
      const PDFObject* v = &value;
      if (value.if_ref()) {
        hold = doc ? doc->resolve(*value.if_ref()) : nullptr;
        v = hold.get();
      }
      if (!v || !v->if_dict()) return nullptr;
      auto holder = std::make_shared<std::string>(name);
      made.push_back(holder);
      return std::shared_ptr<const PDFCIDFont>(holder, reinterpret_cast<const PDFCIDFont*>(holder.get()));
    };
  }
  static std::string name_of(const std::shared_ptr<const PDFCIDFont>& f) {
    return f ? *reinterpret_cast<const std::string*>(f.get()) : "none";
  }
};

struct PageRun {
  RecordingDevice device;
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  FakeFonts fonts;
  std::unique_ptr<PDFPageInterpreter<RecordingDevice>> interp;

  explicit PageRun(bool debug = false) {
    InterpreterOptions opts;
    opts.debug_xobj = debug;
    opts.font_factory = fonts.factory();
    interp = std::make_unique<PDFPageInterpreter<RecordingDevice>>(mgr, device, std::move(opts));
  }
  // Runs a page and returns the device calls between the page set-up and end_page.
  std::vector<std::string> page(const std::vector<std::string>& contents, PDFDict resources = {},
                                const ContentDocument* doc = nullptr,
                                std::optional<SourceKey> resources_place = std::nullopt) {
    ContentPage p;
    p.pageid = 1;
    p.resources = std::move(resources);
    p.resources_place = std::move(resources_place);
    for (const auto& c : contents) p.contents.push_back(PdfBytes::copy_of(std::string_view(c)));
    interp->process_page(p, doc);
    std::vector<std::string> out(device.log.begin() + 2, device.log.end() - 1);
    return out;
  }
};

inline PDFDict fonts_resources(std::vector<std::string> names) {
  std::vector<PDFDict::Entry> fonts;
  for (auto& n : names) fonts.emplace_back(n, dict_obj({{"Type", name("Font")}, {"Subtype", name("Type1")}}));
  return dict({{"Font", dict_obj(std::move(fonts))}});
}

}  // namespace quarnel::test
