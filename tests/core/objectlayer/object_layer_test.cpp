// What the object layer does per use: objects read out of many large object streams, reference
// chains followed by many readers, and one value too large for the object cache's recent set
// read by readers taking turns. Work is counted (objects parsed, large buffers allocated), never
// timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "document/doc_test_util.hpp"
#include "utils/made_counts.hpp"

// Allocations of a decoded object stream's size, counted for the whole program (this folder's
// test program is its own): every decode of a stream allocates at least one such buffer.
namespace {
constexpr std::size_t kLarge = std::size_t{128} << 10;
std::atomic<std::uint64_t> large_allocations{0};
// Out of line, so that the compiler does not pair an inlined new with this free.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (n >= kLarge) large_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// The forms that return null are replaced too (std::stable_sort's buffer takes one): the plain
// delete below frees what they allocate, which a sanitizer's own would not have come from.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (n >= kLarge) large_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace quarnel::test {
namespace {

// Object streams named `first_stream`, ... each holding the objects k with k % streams == i,
// decoded to about `padding` bytes: spaces after each object, or one long string object.
std::string objects_over_streams(std::uint32_t objects, std::uint32_t streams, std::size_t padding,
                                 bool pad_object) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::uint32_t first_object = 10, first_stream = first_object + objects + 10;
  for (std::uint32_t s = 0; s < streams; ++s) {
    std::vector<std::pair<std::uint32_t, std::string>> objs;
    for (std::uint32_t k = s; k < objects; k += streams)
      objs.emplace_back(first_object + k, "<< /Value " + std::to_string(k) + " >>");
    if (pad_object) {
      objs.emplace_back(first_stream + streams + s, "<" + std::string(padding, '0') + ">");
    } else {
      for (auto& [id, text] : objs) text += std::string(padding / objs.size(), ' ');
    }
    std::string header, body;
    for (const auto& [id, text] : objs) {
      header += std::to_string(id) + " " + std::to_string(body.size()) + " ";
      body += text + "\n";
    }
    w.stream(first_stream + s,
             "/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                 std::to_string(header.size()),
             header + body);
  }
  return w.finish("/Root 1 0 R");
}

struct StreamCase {
  const char* what;
  std::uint32_t objects, streams;
  std::size_t padding;
  bool pad_object;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.what; }

class ObjectsOverStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ObjectsOverStreams, EachStreamIsDecodedOnceWhenItsObjectsFitTheCaches) {
  const StreamCase& c = GetParam();
  auto doc = open_bytes(objects_over_streams(c.objects, c.streams, c.padding, c.pad_object));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  const std::uint64_t before = large_allocations.load();
  // Asked in turn, stream after stream, twice: more streams than any count of decoded streams
  // a document might keep.
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t k = 0; k < c.objects; ++k) {
      auto obj = d.getobj_shared(10 + k);
      ASSERT_TRUE(obj) << k;
      ASSERT_TRUE((*obj)->if_dict()) << k;
      EXPECT_EQ(*(*obj)->if_dict()->get("Value")->if_int(), k);
    }
  }
  // Each stream's decoded buffer (grown a few times), once more for the index of every stream,
  // which objects the table does not list are found through, and a padding object's value.
  EXPECT_LE(large_allocations.load() - before, 8u * c.streams) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ObjectsOverStreams,
    ::testing::Values(
        // Padding after each object.
        StreamCase{"24 streams of 1 MiB", 600, 24, std::size_t{1} << 20, false},
        // A long string object in each stream, never asked for.
        StreamCase{"24 streams of 1 MiB, padding object", 600, 24, std::size_t{1} << 20, true},
        // Streams together past what the objects read out of them may cost, each kept for its
        // padding object: the objects read out are not pushed out by the bytes kept.
        StreamCase{"24 streams of 4 MiB, padding object", 600, 24, std::size_t{4} << 20, true},
        // More objects than the object cache keeps by count, over many streams.
        StreamCase{"400 streams of 160 KiB", 2000, 400, std::size_t{160} << 10, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Objects 10 .. 10 + links - 1, each a reference to the next, the last `end`.
std::string chain(std::uint32_t links, const std::string& end, std::uint32_t pages = 0) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  const std::uint32_t first_page = 10 + links + 10;
  for (std::uint32_t p = 0; p < pages; ++p) kids += std::to_string(first_page + p) + " 0 R ";
  w.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (std::uint32_t k = 0; k + 1 < links; ++k) w.obj(10 + k, std::to_string(11 + k) + " 0 R");
  w.obj(10 + links - 1, end);
  for (std::uint32_t p = 0; p < pages; ++p)
    w.obj(first_page + p, "<< /Type /Page /Parent 2 0 R /MediaBox 10 0 R >>");
  return w.finish("/Root 1 0 R");
}

PDFObject ref(std::uint32_t objid) { return PDFObject::make_ref(PDFObjRef{objid, 0}); }

TEST(ReferenceChains, FollowedOncePerDocumentWhoeverFollowsThem) {
  // 3,000 links, past the 1,024 objects the cache keeps by count.
  constexpr std::uint32_t kLinks = 3000, kUses = 300;
  struct Case {
    const char* what;
    std::string end;
    // What resolving from link i gives: the end's value, or the cycle error.
    std::string from_start, from_middle;
  };
  const std::vector<Case> cases = {
      {"ends in an array", "[0 0 300 400]", "[0 0 300 400 ]", "[0 0 300 400 ]"},
      // The last link names the middle one: from the start the middle is met twice, from inside
      // the cycle the link itself is.
      {"closes a cycle", std::to_string(10 + kLinks / 2) + " 0 R",
       "circular reference detected for obj " + std::to_string(10 + kLinks / 2),
       "circular reference detected for obj " + std::to_string(10 + kLinks * 3 / 4)},
  };
  for (const Case& c : cases) {
    auto doc = open_bytes(chain(kLinks, c.end));
    ASSERT_TRUE(doc) << c.what;
    const PDFDocument& d = **doc;
    auto text = [&](std::uint32_t from) {
      auto r = d.resolve(ref(from));
      return r ? describe(*r) : r.error().text();
    };
    const std::uint64_t before = made_count(MadeKind::Object);
    for (std::uint32_t i = 0; i < kUses; ++i) {
      EXPECT_EQ(text(10), c.from_start) << c.what;
      EXPECT_EQ(text(10 + kLinks * 3 / 4), c.from_middle) << c.what;
      // Any link leads where the chain leads (a link before the cycle to the cycle's entry).
      EXPECT_EQ(text(10 + kLinks / 4), c.from_start) << c.what;
    }
    EXPECT_LE(made_count(MadeKind::Object) - before, 2u * kLinks) << c.what;
  }
}

TEST(ReferenceChains, PageBoxesThroughOneChainCostTheChainOnce) {
  constexpr std::uint32_t kLinks = 3000, kPages = 300;
  auto doc = open_bytes(chain(kLinks, "[0 0 300 400]", kPages));
  ASSERT_TRUE(doc);
  const std::uint64_t before = made_count(MadeKind::Object);
  auto boxes = (*doc)->page_mediaboxes();
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), kPages);
  for (const auto& box : *boxes) EXPECT_EQ(box, (std::array<double, 4>{0, 0, 300, 400}));
  // The chain once, and each page's own objects a few times.
  EXPECT_LE(made_count(MadeKind::Object) - before, kLinks + 10u * kPages);
}

