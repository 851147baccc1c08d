// Colours of image samples in the spaces that are not device spaces, as a viewer shows them:
// Separation and DeviceN through their tint transform into the alternate space, CalGray, CalRGB
// and Lab by their white point, gamma and matrix to sRGB, an alternate in CMYK on to RGB by the
// plain formula. The result is 8-bit grey (for CalGray, and tints into a grey alternate) or RGB.
//
// Immutable once built; conversion on several threads at once is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "function/pdf_function.hpp"
#include "model/color_space.hpp"
#include "model/object.hpp"

namespace quarnel {

// Where a colour space and what it names are written (see SourceKey): `cs` itself at `place`,
// the entries of the resources' ColorSpace dictionary under `resources_place`; null: no
// place (a value in a content stream). `named_inside` is set when a name inside an array
// was looked up in the resources, which makes the plan depend on them.
struct ColorPlaces {
  const SourceKey* place = nullptr;
  const SourceKey* resources_place = nullptr;
  bool* named_inside = nullptr;
};

class ColorConverter {
 public:
  // What an image's colour space asks of export.
  enum class Kind {
    Device,    // a device or ICC-based space, or one not known: samples are written as they are
    Convert,   // converted by `converter`
    Indexed,   // an Indexed space whose base is converted: `converter` converts the base
    Unusable,  // a converted space whose colours cannot be computed (a function that does not load)
  };
  struct Plan {
    Kind kind = Kind::Device;
    std::shared_ptr<const ColorConverter> converter;
    // Indexed: the highest index as written and the lookup (a string or a stream; null when
    // neither), which `hold` keeps alive.
    std::int64_t hival = 0;
    const PDFObject* lookup = nullptr;
    std::vector<std::shared_ptr<const PDFObject>> hold;
  };

  // Follows `cs` (resource names, references, the base of an Indexed space) as far as
  // limits::kMaxImageColorSpaceDepth. `decode` reads function streams; `functions`, when given,
  // shares the tint functions by where they are written.
  static Plan plan(const PDFObject* cs, const PDFDict* resources, const ObjectResolver& resolve,
                   const StreamDecoder& decode, FunctionCache* functions = nullptr,
                   const ColorPlaces& places = {});

  int inputs() const;   // components per pixel
  int outputs() const;  // 1 grey, 3 RGB
  // The range of component `i`, which sample values and a palette's bytes are mapped onto when
  // the image gives no Decode array: 0..1, and for Lab 0..100 and its a* and b* ranges.
  std::pair<double, double> range(int i) const;

  // `in` holds inputs() component values, `out` receives outputs() values 0..255. False when
  // the tint transform fails; `work` is raised by its steps.
  bool convert(std::span<const double> in, std::span<std::uint8_t> out, std::uint64_t& work) const;
  // What the tint functions it holds cost (see PdfFunction::tree_bytes).
  std::uint64_t function_bytes() const;

  struct Space;
  explicit ColorConverter(std::unique_ptr<Space> root);
  ~ColorConverter();

 private:
  std::unique_ptr<Space> root_;
};

}  // namespace quarnel
