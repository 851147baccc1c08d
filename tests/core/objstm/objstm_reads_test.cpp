// What reading objects out of object streams costs, counted: bytes inflated, header entries read,
// streams decoded whole and objects parsed, for each object asked for. An object costs its own
// bytes plus at most a bounded stretch of its stream, whatever the stream's size, the number of
// streams, the order objects are asked in and how far the working set is past each cache bound.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "document/doc_test_util.hpp"
#include "document/flate.hpp"
#include "limits.hpp"
#include "utils/made_counts.hpp"

namespace quarnel::test {
namespace {

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6),
            Z_OK);
  out.resize(size);
  return out;
}

using Objects = std::vector<std::pair<std::uint32_t, std::string>>;

// A file whose catalog is object 1 (pages tree 2, empty), with `loose` objects at their own
// offsets and each group of `streams` packed into a deflated object stream, listed by a
// cross-reference stream; with `damaged`, no cross-reference data and no trailer at all, so that
// the document is rebuilt and its objects are found through the index of its object streams.
// `encodings` names how each stream is encoded (deflated by default): "parms", deflated with
// decode parameters; "twice", deflated twice.
std::string packed_pdf(const Objects& loose, const std::vector<Objects>& streams, bool damaged = false,
                       const std::vector<std::string>& encodings = {}) {
  std::string out = "%PDF-1.7\n";
  std::map<std::uint32_t, std::pair<int, std::uint64_t>> where;  // type, field 2 (and 3 below)
  std::map<std::uint32_t, std::uint32_t> index_in;
  auto obj = [&](std::uint32_t n, const std::string& body) {
    where[n] = {1, out.size()};
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  Objects all = loose;
  if (!damaged || std::none_of(loose.begin(), loose.end(), [](const auto& o) { return o.first == 1; })) {
  }
  for (const auto& [n, body] : loose) obj(n, body);
  std::uint32_t next = 1;
  for (const auto& [n, body] : loose) next = std::max(next, n + 1);
  for (const Objects& g : streams)
    for (const auto& [n, body] : g) next = std::max(next, n + 1);
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const Objects& g = streams[s];
    const std::string encoding = s < encodings.size() ? encodings[s] : "";
    std::string header, body;
    for (std::uint32_t i = 0; i < g.size(); ++i) {
      header += std::to_string(g[i].first) + " " + std::to_string(body.size()) + " ";
      body += g[i].second + "\n";
      where[g[i].first] = {2, next};
      index_in[g[i].first] = i;
    }
    const std::string raw = encoding == "twice" ? deflate(deflate(header + body)) : deflate(header + body);
    const std::string filter = encoding == "twice"   ? "[/FlateDecode /FlateDecode]"
                               : encoding == "parms" ? "/FlateDecode /DecodeParms << /Predictor 1 >>"
                                                     : "/FlateDecode";
    obj(next, "<< /Type /ObjStm /N " + std::to_string(g.size()) + " /First " +
                  std::to_string(header.size()) + " /Filter " + filter + " /Length " +
                  std::to_string(raw.size()) + " >>\nstream\n" + raw + "\nendstream");
    ++next;
  }
  if (damaged) return out;
  const std::uint32_t xref = next;
  const std::size_t xref_at = out.size();
  where[xref] = {1, xref_at};
  std::string rows;
  for (std::uint32_t n = 0; n <= xref; ++n) {
    auto it = where.find(n);
    const int type = it == where.end() ? 0 : it->second.first;
    const std::uint64_t f2 = it == where.end() ? 0 : it->second.second;
    const std::uint64_t f3 = type == 2 ? index_in[n] : 0;
    rows += static_cast<char>(type);
    for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f2 >> s) & 0xFF);
    for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f3 >> s) & 0xFF);
  }
  const std::string raw = deflate(rows);
  out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
         " /W [1 4 4] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(raw.size()) +
         " >>\nstream\n" + raw + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) +
         "\n%%EOF\n";
  return out;
}

