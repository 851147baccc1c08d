/*
 * Drives the tag extractor against an in-memory sink and compares the exact text written.
 * begin_tag writes an opening tag and pushes it on the stack, end_tag pops and closes the latest
 * one, and do_tag writes without pushing. Failed writes are remembered and read back through
 * write_failed.
 */
#include "interp/tag_extractor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

// With fail set, both calls report failure and data stays as it was.
struct StringSink {
  std::string data;
  bool fail = false;
  bool write_all(std::string_view b) {
    if (fail) return false;
    data.append(b);
    return true;
  }
  bool flush() { return !fail; }
};

PDFStackDict props(std::initializer_list<std::pair<std::string, PDFStackValue>> entries) {
  return PDFStackDict(entries);
}

TEST(TagExtractorTest, OpeningTagsWithSortedEscapedAttributes) {
  StringSink sink;
  TagExtractor<StringSink*> t(&sink, "utf-8");
  t.begin_tag("Span", nullptr);
  PDFStackDict none;
  t.begin_tag("Span", &none);
  EXPECT_EQ(sink.data, "<Span><Span>");
  sink.data.clear();
  // Given out of order on purpose: attributes come out in byte order, so capitals precede "b". The
  // quotes in a name's text form must be escaped inside the attribute.
  auto p = props({{"MCID", PDFStackValue(std::int64_t{0})},
                  {"Lang", PDFStackValue(PDFStackValue::Name{"en"})},
                  {"b", PDFStackValue(true)},
                  {"A", PDFStackValue(0.5)}});
  t.begin_tag("P", &p);
  EXPECT_EQ(sink.data,
            "<P A=\"Real(0.5)\" Lang=\"Name(&quot;en&quot;)\" MCID=\"Int(0)\" b=\"Bool(true)\">");
  sink.data.clear();
  t.do_tag("a&<b>", nullptr);
  EXPECT_EQ(sink.data, "<a&amp;&lt;b&gt;>");
}

TEST(TagExtractorTest, ClosingTagsAndStack) {
  StringSink sink;
  TagExtractor<StringSink*> t(&sink, "utf-8");
  t.begin_tag("A", nullptr);
  t.begin_tag("B", nullptr);
  t.do_tag("X", nullptr);  // never closed, never kept
  EXPECT_EQ(t.stack.size(), 2u);
  t.end_tag();
  t.end_tag();
  t.end_tag();  // nothing open: nothing written
  t.write("\n");
  EXPECT_EQ(sink.data, "<A><B><X></B></A>\n");
  EXPECT_FALSE(t.write_failed());
}

TEST(TagExtractorTest, PageCounterAndFailures) {
  StringSink sink;
  TagExtractor<StringSink*> t(&sink, "latin-1");
  EXPECT_EQ(t.pageno(), 0u);
  for (int i = 0; i < 3; ++i) t.increment_pageno();
  EXPECT_EQ(t.pageno(), 3u);
  // Starts at the largest 32-bit value to show that the next page wraps to 0.
  t.pageno_ = 0xFFFFFFFFu;
  t.increment_pageno();
  EXPECT_EQ(t.pageno(), 0u);
  sink.fail = true;
  t.begin_tag("A", nullptr);  // the state moves on as if written
  EXPECT_TRUE(t.write_failed());
  EXPECT_EQ(t.stack.size(), 1u);
  EXPECT_FALSE(t.flush());
}

}  // namespace
}  // namespace quarnel
