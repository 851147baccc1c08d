#include "font/font_loader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "font/font_encoding_cache.hpp"
#include "font/font_part_cache.hpp"
#include "font_test_util.hpp"

namespace quarnel {
namespace {

using namespace quarnel::test;

// An in-memory document: numbered objects, streams decoded by taking their raw bytes (or
// failing for streams marked /Broken), and a real encoding cache.
class FakeDocument final : public FontObjectSource {
 public:
  std::map<std::uint32_t, PDFObject> objects;
  mutable int decodes = 0;
  mutable FontEncodingCache cache;
  mutable FontPartCache parts;

  std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const override {
    auto it = objects.find(ref.objid);
    if (it == objects.end()) return nullptr;
    if (const PDFObjRef* next = it->second.if_ref()) return resolve(*next);
    return std::shared_ptr<const PDFObject>(std::shared_ptr<const PDFObject>(), &it->second);
  }
  std::optional<PdfBytes> decode_stream(const PDFStream& s) const override {
    ++decodes;
    if (s.get("Broken")) return std::nullopt;
    return s.rawdata;
  }
  std::shared_ptr<const EncodingTable> get_or_build_font_encoding(
      const SourceKey& place, const PDFObject& enc, EncodingFontKind kind) const override {
    return cache.get_or_build(place, enc, kind,
                              [this](const PDFObjRef& ref) { return resolve(ref); });
  }
  FontPartCache* part_cache() const override { return &parts; }
};

std::string fixture(const char* name) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/fonts/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FontLoaderTest, Type0TakesDescendantMetricsAndItsOwnEncodingAndToUnicode) {
  FakeDocument doc;
  doc.objects[10] = arr({ref(11), dict_obj({{"W", arr({num(1), arr({num(111)})})}})});
  doc.objects[11] = dict_obj(
      {{"Encoding", name("OneByteIdentityH")},
       {"W", ref(12)},
       {"DW", num(600)},
       {"CIDSystemInfo", dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("Identity")}})},
       {"FontDescriptor", ref(13)}});
  doc.objects[12] = arr({num(65), arr({num(321)})});
  doc.objects[13] = dict_obj(
      {{"FontName", name("ABCDEF+DejaVuSerif")}, {"Descent", num(-236)}, {"FontFile2", ref(14)}});
  doc.objects[14] = stream_obj({}, fixture("dejavuserif-subset-habibi.ttf"));
  doc.objects[15] = stream_obj({}, "beginbfchar\n<0045> <0062>\nendbfchar");
  const PDFObject font = dict_obj({{"Subtype", name("Type0")},
                                   {"Encoding", name("Identity-H")},
                                   {"ToUnicode", ref(15)},
                                   {"DescendantFonts", ref(10)}});
  const auto f = load_font("F1", font, &doc);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->decode(bytes_of(std::string("\x00\x41", 2))), std::vector<std::uint32_t>{0x41});
  EXPECT_FALSE(f->cid2unicode());
  EXPECT_DOUBLE_EQ(f->char_width(65), 0.321);  // "W" resolved from a reference
  EXPECT_DOUBLE_EQ(f->char_width(1), 0.6);     // the second descendant is not read
  EXPECT_DOUBLE_EQ(f->get_descent(), -0.236);
  EXPECT_EQ(f->fontname(), "ABCDEF+DejaVuSerif");
  EXPECT_EQ(f->to_unichr(0x45), "b");
  // ToUnicode decoded; the TrueType program never was.
  EXPECT_EQ(doc.decodes, 1);
}

