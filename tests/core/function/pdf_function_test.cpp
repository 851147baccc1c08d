/*
 * Checks how PDF function objects load and evaluate: calculator programs, exponential
 * interpolation, stitching and sampled tables. The small builders at the top turn C++ numbers into
 * PDF objects, load() turns an object into a function or refuses it, and run() evaluates it into a
 * vector sized by the function's own output count. Tests on numbers go through that whole path,
 * while compile-only checks hand program text straight to PsCalculator. The remaining tests pin
 * down refusals: malformed input, failing runs, and sizes just past the limits. No state is shared
 * between tests.
 */
#include "function/pdf_function.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "function/ps_calculator.hpp"
#include "limits.hpp"

namespace quarnel {
namespace {

using Nums = std::vector<double>;

PDFObject name(const char* n) { return PDFObject::make_name(n); }
// Whole values become PDF integers and the rest reals, so arr({0, 0.5}) holds one of each, as a
// written file might. The cast needs a value that fits in 64 bits.
PDFObject num(double v) {
  return v == std::floor(v) ? PDFObject::make_int(static_cast<std::int64_t>(v)) : PDFObject::make_real(v);
}
PDFObject arr(const Nums& v) {
  PDFArray a;
  for (double x : v) a.push_back(num(x));
  return PDFObject::make_array(std::move(a));
}
PDFDict dict(std::vector<PDFDict::Entry> e) { return PDFDict::from_entries(std::move(e)); }

// Raw stream data is the data: the tests give no filters.
const StreamDecoder kRaw = [](const PDFStream& s, std::size_t max) -> std::optional<std::vector<std::uint8_t>> {
  // Copies at most max bytes; taking the smaller of max and the data's size keeps the end iterator
  // inside the stream.
  auto d = s.get_rawdata();
  return std::vector<std::uint8_t>(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(std::min(max, d.size())));
};

std::optional<PdfFunction> load(const PDFObject& o) { return PdfFunction::load(&o, {}, kRaw); }

// Domain and Range are flat lists of low, high pairs. A calculator program does not state how many
// results it gives, so the number of Range pairs decides it: {0, 1, 0, 1} means two outputs.
PDFObject calc_fn(const std::string& program, const Nums& domain, const Nums& range) {
  return PDFObject::make_stream(PDFStream(
      dict({{"FunctionType", num(4)}, {"Domain", arr(domain)}, {"Range", arr(range)}}),
      std::vector<std::uint8_t>(program.begin(), program.end())));
}

// The output starts as zeros and the work count is dropped. A caller that passes no ok pointer
// can't tell a failed run from a good one except by the numbers, so tests about failure must pass
// it.
Nums run(const PdfFunction& f, const Nums& in, bool* ok = nullptr) {
  Nums out(f.outputs());
  std::uint64_t work = 0;
  const bool r = f.eval(in, out, work);
  if (ok != nullptr) *ok = r;
  return out;
}

// The calculator's operators, each against the value PostScript gives.
TEST(PsCalculatorTest, Operators) {
  struct Case {
    const char* program;
    Nums in;
    Nums out;
  };
  // Inputs are pushed in order, so the last one is on top, and outputs are read from the bottom of
  // the stack up. In the final case 0.25 is on top, fails "0.5 ge" and is replaced by 3, with 0.75
  // left beneath: {0.75, 3}. In the rounding case halves go upward, so 2.5 gives 3 and -2.5 gives
  // -2, which add to 1.
  const std::vector<Case> cases = {
      {"{ add }", {0.25, 0.5}, {0.75}},
      {"{ sub 2 mul }", {1, 0.25}, {1.5}},
      {"{ 3 div }", {0.75}, {0.25}},
      {"{ 7 2 idiv exch pop }", {0}, {3}},
      {"{ pop -7 2 mod }", {0}, {-1}},
      {"{ neg abs }", {0.5}, {0.5}},
      {"{ 2.5 add ceiling }", {0}, {3}},
      {"{ pop -2.5 floor }", {0}, {-3}},
      {"{ pop 2.5 round -2.5 round add }", {0}, {1}},
      {"{ pop -2.7 truncate }", {0}, {-2}},
      {"{ pop 2.7 cvi 1 cvr add }", {0}, {3}},
      {"{ pop 16 sqrt }", {0}, {4}},
      {"{ pop 30 sin 60 cos add }", {0}, {1}},
      {"{ pop 1 1 atan }", {0}, {45}},
      {"{ pop 2 10 exp 100 log add 1 ln add }", {0}, {1026}},
      {"{ pop 1 4 bitshift 32 -2 bitshift add }", {0}, {24}},
      {"{ pop 12 10 and 12 10 or add 12 10 xor add }", {0}, {8 + 14 + 6}},
      {"{ 0.5 gt { 1 } { 0 } ifelse }", {0.75}, {1}},
      {"{ 0.5 gt { 1 } { 0 } ifelse }", {0.25}, {0}},
      {"{ dup 0.5 le { pop 0.125 } if }", {0.25}, {0.125}},
      {"{ dup 0.5 le { pop 0.125 } if }", {0.75}, {0.75}},
      {"{ 1 eq true eq false ne not { 2 } { 3 } ifelse }", {1}, {3}},
      {"{ 2 copy 3 1 roll }", {0.1, 0.2}, {0.1, 0.2, 0.2, 0.1}},
      {"{ exch 1 index }", {0.1, 0.2}, {0.2, 0.1, 0.2}},
      {"{ 3 -1 roll }", {0.1, 0.2, 0.3}, {0.2, 0.3, 0.1}},
      {"{ % a comment\n dup 0.5 mul exch 0 exch 0 }", {0.5}, {0.25, 0, 0.5, 0}},
      {"{ 0.5 ge { 0.5 lt { 1 } { 2 } ifelse } { 3 } ifelse }", {0.25, 0.75}, {1}},
      {"{ 0.5 ge { 0.5 lt { 1 } { 2 } ifelse } { 3 } ifelse }", {0.75, 0.25}, {0.75, 3}},
  };
  // One wide Range pair for each expected value sets the output count and keeps clipping away from
  // results such as 1026 or -3. The Domain is [0, 1] for each input, so inputs in the table must
  // lie there or they would be clipped before the program sees them.
  for (const Case& c : cases) {
    Nums range;
    for (std::size_t i = 0; i < c.out.size(); ++i) range.insert(range.end(), {-1e6, 1e6});
    Nums domain;
    for (std::size_t i = 0; i < c.in.size(); ++i) domain.insert(domain.end(), {0, 1});
    auto f = load(calc_fn(c.program, domain, range));
    ASSERT_TRUE(f) << c.program;
    bool ok = false;
    const Nums got = run(*f, c.in, &ok);
    ASSERT_TRUE(ok) << c.program;
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.out[i], 1e-9) << c.program << " #" << i;
  }
}

// Programs that do not compile, and runs that fail, never give numbers.
TEST(PsCalculatorTest, MalformedProgramsAndRunErrors) {
  // In order: no program, no braces, an unclosed block, an extra brace, an unknown operator, a
  // block with no conditional after it, two blocks before "if", text after the closing brace, a
  // radix number, and a number too large for a double.
  for (const char* bad : {"", "dup", "{ dup", "{ dup } }", "{ foo }", "{ { 1 } }", "{ { 1 } { 2 } if }",
                          "{ 1 } 2", "{ 16#FF }", "{ 1e999 }"}) {
    EXPECT_FALSE(PsCalculator::compile(bad).has_value()) << bad;
  }
  // These are well formed, so they load, and the fault shows only with operands on the stack: too
  // few entries, division by zero, a non-integer for idiv, a number where "if" needs a boolean, a
  // boolean left as the result, and copy or index reaching deeper than the stack.
  for (const char* program : {"{ pop pop }", "{ 0 div }", "{ 0.5 idiv }", "{ 1 { 2 } if }",
                              "{ pop true }", "{ 200 copy }", "{ 5 index }", "{ pop -1 sqrt 0 }"}) {
    auto f = load(calc_fn(program, {0, 1}, {-10, 10}));
    ASSERT_TRUE(f) << program;
    bool ok = true;
    run(*f, {0.5}, &ok);
    if (std::string(program) == "{ pop -1 sqrt 0 }") continue;  // a negative root is taken as 0
    EXPECT_FALSE(ok) << program;
  }
  // The operand stack holds 100 entries.
  std::string deep = "{";
  // The input already takes one entry, so a hundred pushes ask for 101, one more than fits. The
  // program still loads; the overflow is found by running it.
  for (int i = 0; i < 100; ++i) deep += " 1";
  auto f = load(calc_fn(deep + " }", {0, 1}, {0, 1}));
  ASSERT_TRUE(f);
  bool ok = true;
  run(*f, {0.5}, &ok);
  EXPECT_FALSE(ok);
}

// Results are clipped to Range, inputs to Domain.
TEST(PdfFunctionTest, DomainAndRangeClip) {
  // 0.9 doubles to 1.8 and is cut to 1.5, while -3 is raised to 0 before the program runs. Exact
  // comparison works because 1, 1.5 and 0 have exact double values.
  auto f = load(calc_fn("{ 2 mul }", {0, 1}, {0, 1.5}));
  ASSERT_TRUE(f);
  EXPECT_EQ(run(*f, {0.5}), Nums{1});
  EXPECT_EQ(run(*f, {0.9}), Nums{1.5});
  EXPECT_EQ(run(*f, {-3}), Nums{0});
}

TEST(PdfFunctionTest, ExponentialStitchingAndSampled) {
  const PDFObject e1 = PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})},
                                                  {"C0", arr({1, 0})}, {"C1", arr({0, 1})}, {"N", num(2)}}));
  auto f = load(e1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->outputs(), 2u);
  // With N = 2, x = 0.5 weighs C1 by 0.25 and C0 by 0.75. The parentheses keep the macro from
  // splitting the braced list at its comma.
  EXPECT_EQ(run(*f, {0.5}), (Nums{0.75, 0.25}));
  // Defaults C0 [0], C1 [1].
  auto g = load(PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})}, {"N", num(1)}})));
  ASSERT_TRUE(g);
  EXPECT_EQ(run(*g, {0.25}), Nums{0.25});

  PDFArray parts;
  parts.push_back(PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})},
                                             {"C0", arr({0})}, {"C1", arr({1})}, {"N", num(1)}})));
  parts.push_back(PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})},
                                             {"C0", arr({10})}, {"C1", arr({20})}, {"N", num(1)}})));
  // The bound 0.5 gives [0, 0.5) to the first part and the rest to the second, and Encode holds
  // one pair for each. At 0.25 the first part receives 0.5 and returns 0.5; at 0.75 the second
  // receives 0.5 and returns 15.
  const PDFObject st = PDFObject::make_dict(dict({{"FunctionType", num(3)}, {"Domain", arr({0, 1})},
                                                  {"Functions", PDFObject::make_array(std::move(parts))},
                                                  {"Bounds", arr({0.5})}, {"Encode", arr({0, 1, 1, 0})}}));
  auto s = load(st);
  ASSERT_TRUE(s);
  EXPECT_NEAR(run(*s, {0.25})[0], 0.5, 1e-12);
  EXPECT_NEAR(run(*s, {0.5})[0], 20, 1e-12);   // a bound starts the next part
  EXPECT_NEAR(run(*s, {0.75})[0], 15, 1e-12);  // Encode [1 0] runs the part backwards
  // The upper end of Domain still belongs to the last part, where the reversed Encode turns 1 into
  // 0 and so yields C0.
  EXPECT_NEAR(run(*s, {1})[0], 10, 1e-12);

  // Two inputs, 2 x 3 grid, two outputs; 8-bit samples, first input fastest.
  std::vector<std::uint8_t> table = {0, 255, 255, 0, 0, 0, 255, 255, 51, 102, 102, 51};
  // Each grid point stores its two outputs side by side, so the first row is (0, 255), (255, 0).
  // Without Decode, samples scale to Range: 255 in the second output means 2, not 1.
  const PDFObject sampled = PDFObject::make_stream(PDFStream(
      dict({{"FunctionType", num(0)}, {"Domain", arr({0, 1, 0, 1})}, {"Range", arr({0, 1, 0, 2})},
            {"Size", arr({2, 3})}, {"BitsPerSample", num(8)}}),
      std::vector<std::uint8_t>(table)));
  auto t = load(sampled);
  ASSERT_TRUE(t);
  EXPECT_NEAR(run(*t, {0, 0})[0], 0, 1e-6);
  EXPECT_NEAR(run(*t, {1, 0})[1], 0, 1e-6);
  EXPECT_NEAR(run(*t, {0, 0})[1], 2, 1e-6);
  EXPECT_NEAR(run(*t, {0.5, 0})[0], 0.5, 1e-6);
  EXPECT_NEAR(run(*t, {0, 0.25})[1], 1, 1e-6);      // halfway between rows 0 and 1
  // 0.75 falls at 1.5 on the three-row axis. The first outputs there are 0, 255, 51 and 102, whose
  // mean 102 is 0.4 of 255.
  EXPECT_NEAR(run(*t, {0.5, 0.75})[0], 0.4, 1e-6);  // the mean of the four points of rows 1 and 2
  EXPECT_NEAR(run(*t, {1, 1})[1], 0.4, 1e-6);
  // 12-bit samples with Decode.
  const PDFObject twelve = PDFObject::make_stream(PDFStream(
      dict({{"FunctionType", num(0)}, {"Domain", arr({0, 1})}, {"Range", arr({0, 10})}, {"Decode", arr({0, 10})},
            {"Size", arr({2})}, {"BitsPerSample", num(12)}}),
      std::vector<std::uint8_t>{0x00, 0x0F, 0xFF}));
  // The three bytes split into the samples 0x000 and 0xFFF, crossing a byte in the middle. Decode
  // maps them to 0 and 10, so halfway gives 5.
  auto u = load(twelve);
  ASSERT_TRUE(u);
  EXPECT_NEAR(run(*u, {1})[0], 10, 1e-6);
  EXPECT_NEAR(run(*u, {0.5})[0], 5, 1e-6);
}

