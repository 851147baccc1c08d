/*
 * Turns the value of an image's ColorSpace entry into an ImageColor, which says how many samples a
 * pixel has and how they become colours. When caches are given, resolve_image_color asks
 * space_place for a key: with one, the result goes through the shared cache; without one, it is
 * made on the spot. make_image_color does the work either way: ColorConverter::plan sorts the
 * space, then the palette of an Indexed space is built by convert_palette for a converted base and
 * in place for a device base.
 */
#include "image/image_color.hpp"

#include <algorithm>

#include "image/image_decode.hpp"
#include "limits.hpp"

namespace quarnel {

ColorCaches::ColorCaches()
    : functions(MadeKind::Function, limits::kMaxRecentFunctionBytes, limits::kMaxRecentFunctions),
      spaces(MadeKind::ColorSpace, limits::kMaxRecentColorSpaceBytes,
             limits::kMaxRecentColorSpaces, /*counted=*/true, /*page_held=*/true) {}

namespace {

using Place = std::optional<SourceKey>;

// A reference has a place of its own, the object it names, so that all entries referring to one
// object share a key. A direct value has only the place it is written at.
Place place_of(const PDFObject* given, const Place& at) {
  if (given != nullptr && given->if_ref() != nullptr) return SourceKey::object(given->if_ref()->objid);
  return at;
}

// Where the array a colour space value leads to is written, through resource names and
// references, and how many names led there (the walk's depth is part of what is made); nothing
// for a device space, which costs nothing to make, and for one without a place.
Place space_place(const PDFObject* given, Place at, const PDFDict* resources,
                  const ObjectResolver& resolve, const SourceKey* resources_place) {
  std::vector<std::shared_ptr<const PDFObject>> hold;
  // Each pass resolves one name. An array written directly in the image is found at depth 0, one
  // reached through a resource name at depth 1, and the two get different keys. The bound also
  // ends a name that leads back to itself.
  for (std::size_t depth = 0; depth <= limits::kMaxImageColorSpaceDepth; ++depth) {
    // Taken before follow_refs steps past the reference, whose object number is the key.
    const Place here = place_of(given, at);
    const PDFObject* v = follow_refs(given, resolve, hold, limits::kMaxImageColorSpaceDepth);
    if (v == nullptr) return std::nullopt;
    if (v->if_array() != nullptr) return here ? Place(here->with_variant(depth)) : std::nullopt;
    const std::string* n = v->if_name();
    // A family name ends the walk before the resources are looked at, so an entry there under the
    // same name plays no part in the key.
    if (n == nullptr || color_family_components(*n) != 0 || resources == nullptr)
      return std::nullopt;
    const PDFObject* table_given = resources->get("ColorSpace");
    const PDFObject* table = follow_refs(table_given, resolve, hold, limits::kMaxImageColorSpaceDepth);
    const PDFDict* d = table != nullptr ? table->if_dict() : nullptr;
    if (d == nullptr) return std::nullopt;
    const Place dict = place_of(table_given, resources_place != nullptr
                                                 ? Place(resources_place->key("ColorSpace"))
                                                 : std::nullopt);
    given = d->get(*n);
    // A dictionary without a place does not end the walk: if the entry is a reference, place_of
    // finds a place for it on the next pass.
    at = dict ? Place(dict->key(*n)) : std::nullopt;
  }
  return std::nullopt;
}

// The palette of an Indexed space over a converted base: each entry's bytes map onto the
// base's component ranges and go through the conversion.
void convert_palette(const ColorConverter::Plan& plan, const ObjectResolver& resolve, ImageColor& out) {
  // `out.indexed` is set only after the last colour is converted. Every early return leaves it
  // false, which make_image_color takes as a palette that could not be made.
  const ColorConverter& conv = *plan.converter;
  // An index is at most one byte: 300 becomes 255, and a negative value becomes 0, which still
  // gives one entry.
  const auto hival = static_cast<std::size_t>(std::clamp<std::int64_t>(plan.hival, 0, 255));
  const auto n = static_cast<std::size_t>(conv.inputs());
  const std::size_t want = (hival + 1) * n;
  std::vector<std::uint8_t> lookup;
  if (plan.lookup == nullptr) return;
  if (const std::string* s = plan.lookup->if_string()) {
    lookup.assign(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(std::min(want, s->size())));
  } else if (const PDFStream* st = plan.lookup->if_stream()) {
    auto r = decode_stream_data_limited(st->get_rawdata(), get_filters(*st, resolve), want, true);
    if (!r) return;
    lookup = std::move(*r);
  }
  // A short lookup is filled up with zeros. The resize also trims one that came back longer, as a
  // stream without filters can, so the index below stays in range.
  lookup.resize(want, 0);
  const auto k = static_cast<std::size_t>(conv.outputs());
  std::vector<std::uint8_t> palette((hival + 1) * k);
  std::vector<double> in(n);
  std::uint64_t work = 0;
  for (std::size_t i = 0; i <= hival; ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      const auto [lo, hi] = conv.range(static_cast<int>(c));
      // With a range of -100..100, byte 51 gives -100 + 51 * 200 / 255 = -60.
      in[c] = lo + lookup[i * n + c] * (hi - lo) / 255.0;
    }
    // One colour that fails spoils the whole palette; the entries done so far are dropped.
    if (!conv.convert(in, std::span<std::uint8_t>(palette.data() + i * k, k), work)) {
      out.unusable = true;
      return;
    }
  }
  out.components = 1;
  out.indexed = true;
  out.base_components = static_cast<int>(k);
  out.palette = std::move(palette);
}

}  // namespace