const Objects kCatalog = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                          {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};

std::string numbers(std::size_t count, std::size_t seed) {
  std::string s = "[";
  for (std::size_t i = 0; i < count; ++i) s += std::to_string(100 + (i * 7 + seed) % 900) + " ";
  return s + "]";
}

struct Work {
  std::uint64_t inflated = 0, entries = 0, decoded = 0, parsed = 0;
};
Work work_now() {
  return {made_count(MadeKind::ObjectStreamInflatedByte), made_count(MadeKind::ObjectStreamHeaderEntry),
          made_count(MadeKind::ObjectStream), made_count(MadeKind::StreamObject)};
}
Work since(const Work& before) {
  const Work now = work_now();
  return {now.inflated - before.inflated, now.entries - before.entries, now.decoded - before.decoded,
          now.parsed - before.parsed};
}

// Reads each object of `order` and gives the most bytes one read inflated, past `first_read` (the
// first read of each stream, which inflates it whole once).
struct Reads {
  Work total;
  std::uint64_t most_inflated_again = 0;
};
Reads read_all(const PDFDocument& d, const std::vector<std::uint32_t>& order,
               const std::map<std::uint32_t, std::uint32_t>& stream_of) {
  Reads r;
  const Work start = work_now();
  std::map<std::uint32_t, bool> opened;
  for (std::uint32_t n : order) {
    const Work before = work_now();
    auto obj = d.getobj_shared(n);
    EXPECT_TRUE(obj) << n;
    const Work one = since(before);
    const std::uint32_t s = stream_of.at(n);
    if (opened[s]) r.most_inflated_again = std::max(r.most_inflated_again, one.inflated);
    opened[s] = true;
  }
  r.total = since(start);
  return r;
}

constexpr std::uint64_t kSpacing = limits::kObjectStreamAccessSpacing;
// What one read past the first may inflate beside its object: the stretch from the place before
// it, the rest of a code the place falls in, and the little read past the object's end.
constexpr std::uint64_t kStretch = kSpacing + 1024;

std::vector<std::uint32_t> in_order(std::string_view how, std::vector<std::uint32_t> objs) {
  if (how == "backward") std::reverse(objs.begin(), objs.end());
  if (how == "random") std::shuffle(objs.begin(), objs.end(), std::mt19937(75));
  return objs;
}

TEST(ObjectStreamReads, OneStreamInEveryOrderIsDecodedOnceAndItsHeaderReadOnce) {
  // 4,000 arrays of 1,000 numbers in one stream, 16 MB decoded: together they cost (parsed)
  // more than the objects read out of streams that are kept, so that a reader that reads the
  // other objects of the stream along with the one asked for runs out of room.
  constexpr std::uint32_t kObjects = 4000;
  Objects packed;
  std::vector<std::uint32_t> ids;
  std::map<std::uint32_t, std::uint32_t> stream_of;
  for (std::uint32_t i = 0; i < kObjects; ++i) {
    packed.emplace_back(10 + i, numbers(1000, i));
    ids.push_back(10 + i);
    stream_of[10 + i] = 0;
  }
  const std::string file = packed_pdf(kCatalog, {packed});
  for (const char* how : {"forward", "backward", "random"}) {
    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    const Reads r = read_all(**doc, in_order(how, ids), stream_of);
    EXPECT_EQ(r.total.entries, kObjects) << how;
    EXPECT_EQ(r.total.decoded, 1u) << how;
    // Only the objects asked for are parsed.
    EXPECT_EQ(r.total.parsed, kObjects) << how;
    auto stream = (*doc)->getobj_shared(10 + kObjects);
    ASSERT_TRUE(stream);
    const std::uint64_t decoded_size = (*doc)->decode_stream(*(*stream)->if_stream())->size();
    EXPECT_EQ(r.total.inflated, decoded_size) << how;
  }
}

