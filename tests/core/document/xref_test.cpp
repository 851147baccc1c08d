// Cross-reference loading: classic tables, streams, the section chain and the rebuild scan.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "doc_test_util.hpp"
#include "document/byte_scan.hpp"
#include "document/page.hpp"
#include "document/page_index.hpp"

namespace quarnel::test {
namespace {

// compressBound gives the largest size the compressed data can take, so the buffer is big enough
// before the call. compress() then sets len to the bytes it really wrote, and the resize drops the
// unused tail, which would otherwise count in the stream's /Length.
std::string zlib_bytes(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(len);
  return out;
}

// Big-endian entries of a cross-reference stream with widths 1, w2, 1.
std::string xref_entry(int type, std::uint64_t f2, int f3, int w2 = 2) {
  std::string e(1, static_cast<char>(type));
  // The highest byte goes first, and bits of f2 that do not fit in w2 bytes are dropped. With the
  // default width, xref_entry(1, 300, 0) gives the bytes 01 01 2C 00.
  for (int i = w2 - 1; i >= 0; --i) e += static_cast<char>((f2 >> (8 * i)) & 0xFF);
  e += static_cast<char>(f3);
  return e;
}

// The baseline for the damage tests below: an intact file loads through its own table, so there is
// one section and it is not a fallback. Object 0 is not among the listed ids.
TEST(XRefTable, ClassicTableAndTrailer) {
  auto doc = open_bytes(simple_pdf());
  ASSERT_TRUE(doc);
  ASSERT_EQ((*doc)->xrefs().size(), 1u);
  EXPECT_FALSE((*doc)->xrefs()[0].is_fallback);
  EXPECT_EQ((*doc)->get_objids(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE((*doc)->catalog().contains("Pages"));
  EXPECT_EQ((*doc)->page_count(), 1u);
}

// The subsection header says numbering starts at 1, but its first entry is the free entry that
// belongs to object 0. Taken literally, object 1 would get the free entry and object 2 the offset
// of object 1. The loader has to renumber from 0 without resorting to the rebuild.
TEST(XRefTable, ShiftedFirstSubsectionIsNumberedFromZero) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.obj(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  std::string s = w.bytes();
  // Taken before the table is appended, so it is the offset of the "xref" keyword that startxref
  // must name.
  std::size_t xref = s.size();
  char buf[200];
  s += "xref\n1 4\n0000000000 65535 f \n";
  for (std::uint32_t i = 1; i <= 3; ++i) {
    // Ten digits, five digits, the letter and a two-byte line end make the fixed 20-byte entry of
    // a classic table.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", w.offset_of(i));
    s += buf;
  }
  s += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  EXPECT_FALSE((*doc)->xrefs()[0].is_fallback);
  EXPECT_EQ((*doc)->xrefs()[0].get_pos(1)->offset, w.offset_of(1));
  EXPECT_EQ((*doc)->page_index().len(), 1u);
}

// Each case spoils one thing the normal path depends on and leaves the objects themselves
// readable. The rebuild can then still find them, and the page count of 1 shows that it did.
TEST(XRefTable, DamagedStartsFallBackToTheRebuild) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"startxref value points at garbage",
       [](std::string s) {
         auto p = s.rfind("startxref\n");
         return s.substr(0, p) + "startxref\n17\n%%EOF\n";
       }},
      {"tab between offset and generation",
       [](std::string s) {
         // The search matches in-use entries only, so the first of those is hit. One byte replaces
         // another, so no offset in the file moves and the tab is the sole damage.
         auto p = s.find(" 00000 n");
         s[p] = '\t';
         return s;
       }},
      {"startxref more than 1024 bytes before the end",
       [](std::string s) { return s + std::string(1100, ' '); }},
      {"startxref offset past the end", [](std::string s) {
         auto p = s.rfind("startxref\n");
         return s.substr(0, p) + "startxref\n999999\n%%EOF\n";
       }},
      {"garbage before the header", [](std::string s) { return "garbage garbage\n" + s; }},
  };
  for (const Case& c : cases) {
    auto doc = open_bytes(c.damage(simple_pdf()));
    ASSERT_TRUE(doc) << c.what << ": " << doc.error().to_string();
    // The last section is checked, not the first, because a section that did load stays in front
    // of the rebuilt one.
    EXPECT_TRUE((*doc)->xrefs().back().is_fallback) << c.what;
    EXPECT_EQ((*doc)->page_index().len(), 1u) << c.what;
  }
}

TEST(XRefTable, PrevLoopStopsWithoutError) {
  std::string s = simple_pdf();
  // The trailer's /Prev names its own table.
  std::size_t xref = s.find("xref\n0 ");
  // The trailer comes after the table, so growing it leaves the table's offset valid. The 11 is
  // the length of "/Root 1 0 R".
  s.replace(s.find("/Root 1 0 R"), 11, "/Root 1 0 R /Prev " + std::to_string(xref));
  s.replace(s.rfind("startxref\n"), std::string::npos, "startxref\n" + std::to_string(xref) + "\n%%EOF\n");
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  // One section means the table was read once and the repeated offset ended the chain. It is not
  // treated as damage, so no rebuild follows.
  EXPECT_EQ((*doc)->xrefs().size(), 1u);
  EXPECT_FALSE((*doc)->xrefs()[0].is_fallback);
}

// The appended section lists objects 3 and 4 only. Objects 1 and 2 are reachable just through
// /Prev, so getting page 0 at all needs both sections, while its box of 200 by 200 needs the newer
// one to win.
TEST(XRefTable, IncrementalUpdateGivesNewestVersionAndKeepsOlderSections) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.obj(3, "<< /Type /Page /MediaBox [0 0 100 100] >>");
  w.obj(4, "(old)");
  std::string s = w.finish("/Root 1 0 R /Info 4 0 R");
  // Skips the 10 characters of "startxref\n"; stoul then stops at the line end after the number.
  std::size_t prev = std::stoul(s.substr(s.rfind("startxref\n") + 10));
  std::size_t off3 = s.size();
  s += "3 0 obj\n<< /Type /Page /MediaBox [0 0 200 200] >>\nendobj\n";
  std::size_t off4 = s.size();
  // Object 4 changes from a plain string to a dictionary, so finding a Title below proves that the
  // new version was read.
  s += "4 0 obj\n<< /Title (new) >>\nendobj\n";
  std::size_t xref = s.size();
  char buf[64];
  s += "xref\n3 2\n";
  std::snprintf(buf, sizeof buf, "%010zu 00000 n \n%010zu 00000 n \n", off3, off4);
  s += buf;
  s += "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page);
  EXPECT_EQ(*(*page)->mediabox, (PageBox{0, 0, 200, 200}));
  // Both trailers name object 4, which resolves to its newest version each time.
  ASSERT_EQ((*doc)->info().size(), 2u);
  EXPECT_EQ(*(*doc)->info()[0].get("Title")->if_string(), "new");
}

