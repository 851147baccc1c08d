// The colour of an image's samples for export: how many components a pixel has and, for an
// indexed image, the colours of its palette (see model/color_space.hpp for where the colour
// space is looked for).
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/color_convert.hpp"
#include "model/color_space.hpp"
#include "model/object.hpp"
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

struct ImageColor {
  int components = 0;  // samples per pixel; 0 when the colour space is unknown
  // An indexed image: one sample per pixel, an index into `palette`, which holds hival + 1
  // colours of `base_components` bytes (1 grey or 3 RGB; a CMYK base is converted to RGB, a
  // lookup shorter than that is filled with zeros).
  bool indexed = false;
  int base_components = 0;
  std::vector<std::uint8_t> palette;
  // A space whose samples are converted to grey or RGB (Separation, DeviceN, CalGray, CalRGB,
  // Lab); null for device spaces and for indexed images, whose palette is converted instead.
  std::shared_ptr<const ColorConverter> convert;
  // A space that is converted but whose colours cannot be computed: the samples are written as
  // they are, never as a picture in wrong colours.
  bool unusable = false;
};

// A document's tint functions and image colour spaces, each made once from the place it is
// written and shared by every image and page that names it; kept by the document (see
// PDFDocument::layer_cache). Safe to use from any thread.
struct ColorCaches {
  ColorCaches();
  FunctionCache functions;
  SharedCache<SourceKey, ImageColor, SourceKeyHash> spaces;
};

// `cs` is the value of the image's ColorSpace entry (null when it has none), `resources` the
// resource dictionary of the content that draws it (null when unknown). References are followed
// with `resolve` when one is given. An indexed image whose lookup cannot be read is unknown; the
// palette of one whose base is converted holds the converted colours.
// With `caches`, the space and its functions are made once per document from where they are
// written: `cs` at `place`, the resources' entries under `resources_place` (null: no place).
ImageColor resolve_image_color(const PDFObject* cs, const PDFDict* resources,
                               const ObjectResolver& resolve, ColorCaches* caches = nullptr,
                               const SourceKey* place = nullptr,
                               const SourceKey* resources_place = nullptr);

// Reads function streams for colour conversion: decoded as image data is, cut at the length asked.
StreamDecoder image_stream_decoder(const ObjectResolver& resolve);

// Components of a colour space given only by names (the first that is known): 1 for DeviceGray
// and CalGray, 3 for DeviceRGB, CalRGB and Lab, 4 for DeviceCMYK; 0 otherwise.
int components_of_names(const std::vector<std::string>& names);

}  // namespace quarnel