// `streams` streams of `per_stream` objects each, object k of stream s being an array of
// `numbers_each` numbers followed by `padding` spaces.
struct Layout {
  std::uint32_t streams, per_stream;
  std::size_t numbers_each, padding;
  std::vector<std::string> encodings = {};  // as packed_pdf() takes them
};
struct Built {
  std::string file;
  std::vector<std::uint32_t> round_robin;  // one object of each stream in turn
  std::map<std::uint32_t, std::uint32_t> stream_of;
  std::uint64_t decoded = 0;               // every stream's decoded bytes
  std::uint64_t largest_object = 0;        // with its padding
};
Built build(const Layout& l) {
  Built b;
  std::vector<Objects> streams(l.streams);
  for (std::uint32_t k = 0; k < l.per_stream; ++k) {
    for (std::uint32_t s = 0; s < l.streams; ++s) {
      const std::uint32_t id = 10 + k * l.streams + s;
      std::string text = numbers(l.numbers_each, id) + std::string(l.padding, ' ');
      b.largest_object = std::max<std::uint64_t>(b.largest_object, text.size() + 1);
      streams[s].emplace_back(id, std::move(text));
      b.round_robin.push_back(id);
      b.stream_of[id] = s;
    }
  }
  for (const Objects& g : streams) {
    std::uint64_t header = 0, body = 0;
    for (std::uint32_t i = 0; i < g.size(); ++i) {
      header += std::to_string(g[i].first).size() + 1 + std::to_string(body).size() + 1;
      body += g[i].second.size() + 1;
    }
    b.decoded += header + body;
  }
  b.file = packed_pdf(kCatalog, streams, false, l.encodings);
  return b;
}

TEST(ObjectStreamReads, AStreamFourTimesTheDecodedBoundIsInflatedOnceThenFromPlaces) {
  // 128 MiB decoded in one stream: 2,048 objects of 64 KiB, each 2,000 numbers and padding.
  // Parsed, they pass what the objects read out of streams keep, so the second pass reads the
  // first ones again.
  const Layout l{1, 2048, 2000, (std::size_t{64} << 10) - 8000};
  const Built b = build(l);
  ASSERT_GE(b.decoded, 4 * limits::kMaxKeptObjectStreamBytes);
  auto doc = open_bytes(b.file);
  ASSERT_TRUE(doc);
  const Reads first = read_all(**doc, b.round_robin, b.stream_of);
  EXPECT_EQ(first.total.entries, l.per_stream);
  EXPECT_EQ(first.total.decoded, 1u);
  EXPECT_LE(first.most_inflated_again, kStretch + b.largest_object);
  const Reads again = read_all(**doc, b.round_robin, b.stream_of);
  EXPECT_EQ(again.total.entries, 0u);
  EXPECT_EQ(again.total.decoded, 0u);
  EXPECT_LE(again.total.inflated, l.per_stream * (kStretch + b.largest_object));
}

// The shapes of real producers that read a stream again for each object.
TEST(ObjectStreamReads, ShapesOfManyObjectsCostEachObjectOnce) {
  struct Case {
    const char* what;
    Layout layout;
    int passes;
  };
  const Case cases[] = {
      // 4,000 simple fonts' /Widths of 2,000 numbers round-robin over 24 streams (40 MB decoded,
      // 190 MB parsed).
      {"widths over 24 streams", {24, 167, 2000, 0}, 2},
      // One stream of 200 arrays of 65,536 numbers (26 MB decoded), each named by 10 fonts.
      {"200 arrays of 65,536 numbers in one stream", {1, 200, 65536, 0}, 2},
      // 24 streams padded to 8 MiB each, one small object of each in turn.
      {"24 streams of 8 MiB", {24, 128, 4, (std::size_t{64} << 10) - 40}, 1},
  };
  for (const Case& c : cases) {
    const Built b = build(c.layout);
    auto doc = open_bytes(b.file);
    ASSERT_TRUE(doc) << c.what;
    Work total{};
    std::uint64_t most_again = 0;
    for (int pass = 0; pass < c.passes; ++pass) {
      const Reads r = read_all(**doc, b.round_robin, b.stream_of);
      total.inflated += r.total.inflated;
      total.entries += r.total.entries;
      total.decoded += r.total.decoded;
      most_again = std::max(most_again, r.most_inflated_again);
    }
    const std::uint64_t objects = std::uint64_t{c.layout.streams} * c.layout.per_stream;
    EXPECT_EQ(total.entries, objects) << c.what;
    EXPECT_EQ(total.decoded, c.layout.streams) << c.what;
    EXPECT_LE(most_again, kStretch + b.largest_object) << c.what;
    EXPECT_LE(total.inflated, b.decoded + c.passes * objects * (kStretch + b.largest_object)) << c.what;
  }
}

