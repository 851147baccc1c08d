/*
 * Turns a PDF colour space object into a short chain of Space nodes, then uses it to turn colour
 * components into grey or RGB bytes. plan() has a Builder follow the object through references,
 * resource names and arrays; the Builder writes palette details straight into the Plan and reports
 * through flags whether conversion is needed or impossible. convert() then walks the finished
 * nodes, passing from a tint space through its functions to the alternate space. The nodes do not
 * change once built, and the work of the functions is added to the caller's counter.
 */
#include "image/color_convert.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "limits.hpp"
#include "utils/text.hpp"

namespace quarnel {

// `n` counts the components a colour has on input. `alt` and `tint` are filled for Tint alone, and
// the Builder lets a Tint through only with an alternate that is not itself a Tint, so outputs()
// may follow `alt` without a test and the chain ends after two nodes.
struct ColorConverter::Space {
  enum class Family { Gray, RGB, CMYK, CalGray, CalRGB, Lab, Tint };
  Family family = Family::Gray;
  int n = 1;
  std::array<double, 3> white = {0.95047, 1.0, 1.08883};  // D65
  std::array<double, 3> gamma = {1, 1, 1};
  std::array<double, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 4> ab_range = {-100, 100, -100, 100};
  std::array<double, 9> to_srgb{};  // CIE XYZ under `white` to linear sRGB
  // Tint: one function of n inputs giving the alternate's components, or one function per
  // component of the alternate.
  std::vector<std::shared_ptr<const PdfFunction>> tint;
  std::unique_ptr<Space> alt;

  // CMYK falls under the default: four components go in, three RGB bytes come out. A tint over a
  // grey alternate gives one byte.
  int outputs() const {
    switch (family) {
      case Family::Gray:
      case Family::CalGray: return 1;
      case Family::Tint: return alt->outputs();
      default: return 3;
    }
  }
};

namespace {

using Space = ColorConverter::Space;
using Family = Space::Family;

// NaN (from no input a file can give, but never a cast of it) counts as 0.
double clip01(double v) { return v > 0 ? (v > 1 ? 1 : v) : 0; }

// Clipped before rounding, so the cast cannot wrap; 0.5 becomes 127.5 and rounds to 128.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(clip01(v) * 255)); }

// Linear light to the sRGB curve.
double srgb_encode(double v) {
  // Clipping comes first because colours outside sRGB arrive below 0 or above 1.
  v = clip01(v);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

using Mat3 = std::array<double, 9>;

// Row-major. Applied to a column vector, the product does `b` first and then `a`.
Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}

// CIE XYZ under `white` to linear sRGB: the white point adapted to D65 by the Bradford transform
// (so the space's white is the picture's white), then the sRGB primaries.
Mat3 xyz_to_linear_srgb(const std::array<double, 3>& white) {
  constexpr Mat3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  constexpr Mat3 kBradfordInverse = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                     0.0492912, -0.0085287, 0.0400428, 0.9684867};
  constexpr Mat3 kSrgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                          0.0415560, 0.0556434, -0.2040259, 1.0572252};
  constexpr std::array<double, 3> kD65 = {0.95047, 1.0, 1.08883};
  Mat3 scale{};
  for (int i = 0; i < 3; ++i) {
    double src = 0, dst = 0;
    for (int k = 0; k < 3; ++k) {
      src += kBradford[3 * i + k] * white[k];
      dst += kBradford[3 * i + k] * kD65[k];
    }
    // Index 4 * i runs along the diagonal (0, 4, 8). Each ratio scales one cone response so that
    // `white` lands on D65; a white point equal to D65 gives 1 throughout. A zero response is left
    // unscaled instead of dividing by it.
    scale[4 * i] = src != 0 ? dst / src : 1;
  }
  // Read from right to left: XYZ to cone responses, scaled, back to XYZ, then to linear sRGB.
  return mul(kSrgb, mul(kBradfordInverse, mul(scale, kBradford)));
}

void xyz_to_rgb(const Space& s, double x, double y, double z, std::span<std::uint8_t> out) {
  const Mat3& m = s.to_srgb;
  for (int i = 0; i < 3; ++i) out[i] = to_byte(srgb_encode(m[3 * i] * x + m[3 * i + 1] * y + m[3 * i + 2] * z));
}

// Inverse of the CIE Lab curve. The cube and the straight line meet at 6/29, where both give
// 216/24389, about 0.00886.
double lab_inverse(double t) { return t >= 6.0 / 29 ? t * t * t : 108.0 / 841 * (t - 4.0 / 29); }