// None of the three inputs holds an object header, so the rebuild has nothing to list and opening
// fails with an error instead of giving an empty document.
TEST(XRefTable, NoObjectsAtAllIsNoValidXRef) {
  for (const std::string& input : {std::string(), std::string("%PDF-1.4\nnothing here\n"), std::string("x")}) {
    auto doc = open_bytes(input);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind(), PdfError::Kind::NoValidXRef);
  }
  // Shorter than 9 bytes but holding an object header: opens, without catalog or pages.
  auto tiny = open_bytes("1 0 obj");
  ASSERT_TRUE(tiny) << tiny.error().to_string();
  EXPECT_TRUE((*tiny)->catalog().empty());
  EXPECT_EQ((*tiny)->page_index().len(), 0u);
}

// A cross-reference stream whose entries and trailer are given.
std::string xref_stream_pdf(const std::string& xref_dict, const std::string& entries, bool with_objects = true) {
  PdfWriter w;
  // Without these objects the file holds the cross-reference stream alone, and the entries may
  // name offsets where nothing lies. With them, a refused section still leaves the rebuild
  // something to find.
  if (with_objects) {
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.obj(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  }
  // The stream is itself an object, so startxref must name the start of "9 0 obj".
  std::size_t at = w.size();
  std::string data = zlib_bytes(entries);
  w.raw("9 0 obj\n<< /Type /XRef " + xref_dict + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
        " >>\nstream\n" + data + "\nendstream\nendobj\n");
  w.raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  return w.bytes();
}

TEST(XRefStream, IndexPairsPlaceObjects) {
  // /Index [0 3 10 2] gives the first three entries to objects 0, 1 and 2 and the last two to 10
  // and 11. In a type 1 entry the fields are offset and generation. In a type 2 entry they are the
  // containing stream's object number and the index inside it, so object 10 is item 3 of stream 7,
  // and its generation is 0.
  std::string entries = xref_entry(0, 0, 0) + xref_entry(1, 9, 0) + xref_entry(1, 55, 0) +
                        xref_entry(2, 7, 3) + xref_entry(1, 80, 1);
  auto doc = open_bytes(xref_stream_pdf("/W [1 2 1] /Size 12 /Index [0 3 10 2]", entries, false));
  ASSERT_TRUE(doc);
  const XRef& x = (*doc)->xrefs()[0];
  EXPECT_FALSE(x.is_fallback);
  EXPECT_EQ(x.get_objids(), (std::vector<std::uint32_t>{1, 2, 10, 11}));  // 0 is free
  EXPECT_EQ(x.get_pos(2)->offset, 55u);
  auto in_stream = x.get_pos(10);
  ASSERT_TRUE(in_stream);
  EXPECT_TRUE(in_stream->in_stream);
  EXPECT_EQ(in_stream->stream_objid, 7u);
  EXPECT_EQ(in_stream->offset, 3u);
  EXPECT_EQ(in_stream->genno, 0u);
  EXPECT_EQ(x.get_pos(11)->genno, 1u);
  // The stream-format keys are gone from the trailer, the others stay.
  EXPECT_FALSE(x.trailer.contains("W"));
  EXPECT_FALSE(x.trailer.contains("Index"));
  EXPECT_TRUE(x.trailer.contains("Size"));
  EXPECT_TRUE(x.trailer.contains("Type"));
}

TEST(XRefStream, HostileWidthsAndSizesAreBounded) {
  struct Case {
    const char* what;
    std::string dict;
    std::string entries;
    bool loads;  // false: the section is refused and the rebuild runs
    std::size_t entries_stored;
  };
  // A width that is merely too large still loads: one entry would need 1000002 bytes and only 4
  // are there, so none is stored. A negative width or a /W of two elements leaves the layout
  // undefined, so the section is refused. In the case with "xy", 6 bytes at 4 per entry give one
  // entry.
  const Case cases[] = {
      // Zero-width entries would never run out of data: no entries at all.
      {"W [0 0 0] with a huge Size", "/W [0 0 0] /Size 9223372036854775807", "abc", true, 0},
      {"W [0 0 0] with a huge Index", "/W [0 0 0] /Size 1 /Index [0 4294967295 0 4294967295]", "", true, 0},
      // More entries asked for than the bytes hold: only the complete ones are read.
      {"Size beyond the data", "/W [1 2 1] /Size 1000000000", xref_entry(1, 9, 0) + "xy", true, 1},
      {"negative width", "/W [1 -2 1] /Size 3", xref_entry(1, 9, 0), false, 0},
      {"width wider than the data", "/W [1 1000000 1] /Size 3", xref_entry(1, 9, 0), true, 0},
      {"W with two elements", "/W [1 2] /Size 3", xref_entry(1, 9, 0), false, 0},
  };
  for (const Case& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto doc = open_bytes(xref_stream_pdf(c.dict, c.entries));
    ASSERT_TRUE(doc) << c.what << ": " << doc.error().to_string();
    // A loop that trusted the huge /Size or /Index counts would run far past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.what;
    const XRef& first = (*doc)->xrefs()[0];
    EXPECT_EQ(first.is_fallback, !c.loads) << c.what;
    // After a refusal the first section is the rebuilt one, whose entries come from the scan, so
    // the expected count does not apply.
    if (c.loads) {
      EXPECT_EQ(first.offsets.size(), c.entries_stored) << c.what;
    }
  }
}

// There is no startxref, so opening goes straight to the scan. The file also has no /Root, and it
// still opens.
TEST(XRefRebuild, LaterHeaderWinsAndPatternBoundaries) {
  std::string s =
      "%PDF-1.4\n"
      "5 0 obj (first) endobj\n"
      "5 0 obj (second) endobj\n"
      "6 0 objx (not a header) endobj\n"     // no word boundary after obj
      "7 0\r\nobj (crlf) endobj\n"            // \s covers CR and LF
      "8\t0 obj (tab) endobj\n"              // and tab, though the object reader does not
      "99999999999 0 obj (does not fit 32 bits) endobj\n"
      "trailer << /Size 8 >>\n";
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  const XRef& x = (*doc)->xrefs().back();
  EXPECT_TRUE(x.is_fallback);
  EXPECT_EQ(x.get_objids(), (std::vector<std::uint32_t>{5, 7, 8}));
  EXPECT_EQ(*(*doc)->getobj(5).value().if_string(), "second");
  EXPECT_EQ(*(*doc)->getobj(7).value().if_string(), "crlf");
  // The scan lists object 8, but reading it fails, so a listed id is no promise that the object
  // can be loaded.
  EXPECT_EQ((*doc)->getobj(8).error().kind(), PdfError::Kind::ObjectNotFound);
  EXPECT_TRUE(x.trailer.contains("Size"));
}

TEST(XRefRebuild, RootThatDoesNotResolveTriggersTheRebuild) {
  // The table loads, but every offset is shifted by junk inserted after it was written.
  std::string s = simple_pdf();
  const std::string junk = "% junk inserted by a broken tool\n";
  std::size_t xref = std::stoul(s.substr(s.rfind("startxref\n") + 10));
  s.insert(s.find("1 0 obj"), junk);
  // The table moved along with the objects, so its new offset is written here and it still loads.
  // Only the offsets inside it are now too small by the junk's length.
  s.replace(s.rfind("startxref\n"), std::string::npos,
            "startxref\n" + std::to_string(xref + junk.size()) + "\n%%EOF\n");
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  // The loaded table is kept and the rebuilt section is added behind it.
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  EXPECT_FALSE((*doc)->xrefs()[0].is_fallback);
  EXPECT_TRUE((*doc)->xrefs()[1].is_fallback);
  EXPECT_EQ((*doc)->page_index().len(), 1u);
}

// Opening stops, as "cancelled", once the calling thread's token is set: in the read of the
// cross-reference chain, and in the rebuild scan of a file without one. The same files open
// without the token.
TEST(XRefRebuild, OpeningStopsWhenCancelled) {
  std::string no_chain = simple_pdf();
  // With the startxref part gone there is no chain to follow, so this file reaches the rebuild
  // scan.
  no_chain.erase(no_chain.rfind("startxref"));
  const std::vector<std::pair<const char*, std::string>> cases = {{"chain", simple_pdf()},
                                                                  {"no chain", no_chain}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    auto opened = open_bytes(bytes);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ((*opened)->page_index().len(), 1u);
    CancelToken stop;
    stop.request();
    // The scope ends with each pass of the loop, so the next case's first open runs without a set
    // token.
    ScopedCancelToken scope(stop);
    auto cancelled = open_bytes(bytes);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is_cancelled());
  }
}

