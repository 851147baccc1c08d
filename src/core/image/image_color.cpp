#include "image/image_color.hpp"

#include <algorithm>

#include "image/image_decode.hpp"

namespace quarnel {

ImageColor resolve_image_color(const PDFObject* cs, const PDFDict* resources,
                               const ObjectResolver& resolve) {
  ImageColor out;
  const ImageColorSpace space = resolve_image_color_space(cs, resources, resolve);
  if (!space.indexed) {
    out.components = space.components;
    return out;
  }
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

int components_of_names(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (int k = color_family_components(n)) return k;
  }
  return 0;
}

}  // namespace quarnel