// Stands in for a missing parameter dictionary, so that each lookup finds nothing and the defaults
// apply.
const PDFDict kNoParams;

using Place = std::optional<SourceKey>;

// Where the value `given` leads to is written: the object a reference names, else `at`.
Place place_of(const PDFObject* given, const Place& at) {
  if (given != nullptr && given->if_ref() != nullptr) return SourceKey::object(given->if_ref()->objid);
  return at;
}

// An unknown place stays unknown for the items in it; functions found there are loaded without
// being shared.
Place item_of(const Place& array, std::size_t i) {
  return array ? Place(array->item(i)) : std::nullopt;
}

// Serves one walk over one colour space. It keeps references to the resolver, the decoder, the
// places and the plan, which must outlive it.
class Builder {
 public:
  Builder(const PDFDict* resources, const ObjectResolver& resolve, const StreamDecoder& decode,
          FunctionCache* functions, const ColorPlaces& places, ColorConverter::Plan& plan)
      : resources_(resources), resolve_(resolve), decode_(decode), functions_(functions),
        places_(places), plan_(plan) {}

  // The space of `cs`, written at `at`; null with `bad` false when it is not one export
  // converts or knows, null with `bad` true when it is one but cannot be converted. `converted`
  // tells whether any part of it needs converting (a device space alone does not).
  std::unique_ptr<Space> space(const PDFObject* given, const Place& at, std::size_t depth, bool top,
                               bool& converted, bool& bad) {
    // Taken from `given` before it is followed, because the object behind a reference no longer
    // tells where it is written.
    const Place here = place_of(given, at);
    const PDFObject* cs = deref(given);
    // The depth bound also ends a cycle, such as a resource name that leads back to itself.
    if (cs == nullptr || depth > limits::kMaxImageColorSpaceDepth) return nullptr;
    if (const std::string* n = cs->if_name()) {
      // Device names win over an entry of the same name in the resources.
      if (auto d = device(*n)) return d;
      Place named;
      const PDFObject* entry = resource(*n, named);
      // `top` is passed on, so a name at the outermost level may still lead to a palette.
      return space(entry, named, depth + 1, top, converted, bad);
    }
    const PDFArray* a = cs->if_array();
    if (a == nullptr || a->empty()) return nullptr;
    // Stays set for the rest of the walk: resource() uses it to report a name looked up from
    // inside an array.
    in_array_ = true;
    const PDFObject* head = deref(&(*a)[0]);
    const std::string* family = head != nullptr ? head->if_name() : nullptr;
    if (family == nullptr) return nullptr;
    if (auto d = device(*family)) return d;
    const PDFObject* arg = a->size() >= 2 ? deref(&(*a)[1]) : nullptr;
    if (*family == "CalGray" || *family == "CalRGB" || *family == "Lab") {
      converted = true;
      auto s = std::make_unique<Space>();
      s->family = *family == "CalGray" ? Family::CalGray : *family == "CalRGB" ? Family::CalRGB : Family::Lab;
      s->n = s->family == Family::CalGray ? 1 : 3;
      const PDFDict* d = arg != nullptr ? arg->if_dict() : nullptr;
      if (d == nullptr) d = &kNoParams;
      // A missing or malformed entry is taken as its default (D65 for the white point, which
      // the picture's white is anyway).
      std::array<double, 3> white{};
      // Scaled so that Y is 1: 1.9 2 2.2 becomes 0.95 1 1.1.
      if (numbers(d->get("WhitePoint"), white) && white[0] > 0 && white[1] > 0 && white[2] > 0)
        s->white = {white[0] / white[1], 1.0, white[2] / white[1]};
      // Must come after the white point is settled, since the matrix is derived from it.
      s->to_srgb = xyz_to_linear_srgb(s->white);
      if (s->family == Family::CalGray) {
        if (auto g = number(d->get("Gamma")); g && *g > 0) s->gamma = {*g, *g, *g};
      } else if (s->family == Family::CalRGB) {
        std::array<double, 3> g{};
        if (numbers(d->get("Gamma"), g) && g[0] > 0 && g[1] > 0 && g[2] > 0) s->gamma = g;
        // The result can be ignored: numbers() leaves the identity matrix alone unless all nine
        // values are good.
        numbers(d->get("Matrix"), s->matrix);
      } else {
        std::array<double, 4> r{};
        // The bounds must be in order because std::clamp, which uses them later, requires it.
        if (numbers(d->get("Range"), r) && r[0] <= r[1] && r[2] <= r[3]) s->ab_range = r;
      }
      return s;
    }
    if (*family == "ICCBased") {
      const PDFStream* st = arg != nullptr ? arg->if_stream() : nullptr;
      if (st == nullptr) return nullptr;
      // The profile itself is not read; the component count picks the device space. `converted` is
      // left alone, so such a space by itself calls for no conversion. With another count, or
      // none, the Alternate decides.
      if (auto n = number(st->get("N")); n) {
        if (*n == 1) return device("DeviceGray");
        if (*n == 3) return device("DeviceRGB");
        if (*n == 4) return device("DeviceCMYK");
      }
      const Place stream_place = place_of(&(*a)[1], item_of(here, 1));
      return space(st->get("Alternate"), stream_place ? Place(stream_place->key("Alternate")) : std::nullopt,
                   depth + 1, false, converted, bad);
    }
    if (*family == "Separation" || *family == "DeviceN") {
      converted = true;
      auto s = std::make_unique<Space>();
      s->family = Family::Tint;
      if (*family == "DeviceN") {
        const PDFArray* names = arg != nullptr ? arg->if_array() : nullptr;
        // The names give the number of inputs, and the bound keeps it within what a function
        // takes.
        if (names == nullptr || names->empty() || names->size() > limits::kMaxFunctionInputs) {
          bad = true;
          return nullptr;
        }
        s->n = static_cast<int>(names->size());
      }
      // Kept apart and dropped, because a tint space needs converting whatever its alternate is.
      bool inner_converted = false;
      s->alt = a->size() >= 4 ? space(&(*a)[2], item_of(here, 2), depth + 1, false, inner_converted, bad)
                              : nullptr;
      // The alternate is a device or CIE-based space, never another tint or a palette.
      if (s->alt == nullptr || s->alt->family == Family::Tint ||
          !tint(a->size() >= 4 ? &(*a)[3] : nullptr, item_of(here, 3), *s)) {
        // An unknown alternate is an error here and not merely a space to leave alone: without it
        // the tint has no colour.
        bad = true;
        return nullptr;
      }
      return s;
    }
    // Accepted at the outermost level only; a palette inside another space falls through to the
    // null at the end.
    if (top && (*family == "Indexed" || equals_ignoring_ascii_case(*family, "I")) && a->size() >= 4) {
      bool base_converted = false;
      auto base = space(&(*a)[1], item_of(here, 1), depth + 1, false, base_converted, bad);
      // `converted` is still unset on this return, so a palette over a plain device space counts
      // as one that needs no conversion.
      if (base == nullptr || !base_converted) return nullptr;
      const PDFObject* hv = deref(&(*a)[2]);
      if (hv == nullptr || hv->if_int() == nullptr) {
        bad = true;
        return nullptr;
      }
      converted = true;
      plan_.hival = *hv->if_int();
      const PDFObject* lookup = deref(&(*a)[3]);
      if (lookup != nullptr && (lookup->if_string() != nullptr || lookup->if_stream() != nullptr))
        plan_.lookup = lookup;
      indexed_ = true;
      // The base space itself is returned, so the converter takes base components and not palette
      // indices. indexed() tells plan() about the palette around it.
      return base;
    }
    return nullptr;
  }

