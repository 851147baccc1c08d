// Drawing state after operators, and the state value types.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quarnel {
namespace {

using namespace test;

// Plays content as one page whose resources hold the font F1 alone, so any other font name in a
// test is a missing one. It hands back the caller's own run, which lets a test reach the
// interpreter in the same expression.
PageRun& run_content(PageRun& run, const std::string& content) {
  run.page({content}, fonts_resources({"F1"}));
  return run;
}

TEST(ColourOperators, SetColourAndSpace) {
  // Upper-case operators should change only the stroking pair (scolor, scs) and lower-case ones
  // only the other pair (ncolor, ncs), so each case states all four values.
  struct Case {
    std::string content;
    Color scolor, ncolor;
    std::string scs, ncs;
  };
  const Color g0 = Color::gray(0);
  // Too few operands, as in "1 0 RG", change neither colour nor space, while a name among enough
  // operands counts as 0. For sc and scn the operand count picks the colour: three numbers give
  // RGB even though the recorded space stays DeviceGray, and two or five leave the colour alone.
  const std::vector<Case> cases = {
      {"0.5 g", g0, Color::gray(0.5), "DeviceGray", "DeviceGray"},
      {"/x g", g0, g0, "DeviceGray", "DeviceGray"},
      {"2 G", Color::gray(2), g0, "DeviceGray", "DeviceGray"},
      {"1 0 0 RG", Color::rgb(1, 0, 0), g0, "DeviceRGB", "DeviceGray"},
      {"1 0 RG", g0, g0, "DeviceGray", "DeviceGray"},
      {"/n 0 0 RG", Color::rgb(0, 0, 0), g0, "DeviceRGB", "DeviceGray"},
      {"1 0 (s) rg", g0, Color::rgb(1, 0, 0), "DeviceGray", "DeviceRGB"},
      {"0 0 0 1 k", g0, Color::cmyk(0, 0, 0, 1), "DeviceGray", "DeviceCMYK"},
      {"0 0 1 k", g0, g0, "DeviceGray", "DeviceGray"},
      {"0.1 0.2 0.3 0.4 K", Color::cmyk(0.1, 0.2, 0.3, 0.4), g0, "DeviceCMYK", "DeviceGray"},
      {"/DeviceRGB cs 1 0 0 sc", g0, Color::rgb(1, 0, 0), "DeviceGray", "DeviceGray"},
      {"0 0 1 SC", Color::rgb(0, 0, 1), g0, "DeviceGray", "DeviceGray"},
      {"1 2 sc 1 2 3 4 5 sc /P scn", g0, g0, "DeviceGray", "DeviceGray"},
      {"0.5 /P scn 0.25 SCN", Color::gray(0.25), Color::gray(0.5), "DeviceGray", "DeviceGray"},
      {"q 1 0 0 rg 1 G Q", g0, g0, "DeviceGray", "DeviceGray"},
  };
  for (const auto& c : cases) {
    // A new run for each case keeps one case's colours out of the next; gs refers into it, so it
    // must outlive the checks.
    PageRun run;
    const auto& gs = run_content(run, c.content).interp->graphicstate;
    EXPECT_EQ(gs.scolor, c.scolor) << c.content;
    EXPECT_EQ(gs.ncolor, c.ncolor) << c.content;
    EXPECT_EQ(gs.scs.name, c.scs) << c.content;
    EXPECT_EQ(gs.ncs.name, c.ncs) << c.content;
  }
}

TEST(GraphicsOperators, StoredValues) {
  PageRun run;
  // A real is truncated (1.7 gives 1), and an integer keeps its low 32 bits: 4294967301 is 2^32 +
  // 5, hence 5. The dash array drops its name and its nested array, leaving 3 and 2.
  const auto& gs = run_content(run, "1.7 J 4294967301 j 4 M 0.5 i /Perceptual ri [3 /x 2 [9]] 1 d").interp->graphicstate;
  EXPECT_EQ(gs.linecap, 1);
  EXPECT_EQ(gs.linejoin, 5);
  EXPECT_EQ(gs.miterlimit, 4.0);
  EXPECT_EQ(gs.flatness, 0.5);
  EXPECT_EQ(gs.intent, "Perceptual");
  // Stops the test here if no dash was set, since the next lines dereference the optional.
  ASSERT_TRUE(gs.dash);
  EXPECT_EQ(gs.dash->first, (std::vector<double>{3, 2}));
  EXPECT_EQ(gs.dash->second, 1.0);

  PageRun r2;
  // Out of range, a real is clamped to the largest 32-bit value but an integer wraps: -9999999999
  // becomes -1410065407. Two operands of the wrong type still set a dash, an empty one with phase
  // 0.
  const auto& g2 = run_content(r2, "9999999999.5 J -9999999999 j /a /b d").interp->graphicstate;
  EXPECT_EQ(g2.linecap, 2147483647);
  EXPECT_EQ(g2.linejoin, static_cast<std::int32_t>(static_cast<std::uint32_t>(-9999999999LL & 0xFFFFFFFF)));
  EXPECT_EQ(g2.dash, std::make_optional(std::make_pair(std::vector<double>{}, 0.0)));

  PageRun r3;
  // With its phase missing, d sets nothing, and a name given to J leaves the line cap unset rather
  // than 0.
  EXPECT_FALSE(run_content(r3, "[1] d /x J").interp->graphicstate.dash);
  EXPECT_FALSE(r3.interp->graphicstate.linecap);
}

TEST(TextOperators, StoredValues) {
  PageRun run;
  const auto& ts = run_content(run, "1 Tc 2 Tw 50 Tz 12 TL 2 Tr 3 Ts /F1 9 Tf /F2 10 Tf").interp->textstate;
  EXPECT_EQ(ts.charspace, 1);
  EXPECT_EQ(ts.wordspace, 2);
  EXPECT_EQ(ts.scaling, 50);
  // The leading is stored with its sign turned: 12 TL gives -12.
  EXPECT_EQ(ts.leading, -12);
  EXPECT_EQ(ts.render, 2);
  EXPECT_EQ(ts.rise, 3);
  // A name missing from the fonts keeps the previous font and takes the new name and size.
  EXPECT_EQ(FakeFonts::name_of(ts.font), "F1");
  EXPECT_EQ(ts.fontname, "F2");
  EXPECT_EQ(ts.fontsize, 10);

  PageRun r2;
  // The quote operator takes word spacing first and character spacing second.
  const auto& t2 = run_content(r2, "1 2 (x) \"").interp->textstate;
  EXPECT_EQ(t2.wordspace, 1);
  EXPECT_EQ(t2.charspace, 2);
}

TEST(TextOperators, DeviceAdvanceStaysUntilThePositionIsSet) {
  PageRun run;
  // Three bytes at 5 each move the line position to 15.
  run.device.advance_per_byte = 5;
  run_content(run, "BT (abc) Tj");
  EXPECT_EQ(run.interp->textstate.linematrix.x, 15);
  // The same text is shown again, so without the Td the position would not be 0.
  run_content(run, "BT (abc) Tj 0 0 Td");
  EXPECT_EQ(run.interp->textstate.linematrix.x, 0);
}

TEST(StateTypes, DefaultsCopiesAndTable) {
  PDFGraphicState gs;
  EXPECT_EQ(gs.scs, PDFColorSpace("DeviceGray", 1));
  EXPECT_EQ(gs.ncs, PDFColorSpace("DeviceGray", 1));
  EXPECT_EQ(gs.ncolor, Color::gray(0));
  EXPECT_EQ(gs.linewidth, 0);
  // These are optionals: empty means never set, which differs from an explicit 0.
  EXPECT_FALSE(gs.linecap || gs.linejoin || gs.miterlimit || gs.dash || gs.intent || gs.flatness);

  PDFTextState ts;
  EXPECT_EQ(ts.scaling, 100);
  auto font = std::make_shared<int>(1);
  // The pointer shares ownership of an int and only poses as a font. It may be compared or copied
  // here, but never dereferenced.
  ts.font = std::shared_ptr<const PDFCIDFont>(font, reinterpret_cast<const PDFCIDFont*>(font.get()));
  ts.fontsize = 9;
  ts.matrix = Matrix{2, 0, 0, 2, 5, 5};
  ts.linematrix = Point{3, 4};
  PDFTextState copy = ts.copy();
  EXPECT_EQ(copy.font.get(), ts.font.get());
  // Only the two positions go back to their defaults; font and size must survive a reset.
  ts.reset();
  EXPECT_EQ(ts.matrix, Matrix{});
  EXPECT_EQ(ts.linematrix, Point{});
  EXPECT_EQ(ts.fontsize, 9);
  EXPECT_NE(ts.font, nullptr);

  EXPECT_EQ(PREDEFINED_COLORSPACE.size(), 9u);
  EXPECT_EQ(PREDEFINED_COLORSPACE.find("DeviceCMYK")->ncomponents, 4u);
  // Lookup is case-sensitive and gives null for an unknown name.
  EXPECT_EQ(PREDEFINED_COLORSPACE.find("devicergb"), nullptr);
  EXPECT_EQ(PREDEFINED_COLORSPACE.find("Pattern")->ncomponents, 1u);

  EXPECT_TRUE(Color(Color::PatternColored{"P"}).to_vec().empty());
  // Uncoloured patterns nest, and to_vec goes down to the innermost colour: B holds A, which holds
  // gray 0.5.
  Color nested(Color::PatternUncolored(Color(Color::PatternUncolored(Color::gray(0.5), "A")), "B"));
  EXPECT_EQ(nested.to_vec(), (std::vector<double>{0.5}));
  Color c2 = nested;  // deep copy
  EXPECT_EQ(c2, nested);
  EXPECT_EQ(Color(Color::PatternUncolored(Color::rgb(0.1, 0.2, 0.3), "P")).to_vec(),
            (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST(StackValues, TextForm) {
  // Entries keep the order given, and a string prints as byte values, so "Hi" is 72, 105.
  PDFStackValue v(PDFStackValue::Dict{{{"K", PDFStackValue(std::int64_t{-3})},
                                       {"R", PDFStackValue(0.5)},
                                       {"B", PDFStackValue(true)},
                                       {"N", PDFStackValue(PDFStackValue::Name{"a\"b\\\n"})},
                                       {"S", PDFStackValue(PDFStackValue::String{"Hi"})},
                                       {"A", PDFStackValue(PDFStackValue::Array{{PDFStackValue(1.0)}})}}});
  EXPECT_EQ(v.to_text(),
            "Dict({\"K\": Int(-3), \"R\": Real(0.5), \"B\": Bool(true), \"N\": Name(\"a\\\"b\\\\\\n\"), "
            "\"S\": String([72, 105]), \"A\": Array([Real(1.0)])})");
  // Exponents appear at 1e16 and at 1.5e-5, while 0.0001 stays decimal; negative zero keeps its
  // sign.
  auto real = [](double d) { return PDFStackValue(d).to_text(); };
  EXPECT_EQ(real(612.25), "Real(612.25)");
  EXPECT_EQ(real(1e16), "Real(1e16)");
  EXPECT_EQ(real(1.5e-5), "Real(1.5e-5)");
  EXPECT_EQ(real(-2e20), "Real(-2e20)");
  EXPECT_EQ(real(-0.0), "Real(-0.0)");
  EXPECT_EQ(real(0.0001), "Real(0.0001)");
}

}  // namespace
}  // namespace quarnel
