/*
 * Turns a PDF function dictionary or stream into a read-only PdfFunction tree and evaluates it.
 * Loading enters through `shared`, which settles the cache key and passes new work to `make` and
 * `load`; a stitching function calls `shared` again for its parts, while one LoadChain carries the
 * nesting depth, the keys in progress and any refusal through the recursion. Evaluation enters
 * through `eval`, clips the inputs to Domain, branches on the function type and clips the outputs
 * to Range where there is one. It relies on the array sizes checked while loading and does not
 * check them again.
 */
#include "function/pdf_function.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "limits.hpp"

namespace quarnel {

namespace {

// A NaN passes through unchanged, since both comparisons are false for it; eval_inner turns NaN
// away before it clips.
double clip(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Equal ends give `y0` instead of a division by zero. An `x` outside the ends is extrapolated, so
// callers clip before or after.
double interpolate(double x, double x0, double x1, double y0, double y1) {
  return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

}  // namespace

// What one load shares across the functions it reaches: the places being made (a function
// that reaches itself nests without end and is unusable, whatever names it), how deep
// stitching has nested so far, and whether a part was refused for lying too deep in this tree
// rather than for what it is: what was made on the way is then this tree's answer only, and is
// not kept for other users.
struct LoadChain {
  // Filled only when a cache is in use and the function has a key. Without those, a function that
  // reaches itself is stopped by the depth limit alone.
  std::vector<SourceKey> making;
  // The number of `make` calls now in progress; a function reads it as its own level before
  // raising it for its parts.
  std::size_t depth = 0;
  bool refused = false;
};

// Lives for one load. It keeps references to the resolver, the decoder and the chain, so all three
// must outlast it.
class FunctionLoader {
 public:
  FunctionLoader(const ObjectResolver& resolve, const StreamDecoder& decode, FunctionCache* cache,
                 LoadChain& chain)
      : resolve_(resolve), decode_(decode), cache_(cache), chain_(chain) {}

  // The function `given` leads to, written at `place` (none: it has no place of its own).
  std::shared_ptr<const PdfFunction> shared(const PDFObject* given,
                                            const std::optional<SourceKey>& place) {
    // Tested before the cache is asked. It marks the chain as refused because the same function
    // might load well from a place nearer the root.
    if (chain_.depth > limits::kMaxFunctionDepth) {
      chain_.refused = true;
      return nullptr;
    }
    std::optional<SourceKey> key = place;
    // A reference replaces the place it was written at, so two entries that name object 12 both
    // use the key of object 12 and share one function.
    if (given != nullptr && given->if_ref() != nullptr)
      key = SourceKey::object(given->if_ref()->objid);
    if (!key || cache_ == nullptr) return make(given, key);
    // Must come before get_or_make, which would otherwise be entered again for a key whose value
    // is still being made. `refused` stays as it is: a cycle is a fault of the function itself,
    // wherever it is used.
    if (std::find(chain_.making.begin(), chain_.making.end(), *key) != chain_.making.end())
      return nullptr;
    chain_.making.push_back(*key);
    auto out = cache_->get_or_make(*key, [&] {
      // Cleared so that `keep` below reflects only what happens while this function is made; the
      // earlier value is merged back afterwards, so that the functions around this one learn of
      // the refusal too.
      const bool outer = std::exchange(chain_.refused, false);
      FunctionCache::Made made;
      made.value = make(given, key);
      // A failed load is a null value of 0 bytes. It is still marked to be kept, unless the depth
      // refusal had a part in it.
      made.bytes = made.value ? made.value->own_bytes() : 0;
      made.keep = !chain_.refused;
      chain_.refused = chain_.refused || outer;
      return made;
    });
    chain_.making.pop_back();
    return out;
  }

 private:
  std::shared_ptr<const PdfFunction> make(const PDFObject* given,
                                          const std::optional<SourceKey>& key) {
    // The parts loaded inside `load` see a depth one higher. The value must be restored on failure
    // as well, or later siblings would seem to lie deeper than they do.
    const std::size_t level = chain_.depth++;
    PdfFunction f;
    const bool ok = load(deref(given), key, level, f);
    --chain_.depth;
    // `f` is filled in place and may be half done when `load` fails; it becomes shared and const
    // only after success.
    return ok ? std::make_shared<const PdfFunction>(std::move(f)) : nullptr;
  }

  // Loads `obj`, which sits `level` stitching functions deep in the tree being loaded.
  bool load(const PDFObject* obj, const std::optional<SourceKey>& key, std::size_t level,
            PdfFunction& f) {
    if (obj == nullptr) return false;
    const PDFStream* stream = obj->if_stream();
    const PDFDict* dict = stream != nullptr ? &stream->attrs : obj->if_dict();
    if (dict == nullptr) return false;
    const auto type = integer(dict->get("FunctionType"));
    PdfFunction::Node& node = f.node_;
    // Domain must hold whole (low, high) pairs, one per input. The bound on their number is what
    // lets eval_inner use arrays of fixed size.
    if (!type || !numbers(dict->get("Domain"), node.domain) || node.domain.empty() ||
        node.domain.size() % 2 != 0 || node.domain.size() / 2 > limits::kMaxFunctionInputs ||
        !ordered(node.domain))
      return false;
    if (dict->get("Range") != nullptr) {
      if (!numbers(dict->get("Range"), node.range) || node.range.empty() || node.range.size() % 2 != 0 ||
          !ordered(node.range))
        return false;
    }
    node.type = static_cast<int>(*type);
    // Provisional: 0 without a Range, which types 0 and 4 refuse. Types 2 and 3 set it again from
    // C0 or from their parts.
    node.outputs = node.range.size() / 2;
    switch (node.type) {
      case 0: return stream != nullptr && sampled(*stream, f);
      case 2: return exponential(*dict, node);
      case 3: return stitching(*dict, key, level, f);
      case 4: return stream != nullptr && calculator(*stream, node);
      default: return false;
    }
  }

  bool sampled(const PDFStream& s, PdfFunction& f) {
    PdfFunction::Node& node = f.node_;
    const std::size_t m = node.domain.size() / 2;
    const std::size_t n = node.outputs;
    if (n == 0 || m > limits::kMaxSampledFunctionInputs) return false;
    std::vector<double> size;
    if (!numbers(s.get("Size"), size) || size.size() != m) return false;
    std::uint64_t points = 1;
    std::size_t grid_inputs = 0;
    for (double v : size) {
      // Each size must be a whole number from 1 up to the sample limit, which also bounds the
      // value before the cast.
      if (!(v >= 1) || v != std::floor(v) || v > static_cast<double>(limits::kMaxFunctionSamples)) return false;
      node.size.push_back(static_cast<std::uint32_t>(v));
      points *= node.size.back();
      grid_inputs += node.size.back() > 1;
      // Checked after each input, so that the product is stopped as soon as it passes the limit.
      // Size [4 4] with 3 outputs gives 16 points and 48 samples.
      if (points * n > limits::kMaxFunctionSamples) return false;
    }
    // Interpolation reads 2^k grid points for k inputs that vary, so k is bounded too.
    if (grid_inputs > limits::kMaxSampledFunctionInputs) return false;
    const auto bps = integer(s.get("BitsPerSample"));
    if (!bps || (*bps != 1 && *bps != 2 && *bps != 4 && *bps != 8 && *bps != 12 && *bps != 16 &&
                 *bps != 24 && *bps != 32))
      return false;
    // Stored on the function so that a stitching parent can add up its parts without walking them.
    f.tree_samples_ = points * n;
    if (s.get("Encode") != nullptr) {
      if (!numbers(s.get("Encode"), node.encode) || node.encode.size() != 2 * m) return false;
    } else {
      // By default the domain maps onto the grid indices: a size of 4 gives the pair 0 3.
      for (std::uint32_t v : node.size) {
        node.encode.push_back(0);
        node.encode.push_back(v - 1.0);
      }
    }
    if (s.get("Decode") != nullptr) {
      if (!numbers(s.get("Decode"), node.decode) || node.decode.size() != 2 * n) return false;
    } else {
      node.decode = node.range;
    }
    // Samples are packed without padding between them: 3 points of one 12-bit output take 36 bits,
    // so 5 bytes. sample() finds its bits by the same layout.
    const std::uint64_t bits = points * n * static_cast<std::uint64_t>(*bps);
    const std::size_t want = static_cast<std::size_t>((bits + 7) / 8);
    auto data = decode_ ? decode_(s, want) : std::nullopt;
    if (!data || data->size() < want) return false;
    // Bytes past the table are dropped, which keeps the memory close to what own_bytes() counts.
    data->resize(want);
    data->shrink_to_fit();
    node.samples = std::move(*data);
    node.bits = static_cast<int>(*bps);
    // Makes the largest sample value read as 1: for 8 bits the scale is 1/255.
    node.sample_scale = 1.0 / (std::ldexp(1.0, node.bits) - 1);
    return true;
  }

  bool exponential(const PDFDict& d, PdfFunction::Node& node) {
    if (node.domain.size() != 2) return false;
    // These defaults stand only where the entry is absent, as `numbers` clears its output first. A
    // C0 of three numbers without a C1 therefore fails the size check below.
    node.c0 = {0};
    node.c1 = {1};
    if (d.get("C0") != nullptr && !numbers(d.get("C0"), node.c0)) return false;
    if (d.get("C1") != nullptr && !numbers(d.get("C1"), node.c1)) return false;
    const auto e = number(d.get("N"));
    if (!e || node.c0.size() != node.c1.size() || node.c0.empty()) return false;
    if (!node.range.empty() && node.range.size() != 2 * node.c0.size()) return false;
    node.exponent = *e;
    node.outputs = node.c0.size();
    return true;
  }

  // The parts are functions of their own, each shared by where it is written; the tree they
  // make is bounded as one function's is: its functions, samples and nesting.
  bool stitching(const PDFDict& d, const std::optional<SourceKey>& key, std::size_t level,
                 PdfFunction& f) {
    PdfFunction::Node& node = f.node_;
    if (node.domain.size() != 2) return false;
    const PDFObject* given = d.get("Functions");
    const PDFObject* fo = deref(given);
    const PDFArray* fs = fo != nullptr ? fo->if_array() : nullptr;
    if (fs == nullptr || fs->empty() || fs->size() > limits::kMaxFunctionParts) return false;
    const std::size_t k = fs->size();
    if (k == 1 && d.get("Bounds") == nullptr) {
      // An empty Bounds array is sometimes left out.
    } else if (!numbers(d.get("Bounds"), node.bounds) || node.bounds.size() != k - 1) return false;
    if (!numbers(d.get("Encode"), node.encode) || node.encode.size() != 2 * k) return false;
    // Bounds may repeat but not fall, and must stay inside Domain; eval_inner finds its part by
    // scanning them in order.
    double prev = node.domain[0];
    for (double b : node.bounds) {
      if (b < prev || b > node.domain[1]) return false;
      prev = b;
    }
    // Where the parts are written: in the array the entry names, or in place under the entry.
    std::optional<SourceKey> array_key;
    if (given != nullptr && given->if_ref() != nullptr)
      array_key = SourceKey::object(given->if_ref()->objid);
    else if (key)
      array_key = key->key("Functions");
    std::size_t outputs = 0;
    for (std::size_t i = 0; i < k; ++i) {
      std::optional<SourceKey> part_key;
      if (array_key) part_key = array_key->item(i);
      // Goes back through the cache and the depth check; `make` has already raised the depth for
      // this function.
      auto part = shared(&(*fs)[i], part_key);
      if (!part || part->inputs() != 1) return false;
      const std::size_t n = part->outputs();
      if (i == 0) outputs = n;
      if (n != outputs || n == 0) return false;
      // A part named twice is counted twice, so the limits bound the tree as it is evaluated, not
      // the number of distinct functions.
      f.tree_nodes_ += part->tree_nodes_;
      f.tree_samples_ += part->tree_samples_;
      f.height_ = std::max(f.height_, part->height_ + 1);
      if (f.tree_nodes_ > limits::kMaxFunctionParts || f.tree_samples_ > limits::kMaxFunctionSamples)
        return false;
      node.parts.push_back(std::move(part));
    }
    if (!node.range.empty() && node.range.size() != 2 * outputs) return false;
    node.outputs = outputs;
    // Too high wherever it is placed, so this failure is not marked as refused and may be kept.
    // The check after it depends on `level`: a height equal to the limit passes at level 0 and is
    // refused at level 1.
    if (f.height_ > limits::kMaxFunctionDepth) return false;
    // A part found already made is not walked again: whether it nests too deep here depends on
    // where this function sits, which is this tree's matter only.
    if (level + f.height_ > limits::kMaxFunctionDepth) {
      chain_.refused = true;
      return false;
    }
    return true;
  }

  bool calculator(const PDFStream& s, PdfFunction::Node& node) {
    // The outputs of a calculator function are known only from its Range, so one without a Range
    // is refused.
    if (node.outputs == 0) return false;
    auto text = decode_ ? decode_(s, limits::kMaxCalculatorProgramBytes) : std::nullopt;
    if (!text) return false;
    auto program = PsCalculator::compile(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!program) return false;
    node.program = std::make_shared<const PsCalculator>(std::move(*program));
    // The length of the source text stands in for the size of the compiled program in own_bytes().
    node.program_bytes = text->size();
    return true;
  }

  const PDFObject* deref(const PDFObject* v) {
    return follow_refs(v, resolve_, hold_, limits::kMaxResolveDepth);
  }

  std::optional<std::int64_t> integer(const PDFObject* v) {
    v = deref(v);
    if (v == nullptr) return std::nullopt;
    if (v->if_int() != nullptr) return *v->if_int();
    // A real counts when it is whole and below 1e9 in size, which keeps the cast in range: 3.0
    // reads as 3, while 2.5 is refused.
    if (v->if_real() != nullptr && *v->if_real() == std::floor(*v->if_real()) && std::fabs(*v->if_real()) < 1e9)
      return static_cast<std::int64_t>(*v->if_real());
    return std::nullopt;
  }

  std::optional<double> number(const PDFObject* v) {
    v = deref(v);
    if (v == nullptr) return std::nullopt;
    auto n = v->number();
    // Infinities and NaN are refused here, so the arrays and the exponent of a loaded function are
    // finite.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
  }

  // An array of numbers, at most a few thousand (no real function has more).
  bool numbers(const PDFObject* v, std::vector<double>& out) {
    v = deref(v);
    const PDFArray* a = v != nullptr ? v->if_array() : nullptr;
    if (a == nullptr || a->size() > limits::kMaxFunctionArray) return false;
    // On failure `out` may hold the items read so far; the callers then give up the whole load.
    out.clear();
    for (const PDFObject& e : *a) {
      auto n = number(&e);
      if (!n) return false;
      out.push_back(*n);
    }
    return true;
  }

  static bool ordered(const std::vector<double>& pairs) {
    // Equal ends are allowed. A last item without a partner would be skipped, so callers check for
    // an even count first.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
      if (pairs[i] > pairs[i + 1]) return false;
    return true;
  }

  const ObjectResolver& resolve_;
  const StreamDecoder& decode_;
  FunctionCache* cache_;
  LoadChain& chain_;
  // Owns the objects that references led to, so that the plain pointers from `deref` stay usable
  // through the recursion.
  std::vector<std::shared_ptr<const PDFObject>> hold_;
};

std::optional<PdfFunction> PdfFunction::load(const PDFObject* obj, const ObjectResolver& resolve,
                                             const StreamDecoder& decode) {
  // Without a cache each part is made anew. The copy returned still shares its parts with the
  // loaded function through their shared pointers.
  auto f = load_shared(obj, nullptr, resolve, decode, nullptr);
  if (!f) return std::nullopt;
  return *f;
}

std::shared_ptr<const PdfFunction> PdfFunction::load_shared(const PDFObject* given,
                                                            const SourceKey* place,
                                                            const ObjectResolver& resolve,
                                                            const StreamDecoder& decode,
                                                            FunctionCache* cache) {
  // A fresh chain for each call: depth, keys in progress and refusals belong to one tree.
  LoadChain chain;
  FunctionLoader loader(resolve, decode, cache, chain);
  return loader.shared(given, place != nullptr ? std::optional<SourceKey>(*place) : std::nullopt);
}

std::uint64_t PdfFunction::own_bytes() const {
  const Node& n = node_;
  const std::size_t numbers = n.domain.size() + n.range.size() + n.encode.size() +
                              n.decode.size() + n.c0.size() + n.c1.size() + n.bounds.size();
  // Parts count only as pointers here; tree_bytes() adds what they hold.
  return sizeof(PdfFunction) + n.samples.size() + numbers * sizeof(double) +
         n.size.size() * sizeof(std::uint32_t) +
         n.parts.size() * sizeof(std::shared_ptr<const PdfFunction>) + n.program_bytes;
}

std::uint64_t PdfFunction::tree_bytes() const {
  std::uint64_t total = own_bytes();
  // A part used twice is added twice, so the total can exceed the memory really held.
  for (const auto& part : node_.parts) total += part->tree_bytes();
  return total;
}

double PdfFunction::sample(std::size_t i) const {
  const Node& f = node_;
  const std::uint8_t* d = f.samples.data();
  std::uint64_t v = 0;
  switch (f.bits) {
    case 8: v = d[i]; break;
    case 16: v = (std::uint64_t{d[2 * i]} << 8) | d[2 * i + 1]; break;
    default: {
      // Reads bit by bit, highest bit first. With 4 bits, sample 1 starts at bit 4: a first byte
      // of 0xA7 gives 7, scaled to 7/15.
      std::uint64_t bit = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(f.bits);
      for (int k = 0; k < f.bits; ++k, ++bit)
        v = (v << 1) | ((d[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
    }
  }
  // Rounded to single precision as a table of floats would hold it, so that colours do not
  // depend on how the table is kept.
  return static_cast<float>(static_cast<double>(v) * f.sample_scale);
}

bool PdfFunction::eval(std::span<const double> in, std::span<double> out, std::uint64_t& work) const {
  // The caller sizes `out` beforehand. `work` is added to, not reset, so one counter can run over
  // many calls.
  if (in.size() != inputs() || out.size() != outputs()) return false;
  return eval_inner(in, out, work);
}

bool PdfFunction::eval_inner(std::span<const double> in, std::span<double> out,
                             std::uint64_t& work) const {
  const Node& f = node_;
  const std::size_t m = f.domain.size() / 2;
  double x[limits::kMaxFunctionInputs];
  if (m > limits::kMaxFunctionInputs) return false;
  for (std::size_t k = 0; k < m; ++k) {
    // A NaN would survive `clip` and reach the conversion to a grid index.
    if (std::isnan(in[k])) return false;
    x[k] = clip(in[k], f.domain[2 * k], f.domain[2 * k + 1]);
  }
  ++work;
  switch (f.type) {
    case 0: {
      // Multilinear interpolation between the grid points around the input.
      std::size_t base[limits::kMaxFunctionInputs];
      double frac[limits::kMaxFunctionInputs];
      std::size_t stride[limits::kMaxFunctionInputs];
      std::size_t vary[limits::kMaxFunctionInputs];
      std::size_t nvary = 0;
      // The outputs of one point lie side by side and the first input varies fastest. With 3
      // outputs and Size [4 5] the strides are 3 and 12.
      std::size_t s = f.outputs;
      for (std::size_t k = 0; k < m; ++k) {
        const double top = f.size[k] - 1.0;
        const double e = clip(interpolate(x[k], f.domain[2 * k], f.domain[2 * k + 1], f.encode[2 * k], f.encode[2 * k + 1]), 0, top);
        // The base stays one below the last point so that a neighbour exists above it: with size
        // 4, e = 3 gives base 2 and fraction 1. The inner max keeps the base at 0 for a size of 1.
        const double fl = std::min(std::floor(e), std::max(top - 1, 0.0));
        base[k] = static_cast<std::size_t>(fl);
        frac[k] = e - fl;
        stride[k] = s;
        s *= f.size[k];
        // An input that sits exactly on its base point needs no neighbour. Leaving it out halves
        // the corners to read, and a size of 1 never steps past its only point.
        if (f.size[k] > 1 && frac[k] > 0) vary[nvary++] = k;
      }
      std::size_t origin = 0;
      for (std::size_t k = 0; k < m; ++k) origin += base[k] * stride[k];
      const std::size_t corners = std::size_t{1} << nvary;
      work += corners * f.outputs;
      for (std::size_t j = 0; j < f.outputs; ++j) {
        double acc = 0;
        // Bit v of `c` picks the upper neighbour of the v-th varying input. With fractions 0.25
        // and 0.5, corner 1 weighs 0.25 * 0.5 = 0.125, and the four weights add up to 1.
        for (std::size_t c = 0; c < corners; ++c) {
          double w = 1;
          std::size_t at = origin + j;
          for (std::size_t v = 0; v < nvary; ++v) {
            const std::size_t k = vary[v];
            if ((c >> v) & 1u) {
              w *= frac[k];
              at += stride[k];
            } else {
              w *= 1 - frac[k];
            }
          }
          acc += w * sample(at);
        }
        out[j] = f.decode[2 * j] + acc * (f.decode[2 * j + 1] - f.decode[2 * j]);
      }
      break;
    }
    case 2: {
      const double p = std::pow(x[0], f.exponent);
      // Zero to a negative power, or a negative input to a fractional one, has no finite result
      // and fails the evaluation.
      if (!std::isfinite(p)) return false;
      for (std::size_t j = 0; j < f.outputs; ++j) out[j] = f.c0[j] + p * (f.c1[j] - f.c0[j]);
      break;
    }
    case 3: {
      // An input equal to a bound belongs to the part after it: with Bounds [0.5], 0.5 selects
      // part 1.
      std::size_t k = 0;
      while (k < f.bounds.size() && x[0] >= f.bounds[k]) ++k;
      const double lo = k == 0 ? f.domain[0] : f.bounds[k - 1];
      const double hi = k == f.bounds.size() ? f.domain[1] : f.bounds[k];
      // When the last bound equals the end of Domain, an input there has lo equal to hi and gets
      // the first Encode value of the last part.
      const double e = interpolate(x[0], lo, hi, f.encode[2 * k], f.encode[2 * k + 1]);
      // Skips the size checks of `eval`: loading made sure that each part has one input and as
      // many outputs as this function. The part clips `e` to its own Domain.
      if (!f.parts[k]->eval_inner(std::span<const double>(&e, 1), out, work)) return false;
      break;
    }
    case 4:
      if (!f.program->run(std::span<const double>(x, m), out, work)) return false;
      break;
    default:
      return false;
  }
  // Loading ties the length of Range to twice the number of outputs, so this indexing stays within
  // it.
  if (!f.range.empty())
    for (std::size_t j = 0; j < f.outputs; ++j) out[j] = clip(out[j], f.range[2 * j], f.range[2 * j + 1]);
  return true;
}

}  // namespace quarnel