  bool indexed() const { return indexed_; }

 private:
  // The long names must match exactly; the short forms G, RGB and CMYK match in any ASCII case.
  static std::unique_ptr<Space> device(std::string_view n) {
    auto s = std::make_unique<Space>();
    if (n == "DeviceGray" || equals_ignoring_ascii_case(n, "G")) {
      s->family = Family::Gray;
    } else if (n == "DeviceRGB" || equals_ignoring_ascii_case(n, "RGB")) {
      s->family = Family::RGB;
      s->n = 3;
    } else if (n == "DeviceCMYK" || equals_ignoring_ascii_case(n, "CMYK")) {
      s->family = Family::CMYK;
      s->n = 4;
    } else {
      return nullptr;
    }
    return s;
  }

  // The tint transform, written at `at`: one function from the tint components to the
  // alternate's, or an array of one-output functions, one per alternate component.
  bool tint(const PDFObject* given, const Place& at, Space& s) {
    const PDFObject* f = deref(given);
    if (f == nullptr) return false;
    const auto n_in = static_cast<std::size_t>(s.n);
    // Counts the components the alternate takes, not the bytes it gives: 4 for CMYK, where
    // outputs() would say 3.
    const auto n_out = static_cast<std::size_t>(s.alt->n);
    if (const PDFArray* fs = f->if_array()) {
      if (fs->size() != n_out) return false;
      const Place array = place_of(given, at);
      for (std::size_t i = 0; i < fs->size(); ++i) {
        auto fn = function(&(*fs)[i], item_of(array, i));
        // Functions already added stay in `s`, but the caller drops the whole space when this
        // fails.
        if (!fn || fn->inputs() != n_in || fn->outputs() != 1) return false;
        s.tint.push_back(std::move(fn));
      }
      return true;
    }
    // Passes `given` and not the object behind it, so that load_shared still sees the reference
    // and can share the function by it.
    auto fn = function(given, at);
    // More outputs than the alternate takes are dropped, as viewers do.
    if (!fn || fn->inputs() != n_in || fn->outputs() < n_out) return false;
    s.tint.push_back(std::move(fn));
    return true;
  }

