// Object resolution: the object cache, both cycle guards, the nesting bound, objects at offsets
// and objects inside object streams.
#include <gtest/gtest.h>

#include "doc_test_util.hpp"
#include "limits.hpp"
#include "utils/made_counts.hpp"

namespace quarnel::test {
namespace {

// An object stream body: the header pairs, then the objects, with /N and /First filled in.
std::string objstm_stream(const std::vector<std::pair<std::uint32_t, std::string>>& objs, std::size_t* first_out = nullptr) {
  std::string header, body;
  for (const auto& [id, text] : objs) {
    header += std::to_string(id) + " " + std::to_string(body.size()) + " ";
    body += text + " ";
  }
  if (first_out) *first_out = header.size();
  return "<< /Type /ObjStm /N " + std::to_string(objs.size()) + " /First " + std::to_string(header.size()) +
         " /Length " + std::to_string(header.size() + body.size()) + " >>\nstream\n" + header + body + "\nendstream";
}

TEST(LruCache, LeastRecentlyUsedOrder) {
  using Cache = LruCache<std::uint32_t, SharedObject>;
  Cache cache(2);
  auto obj = [](int v) { return std::make_shared<const PDFObject>(PDFObject::make_int(v)); };
  cache.insert(1, obj(1));
  cache.insert(2, obj(2));
  EXPECT_TRUE(cache.get(1));
  cache.insert(3, obj(3));  // evicts 2, the least recently used
  EXPECT_FALSE(cache.get(2));
  EXPECT_TRUE(cache.get(1));
  cache.insert(3, obj(30));  // replacing makes it the most recent
  cache.insert(4, obj(4));   // so 1 goes
  EXPECT_FALSE(cache.get(1));
  EXPECT_EQ(*(*cache.get(3))->if_int(), 30);
  Cache off(0);
  off.insert(1, obj(1));
  EXPECT_FALSE(off.get(1));
}

TEST(ObjectCache, BoundedInBytesAndFindsWhatIsInUse) {
  // 100 arrays of 65,536 numbers (a MiB or more each parsed): the cache keeps what fits its bytes,
  // not 1,024 of them, and an object a reader still holds is found again, never parsed anew.
  constexpr std::uint32_t kArrays = 100;
  std::string numbers = "[";
  for (int i = 0; i < 65536; ++i) numbers += "1 ";
  numbers += "]";
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (std::uint32_t i = 0; i < kArrays; ++i) w.obj(10 + i, numbers);
  auto doc = open_bytes(w.finish("/Root 1 0 R"), 1024);
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  SharedObject held = d.getobj_shared(10).value();
  const std::uint64_t before = made_count(MadeKind::Object);
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < kArrays; ++i) {
      EXPECT_EQ(d.getobj_shared(10 + i).value()->if_array()->size(), 65536u);
      EXPECT_LE(d.object_cache_bytes(), limits::kMaxRecentObjectBytes + (4u << 20));
    }
  }
  // Past the bytes the arrays leave one at a time and are parsed again on the next round;
  // the one held never is.
  const std::uint64_t parsed = made_count(MadeKind::Object) - before;
  EXPECT_GT(parsed, kArrays);
  EXPECT_LE(parsed, 2u * kArrays - 1);
  EXPECT_EQ(d.getobj_shared(10).value().get(), held.get());
  EXPECT_EQ(made_count(MadeKind::Object) - before, parsed);
}

TEST(Resolve, SharedInstancesFollowTheCacheSetting) {
  std::string pdf = simple_pdf();
  auto on = open_bytes(pdf, 1024);
  auto off = open_bytes(pdf, 0);
  ASSERT_TRUE(on && off);
  EXPECT_EQ(on.value()->getobj_shared(3).value(), on.value()->getobj_shared(3).value());
  auto a = off.value()->getobj_shared(3).value();
  auto b = off.value()->getobj_shared(3).value();
  EXPECT_NE(a, b);
  EXPECT_EQ(describe(*a), describe(*b));
  EXPECT_EQ(on.value()->getobj_shared(0).error().kind(), PdfError::Kind::ObjectNotFound);
  EXPECT_EQ(on.value()->getobj(77).error().to_string(), PdfError::object_not_found(77).to_string());
}

TEST(Resolve, ReferenceChainsAndCycles) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(2, "3 0 R").obj(3, "4 0 R").obj(4, "42");  // a chain of references to an integer
  w.obj(5, "5 0 R");                                 // a reference to itself
  w.obj(6, "7 0 R").obj(7, "6 0 R");                 // a two-object ring
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  EXPECT_EQ(*d.resolve(PDFObject::make_ref({2, 0})).value().if_int(), 42);
  EXPECT_EQ(*d.resolve(PDFObject::make_int(9)).value().if_int(), 9);
  EXPECT_EQ(d.resolve(PDFObject::make_ref({5, 0})).error().text(), "circular reference detected for obj 5");
  EXPECT_EQ(d.resolve(PDFObject::make_ref({6, 0})).error().text(), "circular reference detected for obj 6");
  EXPECT_EQ(d.resolve(PDFObject::make_ref({99, 0})).error().to_string(), PdfError::object_not_found(99).to_string());
}

