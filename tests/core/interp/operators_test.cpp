// The operator table: content bytes -> the device calls they make.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quarnel {
namespace {

using test::PageRun;
using Log = std::vector<std::string>;

// Runs short content streams through a page and compares the device calls they log, text and order
// alike, with an expected list. Each test hands check_cases a table of rows, and every row gets
// its own PageRun, so a row can be read alone. Operators that only change state make no call, so
// their rows end in a painting or showing operator whose logged line reveals that state. Other
// rows feed missing or mistyped operands to fix what is ignored and what falls back to a default.
struct OpCase {
  std::string content;
  // Compared whole, so an extra, missing or reordered call fails the row; an empty list asserts
  // that the content makes no call.
  Log expected;
};

void check_cases(const std::vector<OpCase>& cases, const PDFDict& resources = {}) {
  for (const auto& c : cases) {
    // Declared inside the loop so that no log or state, such as a line width or the inline image
    // count, reaches the next row.
    PageRun run;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
    // content tells which row failed.
    EXPECT_EQ(run.page({c.content}, resources), c.expected) << "content: " << c.content;
  }
}

TEST(Operators, GraphicsStateAndPaths) {
  // Surplus operands are dropped from the front: `1 2 3 4 5 re` uses 2 3 4 5, giving corners 2 3,
  // 6 3, 6 8 and 2 8. Too few add no segment, yet the painting operator still logs an empty path.
  // Line width is logged scaled by the matrix, so 3 under a scale or rotated scale of 2 gives 6. Q
  // restores the width but leaves the current path alone.
  check_cases({
      {"", {}},
      {"q 2 0 0 2 0 0 cm Q", {"set_ctm [2 0 0 2 0 0]", "set_ctm [1 0 0 1 0 0]"}},
      {"Q Q q", {}},
      {"1 0 0 1 10 20 cm 2 0 0 2 0 0 cm", {"set_ctm [1 0 0 1 10 20]", "set_ctm [2 0 0 2 10 20]"}},
      {"1 0 0 1 5 cm 1 0 0 1 5 /x cm", {}},
      {"1 0 0 1 0 0 foo cm", {}},
      {"1 2 3 4 5 re f", {"paint_path -F- lw=0 m 2 3 l 6 3 l 6 8 l 2 8 h"}},
      {"10 20 30 40 re S", {"paint_path S-- lw=0 m 10 20 l 40 20 l 40 60 l 10 60 h"}},
      {"/a /b /c /d re F", {"paint_path -F- lw=0 m 0 0 l 0 0 l 0 0 l 0 0 h"}},
      {"1 2 3 re f*", {"paint_path -FE lw=0"}},
      {"S", {"paint_path S-- lw=0"}},
      {"5 5 l 10 10 15 15 v S", {"paint_path S-- lw=0 l 5 5 c 5 5 10 10 15 15"}},
      {"10 10 15 15 v S", {"paint_path S-- lw=0 c 0 0 10 10 15 15"}},
      {"0 0 m 5 5 l h 1 1 v n 1 1 2 2 y B", {"paint_path SF- lw=0 c 1 1 2 2 2 2"}},
      {"1 2 3 4 5 6 7 c s", {"paint_path S-- lw=0 c 2 3 4 5 6 7 h"}},
      {"0 0 m 10 sh 5 5 l S", {"paint_path S-- lw=0 m 0 0 l 5 5"}},
      {"0 0 m 1 1 l h b", {"paint_path SF- lw=0 m 0 0 l 1 1 h h"}},
      {"0 0 m B* 0 0 m b*", {"paint_path SFE lw=0 m 0 0", "paint_path SFE lw=0 m 0 0 h"}},
      {"0 0 1 1 re W n 0 0 1 1 re W* n", {}},
      {"2 0 0 2 0 0 cm 1 2 3 w S", {"set_ctm [2 0 0 2 0 0]", "paint_path S-- lw=6"}},
      {"0 2 -2 0 0 0 cm 3 w S", {"set_ctm [0 2 -2 0 0 0]", "paint_path S-- lw=6"}},
      {"5 w /x w w S", {"paint_path S-- lw=5"}},
      {"q 5 w Q S", {"set_ctm [1 0 0 1 0 0]", "paint_path S-- lw=0"}},
      {"q 0 0 m Q 1 1 l S", {"set_ctm [1 0 0 1 0 0]", "paint_path S-- lw=0 m 0 0 l 1 1"}},
      {"1 2 3 4 5 6 7 m S", {"paint_path S-- lw=0 m 6 7"}},
      {"1 /x m S", {"paint_path S-- lw=0"}},
      {"/GS0 gs 1 ri 1 i 2 M 0 J 1 j [3] 0 d d0 d1 BX EX sh 0 0 m S", {"paint_path S-- lw=0 m 0 0"}},
  });
}

TEST(Operators, Text) {
  // Leading moves the line down: from y 700 with `12 TL`, T* gives 688, then `10 -20 Td` gives 110
  // 668. TD also sets the leading, so `0 -14 TD T*` ends at -28. A font of `-` with size 0 means
  // no Tf took effect, while a non-name font operand logs an empty name.
  check_cases(
      {
          {"BT /F1 12 Tf (abc) Tj ET", {"render_string F1 12 [(abc)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"(x) Tj", {"render_string - 0 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"() Tj", {"render_string - 0 [()] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"[(a) -250 /x (b) 3.5] TJ", {"render_string - 0 [(a) -250 (b) 3.5] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"[/a /b] TJ", {"render_string - 0 [] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"(a) TJ [(a)] Tj 5 ' 1 2 \"", {}},
          {"12 TL 1 0 0 1 100 700 Tm T* (x) Tj 10 -20 Td (y) Tj",
           {"render_string - 0 [(x)] tm=[1 0 0 1 100 688] ncs=DeviceGray",
            "render_string - 0 [(y)] tm=[1 0 0 1 110 668] ncs=DeviceGray"}},
          {"0 -14 TD T* (x) Tj", {"render_string - 0 [(x)] tm=[1 0 0 1 0 -28] ncs=DeviceGray"}},
          {"14 TL (x) '", {"render_string - 0 [(x)] tm=[1 0 0 1 0 -14] ncs=DeviceGray"}},
          {"14 TL 1 2 /n \"", {"render_string - 0 [()] tm=[1 0 0 1 0 -14] ncs=DeviceGray"}},
          {"1 0 0 1 5 5 Tm BT (x) Tj", {"render_string - 0 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"/F1 9 Tf /F2 10 Tf (x) Tj", {"render_string F2 10 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"/F1 /x Tf (x) Tj", {"render_string F1 12 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"12 /F1 Tf (x) Tj", {"render_string  12 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"(s) 9 Tf (x) Tj", {"render_string  9 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"/F1 Tf (x) Tj", {"render_string - 0 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceGray"}},
          {"1 0 0 rg (x) Tj", {"render_string - 0 [(x)] tm=[1 0 0 1 0 0] ncs=DeviceRGB"}},
      },
      test::fonts_resources({"F1"}));
}

TEST(Operators, MarkedContent) {
  // MC0 carries a null entry, which must vanish from the logged properties; MC1 is an integer, so
  // naming it must give the same empty braces as the undefined MC9.
  PDFDict res = test::dict(
      {{"Properties", test::dict_obj({{"MC0", test::dict_obj({{"Type", test::name("OCG")},
                                                              {"Name", PDFObject::make_string("L")},
                                                              {"Junk", PDFObject::null()}})},
                                      {"MC1", test::integer(5)}})}});
  // A tag without braces had no property list, while `{}` means an empty one was passed. Strings
  // print as byte values, so (en) becomes [101, 110].
  check_cases(
      {
          {"/Span BMC EMC", {"begin_tag Span", "end_tag"}},
          {"/Span << /MCID 3 /Lang (en) /X true /K null /A [1 null 2.5] >> BDC",
           {"begin_tag Span {A: Array([Int(1), Real(2.5)]), Lang: String([101, 110]), MCID: Int(3), X: Bool(true)}"}},
          {"/P 5 BDC", {"begin_tag P {}"}},
          {"5 /P BDC /Span BDC (x) BMC BMC", {}},
          {"EMC", {"end_tag"}},
          {"/Tag MP /Tag << /A 1 >> DP", {}},
          {"/OC /MC0 BDC", {"begin_tag OC {Name: String([76]), Type: Name(\"OCG\")}"}},
          {"/OC /MC1 BDC /OC /MC9 BDC", {"begin_tag OC {}", "begin_tag OC {}"}},
          {"/Span << /D << /E [ << >> ] >> >> BDC", {"begin_tag Span {D: Dict({\"E\": Array([Dict({})])})}"}},
      },
      res);
}

TEST(Operators, InlineImages) {
  // Short keys such as /W become /Width, but values such as /G stay as written. Nulls, nested
  // arrays and dictionaries drop out of arrays, so `[1 null [2] << >> /n (s)]` leaves `[1 /n
  // (s)]`. The last row shows that an image keeps the path under construction.
  check_cases({
      {"BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx /DP << /K -1 /X [1] /Y null >> /IM true /D [1 0] /I false ID xx\nEI",
       {"begin_figure inline0 [0 0 1 1] [1 0 0 1 0 0]",
        "render_image inline0 <</BitsPerComponent 8 /ColorSpace /G /D [1 0] /DecodeParms <</K -1 /X null /Y null>> "
        "/Filter /AHx /Height 1 /I false /ImageMask true /Width 2>> data=xx",
        "end_figure inline0"}},
      {"BI /W 1 /X null /A [1 null [2] << >> /n (s)] ID x\nEI",
       {"begin_figure inline0 [0 0 1 1] [1 0 0 1 0 0]",
        "render_image inline0 <</A [1 /n (s)] /Width 1 /X null>> data=x", "end_figure inline0"}},
      {"BI ID a\nEI BI ID b\nEI",
       {"begin_figure inline0 [0 0 1 1] [1 0 0 1 0 0]", "render_image inline0 <<>> data=a", "end_figure inline0",
        "begin_figure inline1 [0 0 1 1] [1 0 0 1 0 0]", "render_image inline1 <<>> data=b", "end_figure inline1"}},
      {"0 0 m 5 BI ID a\nEI l S",
       {"begin_figure inline0 [0 0 1 1] [1 0 0 1 0 0]", "render_image inline0 <<>> data=a", "end_figure inline0",
        "paint_path S-- lw=0 m 0 0"}},
  });
}

}  // namespace
}  // namespace quarnel