// The whole-file searches read a step at a time: a keyword across a step's end is found whole,
// once, wherever it straddles; a set token stops them.
TEST(ByteScan, SearchesAcrossScanSteps) {
  // The header is 8 bytes long: at 0 it starts exactly on the step's end, at 8 it finishes there,
  // and the values between split it at each possible place.
  for (std::size_t back = 0; back <= 8; ++back) {
    SCOPED_TRACE(back);
    std::string data(2 * kScanStep + 100, ' ');
    const std::size_t header = kScanStep - back;  // the first digit of "12 0 obj"
    data.replace(header, 8, "12 0 obj");
    data.replace(kScanStep + 50, 8, "13 0 obj");
    // The backward search's steps end kScanStep apart from the last place the word can start.
    const std::size_t trailer = data.size() - 7 + 1 - kScanStep - back;
    data.replace(trailer, 7, "trailer");
    const ByteSpan span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::vector<std::size_t> starts;
    EXPECT_TRUE(scan_object_headers(span, [&](const ObjHeaderMatch& m) { starts.push_back(m.start); }));
    EXPECT_EQ(starts, (std::vector<std::size_t>{header, kScanStep + 50}));
    EXPECT_EQ(rfind_bytes(span, "trailer"), trailer);
    // The third argument is the lowest start a match may have, and it is inclusive: the exact
    // position still matches, one more does not.
    EXPECT_EQ(rfind_bytes(span, "trailer", trailer), trailer);
    EXPECT_EQ(rfind_bytes(span, "trailer", trailer + 1), std::nullopt);
    // The last "obj" is in "13 0 obj", five bytes after its first digit.
    EXPECT_EQ(rfind_bytes(span, "obj"), kScanStep + 55);
    CancelToken stop;
    stop.request();
    starts.clear();
    EXPECT_FALSE(scan_object_headers(span, [&](const ObjHeaderMatch& m) { starts.push_back(m.start); }, &stop));
    EXPECT_TRUE(starts.empty());
    // A stopped search gives the same empty result as a word that is absent, so a caller that must
    // tell them apart has to check the token.
    EXPECT_EQ(rfind_bytes(span, "trailer", 0, &stop), std::nullopt);
  }
}

// read_number returns the value and the bytes used, so "-42 " gives 3 and leaves the space. It
// skips no leading space. The lowest 64-bit value is accepted although its digits alone exceed the
// positive maximum, which fails as "invalid number".
TEST(ByteScan, ReadNumberAndDebugQuoting) {
  auto span = [](std::string_view s) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(read_number(span("-42 ")).value(), (std::pair<std::int64_t, std::size_t>{-42, 3}));
  EXPECT_EQ(read_number(span("-9223372036854775808")).value().first, INT64_MIN);
  EXPECT_EQ(read_number(span("9223372036854775808")).error().text(), "invalid number");
  EXPECT_EQ(read_number(span(" 1")).error().text(), "expected number");
  EXPECT_EQ(debug_quoted(span("ab\n\"\\\x01\xff")), "\"ab\\n\\\"\\\\\\u{1}\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quarnel::test