TEST(ObjectStreamReads, ADamagedFileOfOneLargeStreamReadsItsHeaderOnce) {
  // No cross-reference data, no trailer: the catalog and 65,000 pages are found in one object
  // stream, through the index of the file's object streams built once.
  constexpr std::uint32_t kPages = 65000;
  Objects packed = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string kids;
  for (std::uint32_t i = 0; i < kPages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  packed.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  for (std::uint32_t i = 0; i < kPages; ++i)
    packed.emplace_back(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 " +
                                    std::to_string(400 + i % 7) + "] >>");
  const Work before = work_now();
  auto doc = open_bytes(packed_pdf({}, {packed}, true));
  ASSERT_TRUE(doc);
  ASSERT_TRUE((*doc)->xref_rebuilt());
  auto boxes = (*doc)->page_mediaboxes();
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), kPages);
  EXPECT_EQ((*boxes)[8][3], 401);
  const Work w = since(before);
  // The index of every stream reads each header once, as the document keeps the stream, and the
  // catalog looked for through it reads nothing again, as the file is not encrypted.
  EXPECT_LE(w.entries, kPages + 2);
  EXPECT_EQ(w.decoded, 1u);
}

// Streams read from their kept decoded bytes, then pushed out of that cache by streams read
// after them, 42 MiB decoded together: deflated ones, and ones another filter chain decodes (which
// have no places of their own). Each is decoded once, and past its first read no read inflates
// more than a stretch, in any order.
TEST(ObjectStreamReads, AStreamPushedOutOfTheKeptBytesIsNotDecodedAgain) {
  struct Mix {
    const char* what;
    std::vector<std::string> encodings;  // as packed_pdf() takes them
  };
  const Mix mixes[] = {{"deflated, then other filters", {"", "", "parms", "twice"}},
                       {"other filters only", {"parms", "twice", "parms", "twice"}}};
  for (const Mix& mix : mixes) {
    // Objects of 250 numbers and 6 KiB of padding: their text is too large a part of the stream
    // to be kept apart from it, so that reads past the kept bytes inflate from places.
    const Layout l{4, 1536, 250, 6 << 10, mix.encodings};
    const Built b = build(l);
    ASSERT_GT(b.decoded, limits::kMaxKeptObjectStreamBytes + limits::kMaxKeptObjectStreamBytes / 4);
    std::vector<std::uint32_t> by_stream = b.round_robin;
    std::stable_sort(by_stream.begin(), by_stream.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return b.stream_of.at(x) < b.stream_of.at(y); });
    const std::pair<const char*, std::vector<std::uint32_t>> orders[] = {
        {"round robin", b.round_robin},
        {"stream after stream", by_stream},
        {"backward", in_order("backward", b.round_robin)},
        {"random", in_order("random", b.round_robin)}};
    for (const auto& [how, order] : orders) {
      const std::string what = std::string(mix.what) + ", " + how;
      auto doc = open_bytes(b.file);
      ASSERT_TRUE(doc) << what;
      const Reads r = read_all(**doc, order, b.stream_of);
      const std::uint64_t objects = std::uint64_t{l.streams} * l.per_stream;
      EXPECT_EQ(r.total.entries, objects) << what;
      EXPECT_EQ(r.total.decoded, l.streams) << what;
      EXPECT_LE(r.most_inflated_again, kStretch + b.largest_object) << what;
      EXPECT_LE(r.total.inflated, b.decoded + objects * (kStretch + b.largest_object)) << what;
    }
  }
}