TEST(FontLoaderTest, TrueTypeProgramDecodedWhenTheTextMapNeedsIt) {
  FakeDocument doc;
  doc.objects[14] = stream_obj({}, fixture("dejavuserif-subset-habibi.ttf"));
  const PDFObject descendant = dict_obj(
      {{"CIDSystemInfo", dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("Identity")}})},
       {"FontDescriptor", dict_obj({{"FontFile2", ref(14)}})}});
  const PDFObject font = dict_obj({{"Subtype", name("Type0")},
                                   {"Encoding", name("Identity-H")},
                                   {"DescendantFonts", arr({descendant})}});
  auto f = load_font("F1", font, &doc);
  ASSERT_TRUE(f);
  EXPECT_EQ(doc.decodes, 1);
  EXPECT_EQ(f->to_unichr(68), "a");
  // The program's text map is read once for every font naming it.
  const auto again = load_font("F2", font, &doc);
  EXPECT_EQ(doc.decodes, 1);
  EXPECT_EQ(again->to_unichr(68), "a");
  // A program whose decoding fails: no text map, still a font.
  doc.objects[17] = stream_obj({{"Broken", PDFObject::make_bool(true)}}, "");
  const PDFObject broken = dict_obj(
      {{"CIDSystemInfo", dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("Identity")}})},
       {"FontDescriptor", dict_obj({{"FontFile2", ref(17)}})}});
  f = load_font("F1",
                dict_obj({{"Subtype", name("Type0")},
                          {"Encoding", name("Identity-H")},
                          {"DescendantFonts", arr({broken})}}),
                &doc);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->unicode_map());
}

TEST(FontLoaderTest, CidSystemInfoByReference) {
  // Ghostscript writes the collection as an indirect object; it still chooses the text map.
  FakeDocument doc;
  doc.objects[16] = dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("Japan1")}});
  const PDFObject descendant = dict_obj({{"CIDSystemInfo", ref(16)}});
  const PDFObject font = dict_obj({{"Subtype", name("Type0")},
                                   {"Encoding", name("Identity-H")},
                                   {"DescendantFonts", arr({descendant})}});
  const auto f = load_font("F1", font, &doc);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->unicode_map());  // the built-in Japanese map
  EXPECT_EQ(f->to_unichr(0x2422), "\u3042");  // JIS 0x2422 is HIRAGANA LETTER A
  // An unresolvable reference counts as absent.
  doc.objects.erase(16);
  const auto g = load_font("F1", font, &doc);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->unicode_map());
}

TEST(FontLoaderTest, SimpleFontEncodingThroughTheDocumentCache) {
  FakeDocument doc;
  doc.objects[20] = dict_obj(
      {{"BaseEncoding", name("WinAnsiEncoding")}, {"Differences", arr({num(65), name("Euro")})}});
  doc.objects[21] = arr({num(500), num(600)});
  const PDFObject font = dict_obj({{"Subtype", name("TrueType")},
                                   {"Encoding", ref(20)},
                                   {"FirstChar", num(65)},
                                   {"Widths", ref(21)}});
  const auto f1 = load_font("F2", font, &doc);
  const auto f2 = load_font("F2", font, &doc);
  ASSERT_TRUE(f1 && f2);
  EXPECT_EQ(f1->to_unichr(65), "\u20AC");
  EXPECT_EQ(f1->to_unichr(128), "\u20AC");
  EXPECT_EQ(f1->cid2unicode(), f2->cid2unicode());  // one shared table
  EXPECT_EQ(doc.cache.size(), 1u);
  EXPECT_DOUBLE_EQ(f1->char_width(66), 0.6);
  EXPECT_EQ(f1->fontname(), "F2");
}

TEST(FontLoaderTest, Type3FontMatrixByReference) {
  FakeDocument doc;
  doc.objects[30] = arr({real(0.011), num(0), num(0), real(0.011), num(0), num(0)});
  const PDFObject font = dict_obj({{"Subtype", name("Type3")},
                                   {"FontMatrix", ref(30)},
                                   {"FirstChar", num(65)},
                                   {"Widths", arr({real(45.2)})}});
  const auto f = load_font("T3", font, &doc);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->char_width(65), 45.2 * 0.011, 1e-12);
  EXPECT_NEAR(f->char_width(66), 11.0, 1e-12);  // default width 1000 glyph units
}