TEST(LargeValues, OneTooLargeForTheRecentSetIsReadOnceByReadersTakingTurns) {
  // 1,800,000 numbers: more than the object cache's recent set holds in bytes, alone.
  std::string numbers = "[";
  for (int i = 0; i < 1800000; ++i) numbers += "1 ";
  numbers += "]";
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.obj(5, numbers);
  for (std::uint32_t i = 0; i < 50; ++i) w.obj(10 + i, "<< /Small " + std::to_string(i) + " >>");
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  const std::uint64_t before = made_count(MadeKind::Object);
  // Readers take turns: each lets the large value go before the next one asks, and small
  // objects are read between them.
  for (int reader = 0; reader < 5; ++reader) {
    EXPECT_EQ(d.getobj_shared(5).value()->if_array()->size(), 1800000u);
    for (std::uint32_t i = 0; i < 50; ++i) EXPECT_TRUE(d.getobj_shared(10 + i));
  }
  // The large value once and the small ones once: it neither was read again nor pushed them out.
  EXPECT_EQ(made_count(MadeKind::Object) - before, 51u);
}

// Width runs beside the fonts naming them, as a writer packing objects in order leaves them:
// object streams each holding `per_stream` large arrays (text past what a sibling read along is
// parsed for) and as many small dictionaries, and streams of small dictionaries only.
std::string runs_beside_fonts(std::uint32_t run_streams, std::uint32_t per_stream,
                              std::uint32_t small_streams) {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string numbers = "[";
  for (int i = 0; i < 40000; ++i) numbers += std::to_string(250 + i % 500) + " ";
  numbers += "]";
  using Objects = std::vector<std::pair<std::uint32_t, std::string>>;
  auto stream = [&](std::uint32_t id, const Objects& objs) {
    std::string header, body;
    for (const auto& [objid, text] : objs) {
      header += std::to_string(objid) + " " + std::to_string(body.size()) + " ";
      body += text + "\n";
    }
    w.stream(id, "/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                     std::to_string(header.size()),
             header + body);
  };
  // Run k is object 1000 + k, its font 2000 + k; small object j of the other streams 3000 + j.
  for (std::uint32_t s = 0; s < run_streams; ++s) {
    Objects objs;
    const std::uint32_t run = s * per_stream;
    for (std::uint32_t i = 0; i < per_stream; ++i) objs.emplace_back(1000 + run + i, numbers);
    for (std::uint32_t i = 0; i < per_stream; ++i)
      objs.emplace_back(2000 + run + i, "<< /Run " + std::to_string(run + i) + " >>");
    stream(100 + s, objs);
  }
  for (std::uint32_t s = 0; s < small_streams; ++s) {
    Objects objs;
    for (std::uint32_t i = 0; i < 50; ++i)
      objs.emplace_back(3000 + s * 50 + i, "<< /Small " + std::to_string(s * 50 + i) + " >>");
    stream(200 + s, objs);
  }
  return w.finish("/Root 1 0 R");
}

