#include "image/image_color.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include "image/image_writer.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

// The ColorSpace entry is a short list; more names than this is no real image.
constexpr std::size_t kMaxDeviceNComponents = 32;

int family_components(std::string_view n) {
  if (is_device_gray_name(n) || n == "CalGray") return 1;
  if (is_device_rgb_name(n) || n == "CalRGB" || n == "Lab") return 3;
  if (is_device_cmyk_name(n)) return 4;
  return 0;
}

class Resolver {
 public:
  Resolver(const PDFDict* resources, const ObjectResolver& resolve)
      : resources_(resources), resolve_(resolve) {}

  ImageColor color(const PDFObject* cs, std::size_t depth) {
    ImageColor out;
    cs = deref(cs);
    if (cs == nullptr || depth > limits::kMaxImageColorSpaceDepth) return out;
    if (const std::string* n = cs->if_name()) {
      if (int k = family_components(*n)) {
        out.components = k;
        return out;
      }
      return color(resource(*n), depth + 1);
    }
    const PDFArray* a = cs->if_array();
    if (a == nullptr || a->empty()) return out;
    const PDFObject* head = deref(&(*a)[0]);
    const std::string* family = head != nullptr ? head->if_name() : nullptr;
    if (family == nullptr) return out;
    if (int k = family_components(*family)) {  // [/CalRGB <<...>>], [/DeviceRGB]
      out.components = k;
      return out;
    }
    if (a->size() < 2) return out;
    const PDFObject* arg = deref(&(*a)[1]);
    if (*family == "ICCBased") {
      const PDFStream* s = arg != nullptr ? arg->if_stream() : nullptr;
      if (s == nullptr) return out;
      const PDFObject* n = deref(s->get("N"));
      if (n != nullptr && n->if_int() != nullptr && (*n->if_int() == 1 || *n->if_int() == 3 || *n->if_int() == 4)) {
        out.components = static_cast<int>(*n->if_int());
        return out;
      }
      return color(s->get("Alternate"), depth + 1);
    }
    if (*family == "Separation") {
      out.components = 1;
      return out;
    }
    if (*family == "DeviceN") {
      const PDFArray* names = arg != nullptr ? arg->if_array() : nullptr;
      if (names != nullptr && !names->empty() && names->size() <= kMaxDeviceNComponents)
        out.components = static_cast<int>(names->size());
      return out;
    }
    if (matches_colorspace(*family, "Indexed", "I")) return indexed(*a, depth);
    return out;
  }

 private:
  const PDFObject* deref(const PDFObject* v) {
    for (std::size_t i = 0; v != nullptr && v->if_ref() != nullptr; ++i) {
      if (!resolve_ || i >= limits::kMaxImageColorSpaceDepth) return nullptr;
      auto r = resolve_(*v->if_ref());
      if (!r) return nullptr;
      hold_.push_back(r);
      v = r.get();
    }
    return v;
  }

  const PDFObject* resource(const std::string& name) {
    if (resources_ == nullptr) return nullptr;
    const PDFObject* table = deref(resources_->get("ColorSpace"));
    const PDFDict* d = table != nullptr ? table->if_dict() : nullptr;
    return d != nullptr ? d->get(name) : nullptr;
  }

  ImageColor indexed(const PDFArray& a, std::size_t depth) {
    ImageColor out;
    if (a.size() < 4) return out;
    const ImageColor base = color(&a[1], depth + 1);
    if (base.indexed || (base.components != 1 && base.components != 3 && base.components != 4))
      return out;
    const PDFObject* hv = deref(&a[2]);
    if (hv == nullptr || hv->if_int() == nullptr) return out;
    const auto hival = static_cast<std::size_t>(std::clamp<std::int64_t>(*hv->if_int(), 0, 255));
    const std::size_t want = (hival + 1) * static_cast<std::size_t>(base.components);
    std::vector<std::uint8_t> lookup;
    const PDFObject* lk = deref(&a[3]);
    if (lk == nullptr) return out;
    if (const std::string* s = lk->if_string()) {
      lookup.assign(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(std::min(want, s->size())));
    } else if (const PDFStream* st = lk->if_stream()) {
      auto r = decode_stream_data_limited(st->get_rawdata(), get_filters(*st, resolve_), want, true);
      if (!r) return out;
      lookup = std::move(*r);
    } else {
      return out;
    }
    lookup.resize(want, 0);
    out.components = 1;
    out.indexed = true;
    if (base.components == 4) {
      // CMYK to RGB without a colour profile: each ink takes its share of the white.
      out.base_components = 3;
      out.palette.reserve((hival + 1) * 3);
      for (std::size_t i = 0; i < want; i += 4) {
        const unsigned k = 255 - lookup[i + 3];
        for (int c = 0; c < 3; ++c)
          out.palette.push_back(static_cast<std::uint8_t>((255 - lookup[i + c]) * k / 255));
      }
    } else {
      out.base_components = base.components;
      out.palette = std::move(lookup);
    }
    return out;
  }

  const PDFDict* resources_;
  const ObjectResolver& resolve_;
  std::vector<std::shared_ptr<const PDFObject>> hold_;
};

}  // namespace

ImageColor resolve_image_color(const PDFObject* cs, const PDFDict* resources,
                               const ObjectResolver& resolve) {
  Resolver r(resources, resolve);
  return r.color(cs, 0);
}

int components_of_names(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (int k = family_components(n)) return k;
  }
  return 0;
}

}  // namespace quarnel