TEST(FontLoaderTest, WithoutDocumentOrDictionary) {
  // A reference without a document, or a value of another type: no font.
  EXPECT_EQ(load_font("F1", ref(3), nullptr), nullptr);
  EXPECT_EQ(load_font("F1", num(3), nullptr), nullptr);
  FakeDocument doc;
  EXPECT_EQ(load_font("F1", ref(99), &doc), nullptr);
  // Without a document the entries stay references and count as absent; stream data is read
  // as it stands.
  const PDFObject font =
      dict_obj({{"Subtype", name("Type1")},
                {"Widths", ref(4)},
                {"Encoding", ref(5)},
                {"ToUnicode", stream_obj({}, "beginbfchar\n<41> <0078>\nendbfchar")}});
  const auto f = load_font("F7", font, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->to_unichr(0x41), "x");
  EXPECT_FALSE(f->cid2unicode());  // Encoding of an unexpected type
  EXPECT_TRUE(f->widths().empty());
  // Type0 with an empty descendant list: built from its own dictionary, still Type0.
  const auto t0 = load_font("F8",
                            dict_obj({{"Subtype", name("Type0")},
                                      {"DescendantFonts", arr({})},
                                      {"Encoding", name("Identity-H")}}),
                            nullptr);
  ASSERT_TRUE(t0);
  EXPECT_FALSE(t0->cid2unicode());
  EXPECT_EQ(t0->decode(bytes_of(std::string("\x00\x41", 2))), std::vector<std::uint32_t>{0x41});
  // A Subtype given as a reference: a simple font.
  const auto s = load_font("F9", dict_obj({{"Subtype", ref(1)}}), &doc);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->cid2unicode());
}


