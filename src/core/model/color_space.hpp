// The colour space of image samples, followed wherever an image names it: a device name or its
// inline abbreviation, a name in the ColorSpace resources of the content that draws the image,
// a reference, or an array (ICCBased by its /N or else its /Alternate, CalGray, CalRGB, Lab,
// DeviceN by its names, Separation, Indexed by its base). Depth is bounded by
// limits::kMaxImageColorSpaceDepth. Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/object.hpp"

namespace quarnel {

// Looks up an indirect object (a document's resolver); may be empty.
using ObjectResolver = std::function<std::shared_ptr<const PDFObject>(const PDFObjRef&)>;

// Follows references from `v`, at most `max_depth` of them, keeping each object it loads alive
// in `hold`. Null when one cannot be loaded, no resolver is given, or the chain is longer.
const PDFObject* follow_refs(const PDFObject* v, const ObjectResolver& resolve,
                             std::vector<std::shared_ptr<const PDFObject>>& hold,
                             std::size_t max_depth);

struct ImageColorSpace {
  int components = 0;  // samples per pixel; 0 when unknown
  // Indexed: one sample per pixel; the base's components (1, 3 or 4), the highest index as
  // written (not clamped) and the lookup value (a string or a stream; null when neither).
  bool indexed = false;
  int base_components = 0;
  std::int64_t hival = 0;
  const PDFObject* lookup = nullptr;
  std::vector<std::shared_ptr<const PDFObject>> hold;  // what `lookup` may point into
};

// `cs` is the value of the image's ColorSpace entry (null when it has none), `resources` the
// resource dictionary of the content that draws it (null when unknown). `named_inside`, when
// given, is set when a name inside an array was looked up in the resources.
ImageColorSpace resolve_image_color_space(const PDFObject* cs, const PDFDict* resources,
                                          const ObjectResolver& resolve,
                                          bool* named_inside = nullptr);

// 1 for DeviceGray (G) and CalGray, 3 for DeviceRGB (RGB), CalRGB and Lab, 4 for DeviceCMYK
// (CMYK); 0 for any other name. Abbreviations match in any case.
int color_family_components(std::string_view name);

// Bytes of the samples of a `width` × `height` image with `components` samples per pixel of
// `bits` bits each (1, 2, 4, 8 or 16), every row padded to whole bytes; UINT64_MAX when that
// is past 64 bits. Nothing for another depth, or a size or component count below 1.
std::optional<std::uint64_t> image_sample_bytes(std::int64_t width, std::int64_t height,
                                                std::int64_t components, std::int64_t bits);

}  // namespace quarnel