TEST(Resolve, EveryLinkOfAChainKnowsItsEndAndOneRoot) {
  // 2 -> 3 -> 4 -> 7 (an integer, named with generation 5); 8 -> 3, a second way into it;
  // 9 -> 10 -> 11 -> 10, a cycle entered at 10, and 12 -> 11, entering it at 11.
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(2, "3 0 R");
  w.obj(3, "4 0 R");
  w.obj(4, "7 5 R");
  w.obj(7, "42");
  w.obj(8, "3 0 R");
  w.obj(9, "10 0 R");
  w.obj(10, "11 0 R");
  w.obj(11, "10 0 R");
  w.obj(12, "11 0 R");
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  // Followed once, from the head: every later link is known without a step.
  const std::uint64_t steps_before = made_count(MadeKind::ChainStep);
  for (std::uint32_t link : {2u, 3u, 4u, 8u}) {
    auto end = d.follow_chain(link);
    ASSERT_TRUE(end) << link;
    EXPECT_EQ(end->end, 7u);
    EXPECT_EQ(end->end_genno, 5u);
    EXPECT_EQ(end->root, 7u);
    EXPECT_FALSE(end->cycle);
  }
  EXPECT_EQ(made_count(MadeKind::ChainStep) - steps_before, 3u + 1u);
  // The object met twice differs with the way in; the root is one for the whole cycle.
  for (auto [link, met_twice] : {std::pair{9u, 10u}, {10u, 10u}, {11u, 11u}, {12u, 11u}}) {
    auto end = d.follow_chain(link);
    ASSERT_TRUE(end) << link;
    EXPECT_TRUE(end->cycle);
    EXPECT_EQ(end->end, met_twice) << link;
    EXPECT_EQ(end->root, 10u) << link;
  }
  // An object that is no link has no chain.
  EXPECT_FALSE(d.follow_chain(7));
  EXPECT_FALSE(d.follow_chain(99));
}

TEST(Resolve, HundredThousandDeepChainsAreBounded) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer makes these 100,000 nested loads take minutes";
#endif
  constexpr std::uint32_t kDepth = 100000;
  // A chain of references, and a chain of streams whose "Length" names the next stream (each
  // length resolution loads the next object while the previous one is still being loaded).
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  for (std::uint32_t i = 2; i < kDepth; ++i) w.obj(i, std::to_string(i + 1) + " 0 R");
  w.obj(kDepth, "7");
  std::uint32_t base = kDepth + 1;
  for (std::uint32_t i = 0; i < kDepth; ++i)
    w.obj(base + i, "<< /Length " + std::to_string(base + i + 1) + " 0 R >>\nstream\nxyz\nendstream");
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  // Work is counted rather than timed, so that a slow machine (or a sanitizer) cannot fail it:
  // each link of the chain is parsed and stepped over once.
  const std::uint64_t parsed_before = made_count(MadeKind::Object);
  const std::uint64_t steps_before = made_count(MadeKind::ChainStep);
  EXPECT_EQ(*(*doc)->resolve(PDFObject::make_ref({2, 0})).value().if_int(), 7);
  EXPECT_EQ(made_count(MadeKind::Object) - parsed_before, kDepth - 1);
  EXPECT_EQ(made_count(MadeKind::ChainStep) - steps_before, kDepth - 2);
  const std::uint64_t streams_before = made_count(MadeKind::Object);
  auto stream = (*doc)->getobj(base);
  ASSERT_TRUE(stream) << stream.error().to_string();
  // The length could not be resolved that deep: the "endstream" search gave the extent.
  EXPECT_EQ(stream->if_stream()->rawdata.view(), "xyz");
  // The nested loads stopped at the bound instead of walking the 100,000 streams.
  EXPECT_LE(made_count(MadeKind::Object) - streams_before, limits::kMaxResolveDepth);
}

