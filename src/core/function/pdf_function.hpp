// PDF functions (ISO 32000-1, 7.10): sampled (type 0), exponential (type 2), stitching (type 3)
// and PostScript calculator (type 4), loaded from a function dictionary or stream and evaluated
// on numbers. Everything the file controls is bounded at load time (limits.hpp): the nesting of
// stitching functions, the functions in one tree, the sampled tables' size, the inputs a sampled
// table interpolates over and the calculator's program; every evaluation also reports its work
// so that callers can hold a budget over many evaluations.
//
// A loaded function is immutable; evaluation on several threads at once is safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "function/ps_calculator.hpp"
#include "model/color_space.hpp"
#include "model/object.hpp"

namespace quarnel {

// The decoded data of a stream, at most `max_len` bytes of it (what is past is cut); nothing
// when it cannot be decoded.
using StreamDecoder =
    std::function<std::optional<std::vector<std::uint8_t>>(const PDFStream&, std::size_t max_len)>;

class PdfFunction {
 public:
  // Nothing when the object is no usable function: an unknown type, a missing or malformed
  // Domain (or, for types 0 and 4, Range), parts that do not fit together, data too short or a
  // program that does not compile, or past a bound.
  static std::optional<PdfFunction> load(const PDFObject* obj, const ObjectResolver& resolve,
                                         const StreamDecoder& decode);

  std::size_t inputs() const { return nodes_.front().domain.size() / 2; }
  std::size_t outputs() const { return nodes_.front().outputs; }
  // Values held by its sampled tables.
  std::size_t sample_count() const {
    std::size_t n = 0;
    for (const Node& node : nodes_) n += node.samples.size();
    return n;
  }

  // `in` has inputs() values, `out` outputs() values. False when the evaluation fails (a
  // calculator error); `work` is raised by the steps taken.
  bool eval(std::span<const double> in, std::span<double> out, std::uint64_t& work) const;

  struct Node {
    int type = 0;
    std::size_t outputs = 0;
    std::vector<double> domain;  // 2 per input
    std::vector<double> range;   // 2 per output; empty when not given (types 2 and 3)
    // Type 0.
    std::vector<std::uint32_t> size;
    std::vector<double> encode, decode;
    std::vector<float> samples;  // sample values scaled to 0..1, outputs per grid point
    // Type 2.
    std::vector<double> c0, c1;
    double exponent = 1;
    // Type 3.
    std::vector<std::size_t> parts;  // node indices
    std::vector<double> bounds;
    // Type 4.
    std::shared_ptr<const PsCalculator> program;
  };

 private:
  bool eval_node(std::size_t i, std::span<const double> in, std::span<double> out,
                 std::uint64_t& work) const;
  std::vector<Node> nodes_;
  friend class FunctionLoader;
};

}  // namespace quarnel
