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

// Tint functions loaded from objects of their own, by object number (null: the object is no
// usable function), shared by every colour space that names them: images of one Separation or
// DeviceN space each plan their conversion, and a sampled function may hold millions of values.
// It holds at most limits::kMaxCachedFunctionSamples samples; a function past that is loaded for
// each use. One document, one thread at a time.
struct FunctionCache {
  std::unordered_map<std::uint32_t, std::shared_ptr<const PdfFunction>> by_objid;
  std::uint64_t samples = 0;
  void clear() {
    by_objid.clear();
    samples = 0;
  }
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
  // keeps the tint functions loaded from objects of their own for the next plan.
  static Plan plan(const PDFObject* cs, const PDFDict* resources, const ObjectResolver& resolve,
                   const StreamDecoder& decode, FunctionCache* functions = nullptr);

  int inputs() const;   // components per pixel
  int outputs() const;  // 1 grey, 3 RGB
  // The range of component `i`, which sample values and a palette's bytes are mapped onto when
  // the image gives no Decode array: 0..1, and for Lab 0..100 and its a* and b* ranges.
  std::pair<double, double> range(int i) const;

  // `in` holds inputs() component values, `out` receives outputs() values 0..255. False when
  // the tint transform fails; `work` is raised by its steps.
  bool convert(std::span<const double> in, std::span<std::uint8_t> out, std::uint64_t& work) const;

  struct Space;
  explicit ColorConverter(std::unique_ptr<Space> root);
  ~ColorConverter();

 private:
  std::unique_ptr<Space> root_;
};

}  // namespace quarnel