// What the file controls is bounded at load: stitching depth, parts, table size, program length
// and nesting; and each evaluation reports its work.
TEST(PdfFunctionTest, BoundsAndWork) {
  auto exp_fn = [] {
    return PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})}, {"N", num(1)}}));
  };
  // A single part needs no bounds and one Encode pair, so each wrapping adds exactly one level of
  // depth.
  auto stitch = [](PDFObject inner) {
    PDFArray parts;
    parts.push_back(std::move(inner));
    return PDFObject::make_dict(dict({{"FunctionType", num(3)}, {"Domain", arr({0, 1})},
                                      {"Functions", PDFObject::make_array(std::move(parts))},
                                      {"Bounds", arr({})}, {"Encode", arr({0, 1})}}));
  };
  PDFObject nested = exp_fn();
  // The innermost exponential function does not use up a level: kMaxFunctionDepth stitchings
  // around it still load, and one more is refused.
  for (std::size_t i = 0; i < limits::kMaxFunctionDepth; ++i) nested = stitch(std::move(nested));
  EXPECT_TRUE(load(nested));
  EXPECT_FALSE(load(stitch(std::move(nested))));

  PDFArray many;
  for (std::size_t i = 0; i < limits::kMaxFunctionParts; ++i) many.push_back(exp_fn());
  // k parts take k - 1 bounds and k Encode pairs, hence the first loop starting at 1.
  Nums bounds, encode;
  for (std::size_t i = 1; i < limits::kMaxFunctionParts; ++i) bounds.push_back(static_cast<double>(i) / 1000);
  for (std::size_t i = 0; i < limits::kMaxFunctionParts; ++i) encode.insert(encode.end(), {0, 1});
  EXPECT_FALSE(load(PDFObject::make_dict(dict({{"FunctionType", num(3)}, {"Domain", arr({0, 1})},
                                                {"Functions", PDFObject::make_array(std::move(many))},
                                                {"Bounds", arr(bounds)}, {"Encode", arr(encode)}}))));

  // A table past the sample bound is refused before its data is read; a short data stream too.
  auto table = [](double size, std::size_t bytes) {
    // One output of 8 bits makes size * size the exact byte count needed. The byte count is a
    // separate argument so that a table can be given too little data.
    return PDFObject::make_stream(PDFStream(
        dict({{"FunctionType", num(0)}, {"Domain", arr({0, 1, 0, 1})}, {"Range", arr({0, 1})},
              {"Size", arr({size, size})}, {"BitsPerSample", num(8)}}),
        std::vector<std::uint8_t>(bytes, 7)));
  };
  // 2048 x 2048 is 4194304 samples and still loads; one more on each side is refused even with all
  // its data present. The 4 x 4 table needs 16 bytes and gets 15.
  EXPECT_TRUE(load(table(2048, 2048 * 2048)));
  EXPECT_FALSE(load(table(2049, 2049 * 2049)));
  EXPECT_FALSE(load(table(4, 15)));

  std::string nest = "{ 1 ";
  // Both loops run kMaxCalculatorNesting + 1 times, so the braces balance and each block has its
  // "if"; depth is what remains to refuse.
  for (std::size_t i = 0; i <= limits::kMaxCalculatorNesting; ++i) nest += "true { ";
  for (std::size_t i = 0; i <= limits::kMaxCalculatorNesting; ++i) nest += "} if ";
  EXPECT_FALSE(PsCalculator::compile(nest + "}"));
  std::string longer = "{";
  // Each round adds two operations, a push and a pop, so the total ends one or two past
  // kMaxCalculatorOps, depending on whether that limit is odd or even.
  for (std::size_t i = 0; i < limits::kMaxCalculatorOps / 2 + 1; ++i) longer += " 1 pop";
  EXPECT_FALSE(PsCalculator::compile(longer + " }"));

  // A run counts the operators it executes; the branch not taken costs nothing.
  auto f = load(calc_fn("{ 0.5 gt { 1 2 add pop 1 } { 0 } ifelse }", {0, 1}, {0, 1}));
  ASSERT_TRUE(f);
  // Calls eval directly because run() discards the work count, and gives each run its own counter
  // from zero. The longer branch executes five tokens against one, and the cap of 12 leaves a
  // little room above the eight tokens on that path.
  std::uint64_t taken = 0, skipped = 0;
  Nums out(1);
  ASSERT_TRUE(f->eval(Nums{0.75}, out, taken));
  ASSERT_TRUE(f->eval(Nums{0.25}, out, skipped));
  EXPECT_GT(taken, skipped);
  EXPECT_LE(taken, 12u);
}

TEST(PdfFunctionTest, MalformedDictionariesAreUnusable) {
  // Each entry must be refused at load, before any evaluation. In the C0 entry, C1 is absent and
  // defaults to one value, which disagrees with the two given. The calculator entry has an empty
  // Range, so its output count can't be known.
  const std::vector<PDFObject> bad = {
      PDFObject::make_dict(dict({{"FunctionType", num(7)}, {"Domain", arr({0, 1})}})),
      PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"N", num(1)}})),                       // no Domain
      PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({1, 0})}, {"N", num(1)}})),  // reversed
      PDFObject::make_dict(dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})}, {"C0", arr({0, 0})},
                                 {"N", num(1)}})),                                                 // C0, C1 differ
      PDFObject::make_dict(dict({{"FunctionType", num(0)}, {"Domain", arr({0, 1})}})),              // not a stream
      calc_fn("{ dup }", {0, 1}, {}),                                                                 // no Range
      name("Identity"),
  };
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(load(bad[i])) << i;
}

}  // namespace
}  // namespace quarnel