  // The function `given` leads to, made once per document by where it is written.
  std::shared_ptr<const PdfFunction> function(const PDFObject* given, const Place& at) {
    return PdfFunction::load_shared(given, at ? &*at : nullptr, resolve_, decode_, functions_);
  }

  const PDFObject* deref(const PDFObject* v) {
    return follow_refs(v, resolve_, plan_.hold, limits::kMaxImageColorSpaceDepth);
  }

  // The entry `name` of the resources' ColorSpace dictionary, and where it is written.
  const PDFObject* resource(const std::string& name, Place& at) {
    if (resources_ == nullptr) return nullptr;
    // Set before the entry is looked up, so a name that turns out to be missing is reported too.
    // Device names do not get this far.
    if (in_array_ && places_.named_inside != nullptr) *places_.named_inside = true;
    const PDFObject* given = resources_->get("ColorSpace");
    const PDFObject* table = deref(given);
    const PDFDict* d = table != nullptr ? table->if_dict() : nullptr;
    if (d == nullptr) return nullptr;
    const Place resources = places_.resources_place != nullptr
                                ? Place(*places_.resources_place)
                                : std::nullopt;
    // A dictionary given by reference is placed by its own object, one written in place by its
    // path in the resources.
    const Place dict = place_of(given, resources ? Place(resources->key("ColorSpace")) : std::nullopt);
    at = dict ? Place(dict->key(name)) : std::nullopt;
    return d->get(name);
  }

  std::optional<double> number(const PDFObject* v) {
    v = deref(v);
    if (v == nullptr) return std::nullopt;
    auto n = v->number();
    // Infinite values and NaN count as missing, which keeps them out of the colour arithmetic.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
  }

  template <std::size_t N>
  bool numbers(const PDFObject* v, std::array<double, N>& out) {
    v = deref(v);
    const PDFArray* a = v != nullptr ? v->if_array() : nullptr;
    if (a == nullptr || a->size() != N) return false;
    // Collected apart so that a bad item leaves `out` as it was; the callers keep their defaults
    // that way.
    std::array<double, N> got{};
    for (std::size_t i = 0; i < N; ++i) {
      auto n = number(&(*a)[i]);
      if (!n) return false;
      got[i] = *n;
    }
    out = got;
    return true;
  }

  const PDFDict* resources_;
  const ObjectResolver& resolve_;
  const StreamDecoder& decode_;
  FunctionCache* functions_;
  const ColorPlaces& places_;
  ColorConverter::Plan& plan_;
  bool indexed_ = false;
  bool in_array_ = false;
};