TEST(ObjectsAtOffsets, StreamExtents) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(2, "<< /Length 4 >>\nstream\nabcdefgh\nendstream");                 // Length wins
  w.obj(3, "<< /Length 0 >>\nstream\r\nabcdefgh\r\nendstream");             // no usable length
  w.obj(4, "<< /Length 4 0 R >>\nstream\nself\nendstream");                 // Length names itself
  w.obj(5, "<< /Type /ObjStm /Length 2 >>\nstream\nall of it\nendstream");  // ObjStm ignores Length
  w.obj(6, "<< /Length 99999 >>\nstream\nshort\nendstream");               // past the end: searched
  w.obj(7, "[1 2 (three)]");
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  auto data = [&](std::uint32_t id) { return std::string((*doc)->getobj(id).value().if_stream()->rawdata.view()); };
  EXPECT_EQ(data(2), "abcd");
  EXPECT_EQ(data(3), "abcdefgh");
  EXPECT_EQ(data(4), "self");
  EXPECT_EQ(data(5), "all of it");
  EXPECT_EQ(data(6), "short");
  EXPECT_EQ(describe((*doc)->getobj(7).value()), "[1 2 (three) ]");
  // Stream data is a slice of the document buffer, not a copy.
  EXPECT_TRUE((*doc)->getobj(2).value().if_stream()->rawdata.shares_storage_with((*doc)->data()));

  std::size_t len = (*doc)->len();
  EXPECT_EQ((*doc)->parse_object_at(len, false).error().text(),
            "object offset " + std::to_string(len) + " exceeds file size " + std::to_string(len));
  std::size_t inside = w.offset_of(7) + 9;  // "1 2 (three)]": two numbers, then no keyword
  EXPECT_EQ((*doc)->parse_object_at(inside, false).error().text(),
            "expected 'obj' at offset " + std::to_string(inside) + ", got \"(three)]\\ne\"");
}

TEST(ObjectsAtOffsets, BadOffsetInNewestSectionFallsBackToOlder) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(4, "(older)");
  std::string s = w.finish("/Root 1 0 R");
  std::size_t prev = std::stoul(s.substr(s.rfind("startxref\n") + 10));
  std::size_t xref = s.size();
  s += "xref\n4 1\n0000000003 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R /Prev " + std::to_string(prev) +
       " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  ASSERT_EQ((*doc)->xrefs().size(), 2u);
  EXPECT_EQ(*(*doc)->getobj(4).value().if_string(), "older");
}

TEST(ObjectStreams, IndexAndHeaderChecks) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(2, objstm_stream({{10, "(ten)"}, {11, "<< /A 1 >>"}, {12, "[12]"}}));
  // N says 3 but the header holds two pairs.
  w.obj(3, "<< /Type /ObjStm /N 3 /First 8 >>\nstream\n20 0 21 2 1 2\nendstream");
  // A later object stream listing object 10 again: the first one in the file wins.
  w.obj(4, objstm_stream({{10, "(ten again)"}, {13, "13"}}));
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  EXPECT_EQ(describe(d.parse_object_from_stream(2, 2).value()), "[12 ]");
  EXPECT_EQ(d.parse_object_from_stream(2, 3).error().text(), "index 3 >= N 3");
  EXPECT_EQ(d.parse_object_from_stream(3, 0).error().kind(), PdfError::Kind::UnexpectedEof);
  EXPECT_EQ(d.parse_object_from_stream(1, 0).error().kind(), PdfError::Kind::TypeError);
  // Objects the table does not list are found through the object-stream index.
  EXPECT_EQ(*d.getobj(10).value().if_string(), "ten");
  EXPECT_EQ(*d.getobj(13).value().if_int(), 13);
  EXPECT_EQ(d.getobj(14).error().kind(), PdfError::Kind::ObjectNotFound);
}

TEST(ObjectStreams, FoundInFullyRebuiltDocuments) {
  PdfWriter w;
  w.obj(2, objstm_stream({{1, "<< /Type /Catalog /Pages 3 0 R >>"}, {3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"}}));
  w.obj(4, "<< /Type /Page /MediaBox [0 0 50 50] >>");
  w.raw("trailer\n<< /Root 1 0 R >>\n");  // no table, no startxref
  auto doc = open_bytes(w.bytes());
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)->all_xrefs_are_fallback());
  EXPECT_TRUE((*doc)->catalog().contains("Pages"));
  EXPECT_EQ((*doc)->page_count(), 1u);
}

TEST(ObjectStreams, DecodedStreamsAreReusedWithoutChangingResults) {
  std::vector<std::pair<std::uint32_t, std::string>> objs;
  for (std::uint32_t i = 10; i < 60; ++i) objs.emplace_back(i, "(obj " + std::to_string(i) + ")");
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(2, objstm_stream(objs));
  std::string pdf = w.finish("/Root 1 0 R");
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1024}}) {
    auto doc = open_bytes(pdf, capacity);
    ASSERT_TRUE(doc);
    for (int round = 0; round < 2; ++round)
      for (std::uint32_t i = 10; i < 60; ++i)
        EXPECT_EQ(*(*doc)->getobj(i).value().if_string(), "obj " + std::to_string(i));
  }
}

}  // namespace
}  // namespace quarnel::test