// Past each bound, the cost grows with the excess, never jumps to everything again: the working
// set at 0.5, 1, 1.1, 2 and 4 times the bound, read twice round the streams.
TEST(ObjectStreamReads, PastEachBoundTheCostGrowsWithTheExcess) {
  struct Bound {
    const char* what;
    std::uint64_t bound;
    // The layout whose working set is `f` times the bound.
    std::function<Layout(double)> layout;
  };
  const Bound bounds[] = {
      // Decoded bytes: 16 streams, padding in them past the objects' own text (each object
      // small once parsed), so that only the decoded bytes' cache is pressed.
      {"decoded object streams", limits::kMaxKeptObjectStreamBytes,
       [](double f) {
         const auto per = static_cast<std::uint32_t>(f * (limits::kMaxKeptObjectStreamBytes >> 16) / 16);
         return Layout{16, std::max<std::uint32_t>(per, 1), 4, (std::size_t{64} << 10) - 40};
       }},
      // Objects read out of streams, parsed: arrays of 4,000 numbers (about 100 KB each parsed)
      // in 4 streams that together stay within the decoded bound.
      {"objects read out of streams", limits::kMaxRecentStreamObjectBytes,
       [](double f) {
         const auto objs = static_cast<std::uint32_t>(f * limits::kMaxRecentStreamObjectBytes / 100000);
         return Layout{4, std::max<std::uint32_t>(objs / 4, 1), 4000, 0};
       }},
  };
  for (const Bound& bound : bounds) {
    for (double f : {0.5, 1.0, 1.1, 2.0, 4.0}) {
      const Layout l = bound.layout(f);
      const Built b = build(l);
      auto doc = open_bytes(b.file);
      ASSERT_TRUE(doc);
      const Reads first = read_all(**doc, b.round_robin, b.stream_of);
      const Reads second = read_all(**doc, b.round_robin, b.stream_of);
      const std::uint64_t objects = std::uint64_t{l.streams} * l.per_stream;
      const std::string what = std::string(bound.what) + " at " + std::to_string(f);
      // Each stream decoded once, its header read once.
      EXPECT_EQ(first.total.decoded + second.total.decoded, l.streams) << what;
      EXPECT_EQ(first.total.entries + second.total.entries, objects) << what;
      // Past the first read of each stream, no read inflates more than a stretch; within the
      // bound none inflates anything.
      const std::uint64_t most = std::max(first.most_inflated_again, second.most_inflated_again);
      EXPECT_LE(most, kStretch + b.largest_object) << what;
      if (f <= 0.5) {
        EXPECT_EQ(first.total.inflated + second.total.inflated, b.decoded) << what;
      }
      // So the total grows with the excess: at most a stretch for each read past the bound.
      const double past = std::max(0.0, 1.0 - 1.0 / f);
      EXPECT_LE(first.total.inflated + second.total.inflated,
                b.decoded + static_cast<std::uint64_t>(std::ceil(2 * past * objects + 2 * l.streams)) *
                                (kStretch + b.largest_object))
          << what;
    }
  }
}