// `in` must hold s.n values and `out` s.outputs() bytes; neither length is checked. For the
// families listed, false comes from a failed function evaluation.
bool convert_space(const Space& s, std::span<const double> in, std::span<std::uint8_t> out, std::uint64_t& work) {
  switch (s.family) {
    case Family::Gray:
      out[0] = to_byte(in[0]);
      return true;
    case Family::RGB:
      for (int i = 0; i < 3; ++i) out[i] = to_byte(in[i]);
      return true;
    case Family::CMYK: {
      const double k = 1 - clip01(in[3]);
      // Black darkens what the ink leaves: cyan 0.2 with black 0.5 gives 0.8 * 0.5 = 0.4, which is
      // 102.
      for (int i = 0; i < 3; ++i) out[i] = to_byte((1 - clip01(in[i])) * k);
      return true;
    }
    case Family::CalGray:
      // The white point's luminance scaled to the picture's white: Y / Yw = A^G.
      out[0] = to_byte(srgb_encode(std::pow(clip01(in[0]), s.gamma[0])));
      return true;
    case Family::CalRGB: {
      const double a = std::pow(clip01(in[0]), s.gamma[0]);
      const double b = std::pow(clip01(in[1]), s.gamma[1]);
      const double c = std::pow(clip01(in[2]), s.gamma[2]);
      // The matrix is stored by component: entries 0 to 2 are the X, Y and Z of A, the next three
      // those of B, the last three those of C.
      const auto& m = s.matrix;
      xyz_to_rgb(s, m[0] * a + m[3] * b + m[6] * c, m[1] * a + m[4] * b + m[7] * c,
                 m[2] * a + m[5] * b + m[8] * c, out);
      return true;
    }
    case Family::Lab: {
      const double l = std::clamp(in[0], 0.0, 100.0);
      const double as = std::clamp(in[1], s.ab_range[0], s.ab_range[1]);
      const double bs = std::clamp(in[2], s.ab_range[2], s.ab_range[3]);
      // L of 100 gives fy = 1; with a and b at 0 this yields the white point itself, which the
      // matrix then turns into the picture's white.
      const double fy = (l + 16) / 116;
      xyz_to_rgb(s, s.white[0] * lab_inverse(fy + as / 500), s.white[1] * lab_inverse(fy),
                 s.white[2] * lab_inverse(fy - bs / 200), out);
      return true;
    }
    case Family::Tint: {
      std::array<double, limits::kMaxFunctionInputs> alt{};
      const auto n_out = static_cast<std::size_t>(s.alt->n);
      if (s.tint.size() == 1) {
        const PdfFunction& f = *s.tint.front();
        // eval writes all outputs of the function, so it gets room for all of them, and only those
        // the alternate takes are copied on. A function with more outputs than fit makes the
        // conversion fail.
        std::array<double, limits::kMaxFunctionInputs> all{};
        if (f.outputs() > all.size() || !f.eval(in, std::span<double>(all.data(), f.outputs()), work)) return false;
        std::copy_n(all.begin(), n_out, alt.begin());
      } else {
        // One function per component, all given the same tint; each writes its single output into
        // its own slot.
        for (std::size_t i = 0; i < n_out; ++i)
          if (!s.tint[i]->eval(in, std::span<double>(&alt[i], 1), work)) return false;
      }
      // Goes one level down at most, as the alternate is never a tint.
      return convert_space(*s.alt, std::span<const double>(alt.data(), n_out), out, work);
    }
  }
  return false;
}

}  // namespace

ColorConverter::ColorConverter(std::unique_ptr<Space> root) : root_(std::move(root)) {}
// Defined here because destroying the owned Space needs its complete type.
ColorConverter::~ColorConverter() = default;

ColorConverter::Plan ColorConverter::plan(const PDFObject* cs, const PDFDict* resources,
                                          const ObjectResolver& resolve, const StreamDecoder& decode,
                                          FunctionCache* functions, const ColorPlaces& places) {
  Plan plan;
  Builder b(resources, resolve, decode, functions, places, plan);
  bool converted = false, bad = false;
  const Place at = places.place != nullptr ? Place(*places.place) : std::nullopt;
  auto root = b.space(cs, at, 0, true, converted, bad);
  // `bad` is looked at first: a null root alone may just mean a space that is left unconverted.
  if (bad) {
    plan.kind = Kind::Unusable;
  } else if (root != nullptr && converted) {
    plan.kind = b.indexed() ? Kind::Indexed : Kind::Convert;
    plan.converter = std::make_shared<const ColorConverter>(std::move(root));
  }
  if (plan.kind != Kind::Indexed) plan.lookup = nullptr;
  return plan;
}

int ColorConverter::inputs() const { return root_->n; }
int ColorConverter::outputs() const { return root_->outputs(); }

// The units convert() expects: Lab components come in their own ranges, those of other spaces in
// 0..1.
std::pair<double, double> ColorConverter::range(int i) const {
  if (root_->family != Family::Lab) return {0.0, 1.0};
  if (i == 0) return {0.0, 100.0};
  return i == 1 ? std::pair{root_->ab_range[0], root_->ab_range[1]} : std::pair{root_->ab_range[2], root_->ab_range[3]};
}

// Follows the chain of alternates. A function used for two components is counted twice, like the
// parts within tree_bytes().
std::uint64_t ColorConverter::function_bytes() const {
  std::uint64_t total = 0;
  for (const Space* s = root_.get(); s != nullptr; s = s->alt.get())
    for (const auto& f : s->tint) total += f->tree_bytes();
  return total;
}

bool ColorConverter::convert(std::span<const double> in, std::span<std::uint8_t> out, std::uint64_t& work) const {
  return convert_space(*root_, in, out, work);
}

}  // namespace quarnel