StreamDecoder image_stream_decoder(const ObjectResolver& resolve) {
  // The resolver is captured by value, so the decoder does not refer to the argument after this
  // function returns. The reason for a failure is dropped; the caller learns only that there is no
  // data.
  return [resolve](const PDFStream& s, std::size_t max_len) -> std::optional<std::vector<std::uint8_t>> {
    auto r = decode_stream_data_limited(s.get_rawdata(), get_filters(s, resolve), max_len, true);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
}

namespace {

ImageColor make_image_color(const PDFObject* cs, const PDFDict* resources,
                            const ObjectResolver& resolve, FunctionCache* functions,
                            const ColorPlaces& places) {
  ImageColor out;
  const ColorConverter::Plan plan =
      ColorConverter::plan(cs, resources, resolve, image_stream_decoder(resolve), functions, places);
  if (plan.kind == ColorConverter::Kind::Unusable) {
    // The samples will be written unconverted, so their count per pixel is still needed.
    out.components =
        resolve_image_color_space(cs, resources, resolve, places.named_inside).components;
    out.unusable = true;
    return out;
  }
  if (plan.kind == ColorConverter::Kind::Convert) {
    out.components = plan.converter->inputs();
    out.convert = plan.converter;
    return out;
  }
  if (plan.kind == ColorConverter::Kind::Indexed) {
    convert_palette(plan, resolve, out);
    if (!out.indexed) out.unusable = true;
    // The samples remain indices, one per pixel, even though their colours are lost.
    if (out.unusable) out.components = 1;
    return out;
  }
  const ImageColorSpace space = resolve_image_color_space(cs, resources, resolve, places.named_inside);
  if (!space.indexed) {
    out.components = space.components;
    return out;
  }
  // Returning `out` untouched leaves 0 components, an unknown space. A converted base without a
  // lookup is reported as unusable instead.
  if (space.lookup == nullptr) return out;
  const auto hival = static_cast<std::size_t>(std::clamp<std::int64_t>(space.hival, 0, 255));
  const std::size_t want = (hival + 1) * static_cast<std::size_t>(space.base_components);
  std::vector<std::uint8_t> lookup;
  if (const std::string* s = space.lookup->if_string()) {
    lookup.assign(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(std::min(want, s->size())));
  } else if (const PDFStream* st = space.lookup->if_stream()) {
    auto r = decode_stream_data_limited(st->get_rawdata(), get_filters(*st, resolve), want, true);
    if (!r) return out;
    lookup = std::move(*r);
  }
  lookup.resize(want, 0);
  out.components = 1;
  out.indexed = true;
  if (space.base_components == 4) {
    // CMYK to RGB without a colour profile: each ink takes its share of the white.
    out.base_components = 3;
    out.palette.reserve((hival + 1) * 3);
    for (std::size_t i = 0; i < want; i += 4) {
      // `k` is the light black lets through. Cyan 51 and black 55 give 204 * 200 / 255 = 160 for
      // red.
      const unsigned k = 255u - lookup[i + 3];
      for (std::size_t c = 0; c < 3; ++c)
        out.palette.push_back(static_cast<std::uint8_t>((255u - lookup[i + c]) * k / 255u));
    }
  } else {
    out.base_components = space.base_components;
    out.palette = std::move(lookup);
  }
  return out;
}

}  // namespace

ImageColor resolve_image_color(const PDFObject* cs, const PDFDict* resources,
                               const ObjectResolver& resolve, ColorCaches* caches,
                               const SourceKey* place, const SourceKey* resources_place) {
  ColorPlaces places{place, resources_place, nullptr};
  if (caches == nullptr) return make_image_color(cs, resources, resolve, nullptr, places);
  const Place key = space_place(cs, place != nullptr ? Place(*place) : std::nullopt, resources,
                                resolve, resources_place);
  // Without a key the space is made anew on each call, but its tint functions can still be shared.
  if (!key) return make_image_color(cs, resources, resolve, &caches->functions, places);
  auto made = caches->spaces.get_or_make(*key, [&] {
    bool named_inside = false;
    // Set before make_image_color runs and read only after it, when the flag decides the last
    // field of Made.
    places.named_inside = &named_inside;
    auto color = std::make_shared<const ImageColor>(
        make_image_color(cs, resources, resolve, &caches->functions, places));
    // A name inside the space looked up in these resources makes it theirs alone. The space
    // keeps its tint functions alive, so they count in what it costs: a recent set of spaces
    // never holds more functions than its bound in bytes, past the functions' own set.
    const std::uint64_t functions = color->convert ? color->convert->function_bytes() : 0;
    return decltype(caches->spaces)::Made{color, sizeof(ImageColor) + color->palette.size() + functions,
                                           !named_inside};
  });
  // The caller gets its own copy of the palette, while the converter stays shared through its
  // pointer. A cache that returns nothing yields an unknown space.
  return made ? *made : ImageColor{};
}

int components_of_names(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    // Zero means a name that is not known, so the search goes on to the next one.
    if (int k = color_family_components(n)) return k;
  }
  return 0;
}

}  // namespace quarnel