// Places inside blocks of every kind (stored, fixed and dynamic codes, long matches) give back
// exactly the bytes a whole inflate gives, for any stretch asked for.
TEST(FlatePlaces, EveryStretchReadFromAPlaceIsWhatTheWholeStreamGives) {
  std::mt19937 rng(36);
  std::string text, noise, runs;
  for (int i = 0; i < 60000; ++i) text += std::to_string(rng() % 1000) + (i % 17 == 0 ? "\n" : " ");
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>(rng() & 0xFF);
  runs = std::string(2'000'000, ' ') + text.substr(0, 1000) + std::string(500'000, 'x');
  struct Case {
    const char* what;
    std::string data;
    int level, strategy;
  };
  const Case cases[] = {
      {"text", text + noise.substr(0, 5000) + text, 6, Z_DEFAULT_STRATEGY},
      {"stored (level 0)", text.substr(0, 200000), 0, Z_DEFAULT_STRATEGY},
      {"incompressible, stored blocks", noise, 9, Z_DEFAULT_STRATEGY},
      {"fixed codes", text, 6, Z_FIXED},
      {"long runs in long blocks", runs, 9, Z_DEFAULT_STRATEGY},
      {"runs only", runs, 6, Z_RLE},
  };
  for (const Case& c : cases) {
    uLongf size = compressBound(static_cast<uLong>(c.data.size()));
    std::vector<std::uint8_t> raw(size);
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, c.level, Z_DEFLATED, 15, 8, c.strategy), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data.data()));
    zs.avail_in = static_cast<uInt>(c.data.size());
    zs.next_out = raw.data();
    zs.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    raw.resize(zs.total_out);
    deflateEnd(&zs);
    constexpr std::size_t kSmallSpacing = 5000;
    auto indexed = flate_decode_indexed(raw, limits::kMaxDecodedStreamBytes, kSmallSpacing);
    ASSERT_TRUE(indexed) << c.what;
    ASSERT_EQ(std::string(indexed->data.begin(), indexed->data.end()), c.data) << c.what;
    const auto& points = indexed->index.points;
    // Stored blocks (at most 64 KiB each) are entered at their start only.
    ASSERT_GE(points.size(), c.data.size() / 65536) << c.what;
    for (std::size_t i = 1; i < points.size(); ++i) {
      // Apart by the spacing, less the part of a match written before the code it starts at.
      EXPECT_GE(points[i].out + 258, points[i - 1].out + kSmallSpacing) << c.what;
    }
    for (int k = 0; k < 300; ++k) {
      const std::size_t from = rng() % c.data.size();
      const std::size_t to = std::min(c.data.size(), from + rng() % 3000);
      std::uint64_t inflated = 0;
      auto got = flate_read_range(raw, indexed->index, from, to, &inflated);
      ASSERT_TRUE(got) << c.what << " " << from;
      ASSERT_EQ(std::string(got->begin(), got->end()), c.data.substr(from, to - from)) << c.what << " " << from;
      // From the place before it: no more than a stored block (64 KiB) past the spacing.
      EXPECT_LE(inflated, (to - from) + kSmallSpacing + 65536) << c.what;
    }
    // One whose check value lost its last byte gives what a whole inflate gives, with places.
    std::vector<std::uint8_t> short_check(raw.begin(), raw.end() - 1);
    auto shortened = flate_decode_indexed(short_check, limits::kMaxDecodedStreamBytes, kSmallSpacing);
    ASSERT_TRUE(shortened) << c.what;
    EXPECT_EQ(shortened->data, flate_decode(short_check, limits::kMaxDecodedStreamBytes)) << c.what;
    // A damaged stream has no places (it is read as every damaged stream is).
    std::vector<std::uint8_t> cut(raw.begin(), raw.begin() + raw.size() / 2);
    EXPECT_FALSE(flate_decode_indexed(cut, limits::kMaxDecodedStreamBytes, kSmallSpacing)) << c.what;
    // Nor one past the decoded ceiling.
    EXPECT_FALSE(flate_decode_indexed(raw, c.data.size() - 1, kSmallSpacing)) << c.what;
  }
}

}  // namespace
}  // namespace quarnel::test