TEST(LargeValues, RunsBesideSmallObjectsInflateTheirStreamOnce) {
  // 24 fonts read 120 small objects: three streams of them.
  constexpr std::uint32_t kRunStreams = 2, kPerStream = 12, kSmallStreams = 3;
  auto doc = open_bytes(runs_beside_fonts(kRunStreams, kPerStream, kSmallStreams));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  const std::uint64_t decoded = made_count(MadeKind::ObjectStream);
  const std::uint64_t parsed = made_count(MadeKind::StreamObject);
  // As fonts are built one after another: each its own dictionary, a few small objects of other
  // streams, then its run, which is let go once its numbers are taken.
  for (std::uint32_t k = 0; k < kRunStreams * kPerStream; ++k) {
    EXPECT_EQ(*d.getobj_shared(2000 + k).value()->if_dict()->get("Run")->if_int(), k);
    for (std::uint32_t j = 0; j < 5; ++j) EXPECT_TRUE(d.getobj_shared(3000 + k * 5 + j)) << k;
    EXPECT_EQ(d.getobj_shared(1000 + k).value()->if_array()->size(), 40000u) << k;
  }
  // Each stream decoded once, though its runs are read one by one after it, and of every
  // stream only the objects asked for are parsed, each once.
  EXPECT_EQ(made_count(MadeKind::ObjectStream) - decoded, kRunStreams + kSmallStreams);
  EXPECT_EQ(made_count(MadeKind::StreamObject) - parsed,
            kRunStreams * kPerStream * 2 + kRunStreams * kPerStream * 5);
}