// Fonts built from one width object share one table, built once: a "W" given by reference, a
// descendant shared by reference, one font under two names, a simple font's "Widths" by
// reference for the same codes. Arrays that distinct fonts' "W" entries name by reference are
// read once, into a run every table reads.
TEST(FontLoaderTest, FontsBuiltFromOneWidthObjectShareOneTable) {
  FakeDocument doc;
  const auto w = [] { return arr({num(1), arr({num(111), num(222)})}); };
  const auto cid = [](PDFObject widths) {
    return dict_obj({{"Subtype", name("CIDFontType2")}, {"W", std::move(widths)}});
  };
  const auto type0 = [](PDFObject descendant) {
    return dict_obj({{"Subtype", name("Type0")},
                     {"Encoding", name("Identity-H")},
                     {"DescendantFonts", arr({std::move(descendant)})}});
  };
  const auto simple = [](std::int64_t first, std::int64_t last) {
    return dict_obj({{"Subtype", name("TrueType")},
                     {"FirstChar", num(first)},
                     {"LastChar", num(last)},
                     {"Widths", ref(60)}});
  };
  doc.objects[40] = w();
  doc.objects[41] = cid(ref(40));
  doc.objects[42] = cid(ref(40));
  doc.objects[43] = cid(w());
  doc.objects[50] = type0(ref(41));
  doc.objects[51] = type0(ref(42));
  doc.objects[52] = type0(ref(43));
  doc.objects[53] = type0(ref(43));
  doc.objects[54] = type0(cid(w()));
  doc.objects[60] = arr({num(500), num(600), num(700)});
  doc.objects[61] = simple(65, 66);
  doc.objects[62] = simple(65, 66);
  doc.objects[63] = simple(65, 60);
  doc.objects[64] = simple(64, 66);
  PDFArray many;
  for (std::int64_t i = 0; i < 1000; ++i) many.push_back(num(i));
  doc.objects[70] = arr(std::move(many));
  doc.objects[71] = type0(cid(arr({num(0), ref(70)})));
  doc.objects[72] = type0(cid(arr({num(0), ref(70)})));

  struct Case {
    const char* what;
    PDFObject first, second;
    bool shared;
    std::size_t cached;  // tables and runs in the cache once both are built
    std::uint32_t cid;
    double width;  // of `cid` in both
  };
  const Case cases[] = {
      {"W by reference", ref(50), ref(51), true, 1, 2, 0.222},
      {"descendant by reference", ref(52), ref(53), true, 2, 1, 0.111},
      {"one font, two names", ref(54), ref(54), true, 3, 2, 0.222},
      {"Widths by reference", ref(61), ref(62), true, 4, 66, 0.6},
      {"Widths whatever LastChar says", ref(61), ref(63), true, 4, 66, 0.6},
      {"Widths for other codes", ref(61), ref(64), false, 5, 68, 1.0},
      {"one array named by two fonts' W", ref(71), ref(72), false, 8, 999, 0.999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = load_font("F1", c.first, &doc);
    const auto b = load_font("F2", c.second, &doc);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(&a->widths() == &b->widths(), c.shared);
    EXPECT_EQ(doc.parts.size(), c.cached);
    EXPECT_DOUBLE_EQ(a->char_width(c.cid), c.width);
    EXPECT_DOUBLE_EQ(b->char_width(c.cid), c.width);
  }
  // Every item from FirstChar is read, past LastChar too.
  EXPECT_DOUBLE_EQ(load_font("F1", ref(61), &doc)->char_width(67), 0.7);
  EXPECT_DOUBLE_EQ(load_font("F1", ref(63), &doc)->char_width(65), 0.5);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// A simple font's Widths gives every item from FirstChar on, as far as code 255, whatever
// LastChar says; a negative FirstChar reaches code 0 further into the array (codes wrap at 32
// bits). At 20 points, A, B and C are 2, 4 and 6 points wide.
TEST(FontLoaderTest, SimpleWidthsFromFirstCharToTheLastCode) {
  // Points at 20 pt; 0 where the array gives the code no width (the base font's is taken).
  struct Case {
    const char* what;
    std::int64_t first;
    std::optional<std::int64_t> last;
    std::vector<std::pair<std::uint32_t, double>> widths;
  };
  const Case cases[] = {
      {"LastChar inside", 65, 66, {{65, 2}, {66, 4}, {67, 6}, {68, 0}}},
      {"LastChar below FirstChar", 65, 60, {{65, 2}, {66, 4}, {67, 6}, {68, 0}}},
      {"no LastChar", 65, std::nullopt, {{65, 2}, {66, 4}, {67, 6}, {64, 0}}},
      {"negative FirstChar", -1, 0, {{0, 4}, {1, 6}, {2, 0}, {255, 0}}},
      {"FirstChar 254", 254, 254, {{254, 2}, {255, 4}, {0, 0}}},
      {"FirstChar past the codes", 300, 400, {{44, 0}, {45, 0}, {0, 0}}},
  };
  FakeDocument doc;
  const auto plain = load_font(
      "F0", dict_obj({{"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}), &doc);
  ASSERT_TRUE(plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PDFDict::Entry> entries = {{"Subtype", name("Type1")},
                                           {"BaseFont", name("Helvetica")},
                                           {"FirstChar", num(c.first)},
                                           {"Widths", arr({num(100), num(200), num(300)})}};
    if (c.last) entries.emplace_back("LastChar", num(*c.last));
    const PDFObject font = PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
    const auto f = load_font("F1", font, &doc);
    ASSERT_TRUE(f);
    for (const auto& [code, points] : c.widths) {
      const double expected = points != 0 ? points : plain->char_width(code) * 20;
      EXPECT_NEAR(f->char_width(code) * 20, expected, 1e-9) << code;
    }
  }
  // The base font's C, where the array gave none, is not the array's: the cases tell apart.
  EXPECT_GT(plain->char_width(67) * 20, 14);
}

}  // namespace
}  // namespace quarnel
