// PDF functions (ISO 32000-1, 7.10): sampled (type 0), exponential (type 2), stitching (type 3)
// and PostScript calculator (type 4), loaded from a function dictionary or stream and evaluated
// on numbers. Everything the file controls is bounded at load time (limits.hpp): the nesting of
// stitching functions, the functions in one tree, the sampled tables' size, the inputs a sampled
// table interpolates over and the calculator's program; every evaluation also reports its work
// so that callers can hold a budget over many evaluations.
//
// A loaded function is immutable; evaluation on several threads at once is safe. Functions are
// shared by where they are written (see load_shared): the parts of a stitching function are
// functions of their own, held by every function that names them.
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
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class PdfFunction;
// A document's functions by the place they are written. Safe to call from any thread.
using FunctionCache = SharedCache<SourceKey, PdfFunction, SourceKeyHash>;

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
  // The function `given` leads to, made once per document through `cache` by where it is
  // written: given by reference, the object it names; written in place, `place` (the object it
  // is written in and its path there). Without a place (a value in a content stream) or a
  // cache it is loaded for this use. Its parts are shared the same way. Null when unusable.
  static std::shared_ptr<const PdfFunction> load_shared(const PDFObject* given,
                                                        const SourceKey* place,
                                                        const ObjectResolver& resolve,
                                                        const StreamDecoder& decode,
                                                        FunctionCache* cache);

  std::size_t inputs() const { return node_.domain.size() / 2; }
  std::size_t outputs() const { return node_.outputs; }
  // Values held by the sampled tables of its tree, a part named twice counted twice.
  std::uint64_t sample_count() const { return tree_samples_; }
  // Functions in its tree, and how deep stitching nests in it (0 for one without parts).
  std::size_t tree_size() const { return tree_nodes_; }
  std::size_t height() const { return height_; }
  // About what it costs to hold, its parts not counted (each is held on its own).
  std::uint64_t own_bytes() const;
  // What it and the parts of its tree hold, a part named twice counted twice.
  std::uint64_t tree_bytes() const;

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
    // The samples as the stream decodes to them, `bits` each, outputs per grid point: a table
    // of millions of samples costs its own bytes, not a number per sample; each lookup reads
    // the sample it needs.
    std::vector<std::uint8_t> samples;
    int bits = 0;
    double sample_scale = 0;  // 1 / (2^bits - 1)
    // Type 2.
    std::vector<double> c0, c1;
    double exponent = 1;
    // Type 3.
    std::vector<std::shared_ptr<const PdfFunction>> parts;
    std::vector<double> bounds;
    // Type 4.
    std::shared_ptr<const PsCalculator> program;
    std::size_t program_bytes = 0;
  };

 private:
  bool eval_inner(std::span<const double> in, std::span<double> out, std::uint64_t& work) const;
  // Sample `i` of the sampled table, scaled to 0..1.
  double sample(std::size_t i) const;
  Node node_;
  std::size_t tree_nodes_ = 1;
  std::uint64_t tree_samples_ = 0;
  std::size_t height_ = 0;
  friend class FunctionLoader;
};

}  // namespace quarnel