TEST(LargeValues, SmallStreamsPastWhatIsKeptDecodedAreInflatedOnceInAnyOrder) {
  // 200 streams of 200 KB decoded, 40 MB in all: past what a document keeps decoded, so the
  // later ones are read out whole. Each holds 20 small objects beside padding no one asks for.
  constexpr std::uint32_t kStreams = 200, kPerStream = 20;
  const std::string padding = "(" + std::string(200 << 10, 'x') + ")";
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (std::uint32_t s = 0; s < kStreams; ++s) {
    std::string header, body;
    auto add = [&](std::uint32_t objid, const std::string& text) {
      header += std::to_string(objid) + " " + std::to_string(body.size()) + " ";
      body += text + "\n";
    };
    for (std::uint32_t i = 0; i < kPerStream; ++i)
      add(10000 + s * kPerStream + i, "<< /At " + std::to_string(s * kPerStream + i) + " >>");
    add(50000 + s, padding);
    w.stream(100 + s, "/Type /ObjStm /N " + std::to_string(kPerStream + 1) + " /First " +
                          std::to_string(header.size()),
             header + body);
  }
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  ASSERT_TRUE(doc);
  const PDFDocument& d = **doc;
  const std::uint64_t decoded = made_count(MadeKind::ObjectStream);
  // Round the streams, one object of each in turn, twice.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < kPerStream; ++i) {
      for (std::uint32_t s = 0; s < kStreams; ++s) {
        const std::uint32_t at = s * kPerStream + i;
        auto obj = d.getobj_shared(10000 + at);
        ASSERT_TRUE(obj);
        EXPECT_EQ(*(*obj)->if_dict()->get("At")->if_int(), at);
      }
    }
  }
  EXPECT_EQ(made_count(MadeKind::ObjectStream) - decoded, kStreams);
}

// A file whose object 3 is `text`, read out of object stream 4 through a cross-reference stream
// (object 5), or written at its own offset beside that stream.
std::string one_object(const std::string& text, bool in_stream) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets(6, 0);
  auto obj = [&](int n, const std::string& body) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto stream = [](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  if (!in_stream) obj(3, text);
  obj(4, stream("/Type /ObjStm /N 1 /First 4", "3 0 " + text));
  std::string rows;
  for (int n = 0; n < 6; ++n) {
    const bool packed = in_stream && n == 3;
    const std::size_t field = packed ? 4 : n == 5 ? out.size() : offsets[n];
    rows += static_cast<char>(n == 0 ? 0 : packed ? 2 : 1);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 0xFF);
    rows += std::string(2, '\0');
  }
  const std::size_t xref = out.size();
  obj(5, stream("/Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R", rows));
  return out + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST(LargeValues, AnObjectCostsTheSameReadOutOfAStreamOrAtItsOffset) {
  // Scalars, strings, names and values nested in arrays and dictionaries.
  const std::string text = "[1 2 3.5 /Name (text) 4 0 R [5 6] << /A 1 /B [7 /C] >> true null]";
  std::uint64_t cost[2] = {0, 0};
  for (bool in_stream : {false, true}) {
    auto doc = open_bytes(one_object(text, in_stream));
    ASSERT_TRUE(doc);
    const PDFDocument& d = **doc;
    ASSERT_TRUE(d.getobj_shared(4));  // the object stream itself, read in both
    // Kept by the object cache, or by that of objects read out of streams.
    auto held = [&] { return d.object_cache_bytes() + d.stream_object_cache_bytes(); };
    const std::uint64_t before = held();
    auto obj = d.getobj_shared(3);
    ASSERT_TRUE(obj) << in_stream;
    ASSERT_EQ((*obj)->if_array()->size(), 10u) << in_stream;
    cost[in_stream] = held() - before;
  }
  EXPECT_GT(cost[0], 10 * sizeof(PDFObject));
  EXPECT_EQ(cost[1], cost[0]);
}

}  // namespace
}  // namespace quarnel::test
