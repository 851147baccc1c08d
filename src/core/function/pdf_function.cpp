#include "function/pdf_function.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "limits.hpp"

namespace quarnel {

namespace {

double clip(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

double interpolate(double x, double x0, double x1, double y0, double y1) {
  return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

}  // namespace

class FunctionLoader {
 public:
  FunctionLoader(const ObjectResolver& resolve, const StreamDecoder& decode, std::vector<PdfFunction::Node>& nodes)
      : resolve_(resolve), decode_(decode), nodes_(nodes) {}

  // The index of the loaded node; nothing when unusable.
  std::optional<std::size_t> load(const PDFObject* obj, std::size_t depth) {
    obj = deref(obj);
    if (obj == nullptr || depth > limits::kMaxFunctionDepth || nodes_.size() >= limits::kMaxFunctionParts)
      return std::nullopt;
    const PDFStream* stream = obj->if_stream();
    const PDFDict* dict = stream != nullptr ? &stream->attrs : obj->if_dict();
    if (dict == nullptr) return std::nullopt;
    const auto type = integer(dict->get("FunctionType"));
    PdfFunction::Node node;
    if (!type || !numbers(dict->get("Domain"), node.domain) || node.domain.empty() ||
        node.domain.size() % 2 != 0 || node.domain.size() / 2 > limits::kMaxFunctionInputs ||
        !ordered(node.domain))
      return std::nullopt;
    if (dict->get("Range") != nullptr) {
      if (!numbers(dict->get("Range"), node.range) || node.range.empty() || node.range.size() % 2 != 0 ||
          !ordered(node.range))
        return std::nullopt;
    }
    node.type = static_cast<int>(*type);
    node.outputs = node.range.size() / 2;
    const std::size_t at = nodes_.size();
    nodes_.emplace_back();  // holds the place: parts of a stitching function come after it
    bool ok = false;
    switch (node.type) {
      case 0: ok = stream != nullptr && sampled(*stream, node); break;
      case 2: ok = exponential(*dict, node); break;
      case 3: ok = stitching(*dict, node, depth); break;
      case 4: ok = stream != nullptr && calculator(*stream, node); break;
      default: break;
    }
    if (!ok) return std::nullopt;
    nodes_[at] = std::move(node);
    return at;
  }

 private:
  bool sampled(const PDFStream& s, PdfFunction::Node& node) {
    const std::size_t m = node.domain.size() / 2;
    const std::size_t n = node.outputs;
    if (n == 0 || m > limits::kMaxSampledFunctionInputs) return false;
    std::vector<double> size;
    if (!numbers(s.get("Size"), size) || size.size() != m) return false;
    std::uint64_t points = 1;
    std::size_t grid_inputs = 0;
    for (double v : size) {
      if (!(v >= 1) || v != std::floor(v) || v > static_cast<double>(limits::kMaxFunctionSamples)) return false;
      node.size.push_back(static_cast<std::uint32_t>(v));
      points *= node.size.back();
      grid_inputs += node.size.back() > 1;
      if (points * n > limits::kMaxFunctionSamples) return false;
    }
    // Interpolation reads 2^k grid points for k inputs that vary, so k is bounded too.
    if (grid_inputs > limits::kMaxSampledFunctionInputs) return false;
    const auto bps = integer(s.get("BitsPerSample"));
    if (!bps || (*bps != 1 && *bps != 2 && *bps != 4 && *bps != 8 && *bps != 12 && *bps != 16 &&
                 *bps != 24 && *bps != 32))
      return false;
    if (samples_used_ + points * n > limits::kMaxFunctionSamples) return false;
    samples_used_ += points * n;
    if (s.get("Encode") != nullptr) {
      if (!numbers(s.get("Encode"), node.encode) || node.encode.size() != 2 * m) return false;
    } else {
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
    const std::uint64_t bits = points * n * static_cast<std::uint64_t>(*bps);
    const std::size_t want = static_cast<std::size_t>((bits + 7) / 8);
    auto data = decode_ ? decode_(s, want) : std::nullopt;
    if (!data || data->size() < want) return false;
    node.samples.resize(static_cast<std::size_t>(points * n));
    const double scale = 1.0 / (std::ldexp(1.0, static_cast<int>(*bps)) - 1);
    std::uint64_t bit = 0;
    for (float& out : node.samples) {
      std::uint64_t v = 0;
      for (std::int64_t k = 0; k < *bps; ++k, ++bit)
        v = (v << 1) | (((*data)[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
      out = static_cast<float>(static_cast<double>(v) * scale);
    }
    return true;
  }

  bool exponential(const PDFDict& d, PdfFunction::Node& node) {
    if (node.domain.size() != 2) return false;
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

  bool stitching(const PDFDict& d, PdfFunction::Node& node, std::size_t depth) {
    if (node.domain.size() != 2) return false;
    const PDFObject* fo = deref(d.get("Functions"));
    const PDFArray* fs = fo != nullptr ? fo->if_array() : nullptr;
    if (fs == nullptr || fs->empty() || fs->size() > limits::kMaxFunctionParts) return false;
    const std::size_t k = fs->size();
    if (k == 1 && d.get("Bounds") == nullptr) {
      // An empty Bounds array is sometimes left out.
    } else if (!numbers(d.get("Bounds"), node.bounds) || node.bounds.size() != k - 1) return false;
    if (!numbers(d.get("Encode"), node.encode) || node.encode.size() != 2 * k) return false;
    double prev = node.domain[0];
    for (double b : node.bounds) {
      if (b < prev || b > node.domain[1]) return false;
      prev = b;
    }
    std::size_t outputs = 0;
    for (std::size_t i = 0; i < k; ++i) {
      const auto part = load(&(*fs)[i], depth + 1);
      if (!part || nodes_[*part].domain.size() != 2) return false;
      const std::size_t n = nodes_[*part].outputs;
      if (i == 0) outputs = n;
      if (n != outputs || n == 0) return false;
      node.parts.push_back(*part);
    }
    if (!node.range.empty() && node.range.size() != 2 * outputs) return false;
    node.outputs = outputs;
    return true;
  }

  bool calculator(const PDFStream& s, PdfFunction::Node& node) {
    if (node.outputs == 0) return false;
    auto text = decode_ ? decode_(s, limits::kMaxCalculatorProgramBytes) : std::nullopt;
    if (!text) return false;
    auto program = PsCalculator::compile(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!program) return false;
    node.program = std::make_shared<const PsCalculator>(std::move(*program));
    return true;
  }

  const PDFObject* deref(const PDFObject* v) {
    return follow_refs(v, resolve_, hold_, limits::kMaxResolveDepth);
  }

  std::optional<std::int64_t> integer(const PDFObject* v) {
    v = deref(v);
    if (v == nullptr) return std::nullopt;
    if (v->if_int() != nullptr) return *v->if_int();
    if (v->if_real() != nullptr && *v->if_real() == std::floor(*v->if_real()) && std::fabs(*v->if_real()) < 1e9)
      return static_cast<std::int64_t>(*v->if_real());
    return std::nullopt;
  }

  std::optional<double> number(const PDFObject* v) {
    v = deref(v);
    if (v == nullptr) return std::nullopt;
    auto n = v->number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
  }

  // An array of numbers, at most a few thousand (no real function has more).
  bool numbers(const PDFObject* v, std::vector<double>& out) {
    v = deref(v);
    const PDFArray* a = v != nullptr ? v->if_array() : nullptr;
    if (a == nullptr || a->size() > limits::kMaxFunctionArray) return false;
    out.clear();
    for (const PDFObject& e : *a) {
      auto n = number(&e);
      if (!n) return false;
      out.push_back(*n);
    }
    return true;
  }

  static bool ordered(const std::vector<double>& pairs) {
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
      if (pairs[i] > pairs[i + 1]) return false;
    return true;
  }

  const ObjectResolver& resolve_;
  const StreamDecoder& decode_;
  std::vector<PdfFunction::Node>& nodes_;
  std::vector<std::shared_ptr<const PDFObject>> hold_;
  std::uint64_t samples_used_ = 0;
};

std::optional<PdfFunction> PdfFunction::load(const PDFObject* obj, const ObjectResolver& resolve,
                                             const StreamDecoder& decode) {
  PdfFunction f;
  FunctionLoader loader(resolve, decode, f.nodes_);
  auto root = loader.load(obj, 0);
  if (!root || *root != 0) return std::nullopt;
  return f;
}

bool PdfFunction::eval(std::span<const double> in, std::span<double> out, std::uint64_t& work) const {
  if (in.size() != inputs() || out.size() != outputs()) return false;
  return eval_node(0, in, out, work);
}

bool PdfFunction::eval_node(std::size_t i, std::span<const double> in, std::span<double> out,
                            std::uint64_t& work) const {
  const Node& f = nodes_[i];
  const std::size_t m = f.domain.size() / 2;
  double x[limits::kMaxFunctionInputs];
  if (m > limits::kMaxFunctionInputs) return false;
  for (std::size_t k = 0; k < m; ++k) {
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
      std::size_t s = f.outputs;
      for (std::size_t k = 0; k < m; ++k) {
        const double top = f.size[k] - 1.0;
        const double e = clip(interpolate(x[k], f.domain[2 * k], f.domain[2 * k + 1], f.encode[2 * k], f.encode[2 * k + 1]), 0, top);
        const double fl = std::min(std::floor(e), std::max(top - 1, 0.0));
        base[k] = static_cast<std::size_t>(fl);
        frac[k] = e - fl;
        stride[k] = s;
        s *= f.size[k];
        if (f.size[k] > 1 && frac[k] > 0) vary[nvary++] = k;
      }
      std::size_t origin = 0;
      for (std::size_t k = 0; k < m; ++k) origin += base[k] * stride[k];
      const std::size_t corners = std::size_t{1} << nvary;
      work += corners * f.outputs;
      for (std::size_t j = 0; j < f.outputs; ++j) {
        double acc = 0;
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
          acc += w * f.samples[at];
        }
        out[j] = f.decode[2 * j] + acc * (f.decode[2 * j + 1] - f.decode[2 * j]);
      }
      break;
    }
    case 2: {
      const double p = std::pow(x[0], f.exponent);
      if (!std::isfinite(p)) return false;
      for (std::size_t j = 0; j < f.outputs; ++j) out[j] = f.c0[j] + p * (f.c1[j] - f.c0[j]);
      break;
    }
    case 3: {
      std::size_t k = 0;
      while (k < f.bounds.size() && x[0] >= f.bounds[k]) ++k;
      const double lo = k == 0 ? f.domain[0] : f.bounds[k - 1];
      const double hi = k == f.bounds.size() ? f.domain[1] : f.bounds[k];
      const double e = interpolate(x[0], lo, hi, f.encode[2 * k], f.encode[2 * k + 1]);
      if (!eval_node(f.parts[k], std::span<const double>(&e, 1), out, work)) return false;
      break;
    }
    case 4:
      if (!f.program->run(std::span<const double>(x, m), out, work)) return false;
      break;
    default:
      return false;
  }
  if (!f.range.empty())
    for (std::size_t j = 0; j < f.outputs; ++j) out[j] = clip(out[j], f.range[2 * j], f.range[2 * j + 1]);
  return true;
}

}  // namespace quarnel
