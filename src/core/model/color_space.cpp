/*
 * Works out how many samples a pixel of an image has, and how many bytes those samples fill. A
 * single-use `Resolver` descends through names, arrays and references, raising a depth count at
 * each descent, and answers 0 for whatever it can't settle. Each object loaded on the way is put
 * in the result's `hold`, so raw pointers taken during the walk, and the `lookup` handed back,
 * stay valid as long as the result does.
 */
#include "model/color_space.hpp"

#include <algorithm>

#include "limits.hpp"
#include "utils/text.hpp"

namespace quarnel {

namespace {

// The ColorSpace entry is a short list; more names than this is no real image.
constexpr std::size_t kMaxDeviceNComponents = 32;

class Resolver {
 public:
  Resolver(const PDFDict* resources, const ObjectResolver& resolve, ImageColorSpace& out,
           bool* named_inside)
      : resources_(resources), resolve_(resolve), out_(out), named_inside_(named_inside) {}

  // The components of `cs`; fills in the indexed fields of `out` at the top level only.
  int components(const PDFObject* cs, std::size_t depth, bool top) {
    cs = deref(cs);
    if (cs == nullptr || depth > limits::kMaxImageColorSpaceDepth) return 0;
    if (const std::string* n = cs->if_name()) {
      // Family names are tried before the resources, so a resource entry called DeviceRGB can't
      // replace the built-in meaning. `top` is passed on unchanged, which lets a name that leads
      // to an Indexed array still fill in the palette fields. A name defined as itself ends at the
      // depth bound with 0.
      if (int k = color_family_components(*n)) return k;
      return components(resource(*n), depth + 1, top);
    }
    const PDFArray* a = cs->if_array();
    if (a == nullptr || a->empty()) return 0;
    // Stays set for the rest of the walk: from here on, a name looked up in the resources makes
    // the result depend on them although the space was written as an array.
    in_array_ = true;
    const PDFObject* head = deref(&(*a)[0]);
    const std::string* family = head != nullptr ? head->if_name() : nullptr;
    if (family == nullptr) return 0;
    if (int k = color_family_components(*family)) return k;  // [/CalRGB <<...>>], [/DeviceRGB]
    if (a->size() < 2) return 0;
    const PDFObject* arg = deref(&(*a)[1]);
    if (*family == "ICCBased") {
      const PDFStream* s = arg != nullptr ? arg->if_stream() : nullptr;
      if (s == nullptr) return 0;
      const PDFObject* n = deref(s->get("N"));
      // Another N, or none, falls back to Alternate. With `top` false, an Indexed alternate counts
      // as unknown.
      if (n != nullptr && n->if_int() != nullptr && (*n->if_int() == 1 || *n->if_int() == 3 || *n->if_int() == 4))
        return static_cast<int>(*n->if_int());
      return components(s->get("Alternate"), depth + 1, false);
    }
    if (*family == "Separation") return 1;
    if (*family == "DeviceN") {
      const PDFArray* names = arg != nullptr ? arg->if_array() : nullptr;
      if (names != nullptr && !names->empty() && names->size() <= kMaxDeviceNComponents)
        return static_cast<int>(names->size());
      return 0;
    }
    if (*family == "Indexed" || equals_ignoring_ascii_case(*family, "I")) {
      // An Indexed space used as a base or an alternate gives 0, so the palette fields describe
      // one level only.
      if (!top || a->size() < 4) return 0;
      const int base = components(&(*a)[1], depth + 1, false);
      const PDFObject* hv = deref(&(*a)[2]);
      // Checked before `out_` is written, so a bad base or highest index leaves `indexed` false.
      // For [/Indexed /DeviceRGB 255 <...>], `base` is 3, `hival` becomes 255 and the result is 1,
      // as each pixel stores one index.
      if ((base != 1 && base != 3 && base != 4) || hv == nullptr || hv->if_int() == nullptr) return 0;
      out_.indexed = true;
      out_.base_components = base;
      out_.hival = *hv->if_int();
      const PDFObject* lookup = deref(&(*a)[3]);
      if (lookup != nullptr && (lookup->if_string() != nullptr || lookup->if_stream() != nullptr))
        out_.lookup = lookup;
      return 1;
    }
    return 0;
  }

 private:
  const PDFObject* deref(const PDFObject* v) {
    return follow_refs(v, resolve_, out_.hold, limits::kMaxImageColorSpaceDepth);
  }

  const PDFObject* resource(const std::string& name) {
    if (resources_ == nullptr) return nullptr;
    // Set before the lookup, so a name the resources don't define is reported too.
    if (in_array_ && named_inside_ != nullptr) *named_inside_ = true;
    const PDFObject* table = deref(resources_->get("ColorSpace"));
    const PDFDict* d = table != nullptr ? table->if_dict() : nullptr;
    return d != nullptr ? d->get(name) : nullptr;
  }

  const PDFDict* resources_;
  const ObjectResolver& resolve_;
  ImageColorSpace& out_;
  bool* named_inside_;
  bool in_array_ = false;
};

}  // namespace

const PDFObject* follow_refs(const PDFObject* v, const ObjectResolver& resolve,
                             std::vector<std::shared_ptr<const PDFObject>>& hold,
                             std::size_t max_depth) {
  for (std::size_t i = 0; v != nullptr && v->if_ref() != nullptr; ++i) {
    // With `max_depth` 8, eight references are followed and a ninth gives null, which also ends a
    // chain that loops back on itself.
    if (!resolve || i >= max_depth) return nullptr;
    auto r = resolve(*v->if_ref());
    if (!r) return nullptr;
    // Must come before `v` is moved on: `r` dies at the end of this pass, and `hold` is then what
    // keeps the target alive.
    hold.push_back(r);
    v = r.get();
  }
  return v;
}

int color_family_components(std::string_view n) {
  if (n == "DeviceGray" || equals_ignoring_ascii_case(n, "G") || n == "CalGray") return 1;
  if (n == "DeviceRGB" || equals_ignoring_ascii_case(n, "RGB") || n == "CalRGB" || n == "Lab") return 3;
  if (n == "DeviceCMYK" || equals_ignoring_ascii_case(n, "CMYK")) return 4;
  return 0;
}

ImageColorSpace resolve_image_color_space(const PDFObject* cs, const PDFDict* resources,
                                          const ObjectResolver& resolve, bool* named_inside) {
  ImageColorSpace out;
  Resolver r(resources, resolve, out, named_inside);
  out.components = r.components(cs, 0, true);
  if (out.components != 1) {
    out.indexed = false;
    out.lookup = nullptr;
  }
  return out;
}

std::optional<std::uint64_t> image_sample_bytes(std::int64_t width, std::int64_t height,
                                                std::int64_t components, std::int64_t bits) {
  if (width <= 0 || height <= 0 || components <= 0) return std::nullopt;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
  // A file may declare any size: past 64 bits the count saturates instead of wrapping to a
  // small number that data could then be taken to match.
  std::uint64_t row_bits = 0;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width),
                             static_cast<std::uint64_t>(components), &row_bits) ||
      __builtin_mul_overflow(row_bits, static_cast<std::uint64_t>(bits), &row_bits))
    return UINT64_MAX;
  // Rounds up by testing the remainder, since adding 7 first could wrap when `row_bits` is near
  // 2^64. Ten pixels of 3 components at 1 bit are 30 bits, so 4 bytes a row, and 5 rows take 20.
  const std::uint64_t row_bytes = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  if (__builtin_mul_overflow(row_bytes, static_cast<std::uint64_t>(height), &total))
    return UINT64_MAX;
  return total;
}

}  // namespace quarnel
