/*
 * Checks the object model's values: typed access to objects, error texts, streams, dictionaries
 * and byte slices. An object is built by a factory, then read either by an accessor that returns a
 * value or a type error, or by a pointer accessor that gives null on a mismatch. Streams and
 * slices share one underlying buffer until a copy is given bytes of its own, which the tests check
 * through storage identity as well as content. Each test builds its own values, so no state passes
 * between them.
 */
#include "model/object.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace quarnel {
namespace {

TEST(PDFObjectTest, AccessorsAcceptOnlyTheirVariant) {
  // An integer counts as a number and is widened to double; the next step shows the reverse is
  // refused, even for a real with no fraction such as 3.0.
  EXPECT_EQ(*PDFObject::make_int(-3).as_num(), -3.0);
  auto r = PDFObject::make_real(3.0).as_int();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "type error: expected int, got real");

  // A stream carries a dictionary of attributes, yet asking it for a dictionary is still a type
  // error.
  PDFStream s(PDFDict{}, std::vector<std::uint8_t>{1, 2});
  auto d = PDFObject::make_stream(std::move(s)).as_dict();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_string(), "type error: expected dict, got stream");

  // Every accessor names its expectation and the object's type.
  struct Case {
    PDFObject obj;
    std::string text;
  };
  // The checks below pick rows by index, since each needs a different accessor: a row put in the
  // middle shifts every pairing after it.
  std::vector<Case> cases = {
      {PDFObject::null(), "type error: expected bool, got null"},
      {PDFObject::make_name("x"), "type error: expected number, got name"},
      {PDFObject::make_string("x"), "type error: expected name, got string"},
      {PDFObject::make_array({}), "type error: expected string, got array"},
      {PDFObject::make_ref({1, 0}), "type error: expected array, got ref"},
      {PDFObject::make_bool(true), "type error: expected dict, got bool"},
      {PDFObject::make_dict({}), "type error: expected stream, got dict"},
      {PDFObject::make_int(1), "type error: expected ref, got int"},
  };
  EXPECT_EQ(cases[0].obj.as_bool().has_value(), false);
  EXPECT_EQ(cases[0].obj.as_bool().error().to_string(), cases[0].text);
  EXPECT_EQ(cases[1].obj.as_num().error().to_string(), cases[1].text);
  EXPECT_EQ(cases[2].obj.as_name().error().to_string(), cases[2].text);
  EXPECT_EQ(cases[3].obj.as_string().error().to_string(), cases[3].text);
  EXPECT_EQ(cases[4].obj.as_array().error().to_string(), cases[4].text);
  EXPECT_EQ(cases[5].obj.as_dict().error().to_string(), cases[5].text);
  EXPECT_EQ(cases[6].obj.as_stream().error().to_string(), cases[6].text);
  EXPECT_EQ(cases[7].obj.as_ref().error().to_string(), cases[7].text);
}

TEST(PdfErrorTest, DisplayTexts) {
  std::vector<std::pair<PdfError, std::string>> cases;
  cases.emplace_back(PdfError::token_error(17, "invalid number"),
                     "invalid token at position 17: invalid number");
  cases.emplace_back(PdfError::unexpected_eof(), "unexpected end of input");
  cases.emplace_back(PdfError::unknown_glyph("foo"), "unknown glyph name: foo");
  // 55296 is 0xd800, the first surrogate. The code point is printed in lowercase hex without
  // padding, so zero gives 0x0.
  cases.emplace_back(PdfError::invalid_unicode(55296), "invalid unicode codepoint: 0xd800");
  cases.emplace_back(PdfError::invalid_unicode(0), "invalid unicode codepoint: 0x0");
  cases.emplace_back(PdfError::key_error("Root"), "key not found: Root");
  cases.emplace_back(PdfError::object_not_found(12), "PDF object not found: 12");
  cases.emplace_back(PdfError::no_valid_xref(), "no valid xref table found");
  cases.emplace_back(PdfError::syntax_error("bad"), "PDF syntax error: bad");
  cases.emplace_back(PdfError::no_page_labels(), "document has no page labels");
  cases.emplace_back(PdfError::not_initialized(), "PDF document not initialized");
  cases.emplace_back(PdfError::decode_error("x"), "decode error: x");
  cases.emplace_back(PdfError::invalid_argument("x"), "invalid argument: x");
  cases.emplace_back(PdfError::saslprep_error("x"), "SASLprep: x");
  cases.emplace_back(PdfError::cmap_not_found("H"), "CMap not found: H");
  cases.emplace_back(PdfError::destination_not_found("d"), "named destination not found: d");
  cases.emplace_back(PdfError::encryption_error("e"), "encryption error: e");
  for (auto& [err, text] : cases) EXPECT_EQ(err.to_string(), text);
  auto io = PdfError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  // The text after the prefix comes from the standard library and differs between platforms, so
  // only the prefix and the presence of something after it are checked.
  EXPECT_EQ(io.to_string().rfind("io error: ", 0), 0u);
  EXPECT_GT(io.to_string().size(), std::string("io error: ").size());
}

TEST(PDFStreamTest, DataAndSharing) {
  PDFDict attrs;
  attrs.set("Width", PDFObject::make_int(10));
  attrs.set("W", PDFObject::make_int(20));
  PDFStream s(std::move(attrs), std::vector<std::uint8_t>{'a', 'b'});
  // The order of the keys asked for decides: both are present, and the first one wins.
  EXPECT_EQ(*s.get_any({"Width", "W"})->if_int(), 10);
  EXPECT_EQ(*s.get_any({"Nope", "W"})->if_int(), 20);
  EXPECT_EQ(s.get_any({"Nope"}), nullptr);

  // Without data, get_data is the raw bytes.
  EXPECT_EQ(s.get_data().size(), 2u);
  // Once decoded data is set it takes precedence over the raw bytes, so the size drops from 2 to
  // 1.
  s.data = std::vector<std::uint8_t>{'x'};
  EXPECT_EQ(s.get_data().size(), 1u);

  // A copy shares raw bytes; replacing one copy's bytes leaves the other alone.
  PDFStream copy = s;
  EXPECT_TRUE(copy.rawdata.shares_storage_with(s.rawdata));
  // The copy also took over the decoded 'x'. Replacing the raw bytes must drop it, or get_data
  // would still return that one byte instead of the three new ones.
  copy.set_rawdata_decrypted({'z', 'z', 'z'});
  EXPECT_TRUE(copy.rawdata_decrypted);
  EXPECT_FALSE(copy.data.has_value());
  EXPECT_EQ(copy.get_data().size(), 3u);
  EXPECT_EQ(s.get_rawdata().size(), 2u);
  EXPECT_FALSE(s.rawdata_decrypted);

  // Deep copy of objects keeps the raw-byte sharing.
  PDFObject obj = PDFObject::make_stream(s);
  PDFObject clone = obj.clone();
  EXPECT_NE(obj.if_stream(), clone.if_stream());
  EXPECT_TRUE(obj.if_stream()->rawdata.shares_storage_with(clone.if_stream()->rawdata));
}

TEST(PDFDictTest, LaterKeyWinsAndLookup) {
  std::vector<PDFDict::Entry> entries;
  entries.emplace_back("A", PDFObject::make_int(1));
  entries.emplace_back("B", PDFObject::make_int(2));
  entries.emplace_back("A", PDFObject::make_int(3));
  PDFDict d = PDFDict::from_entries(std::move(entries));
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(*d.get("A")->if_int(), 3);
  // A null value is still an entry; only erase removes the key.
  d.set("C", PDFObject::null());
  EXPECT_TRUE(d.contains("C"));
  EXPECT_TRUE(d.erase("C"));
  EXPECT_FALSE(d.contains("C"));
}

// Small dictionaries are ordered by another path than large ones: both give the keys in order,
// each once, with the value given last.
TEST(PDFDictTest, EntriesInKeyOrderWithTheLastValueOfEachKey) {
  for (std::size_t n : {0, 1, 2, 7, 23, 24, 25, 26, 100, 600}) {
    SCOPED_TRACE(n);
    std::vector<PDFDict::Entry> entries;
    std::map<std::string, std::int64_t> expected;
    // For n = 24 the modulus is 17: i = 0 gives K0, i = 1 gives K14, and i = 17 gives K0 again, so
    // 17 must replace 0. The added 1 keeps the modulus from being zero at n = 1.
    for (std::size_t i = 0; i < n; ++i) {
      // Keys out of order, about a third of them given again.
      std::string key = "K" + std::to_string((i * 7919) % (2 * n / 3 + 1));
      entries.emplace_back(key, PDFObject::make_int(static_cast<std::int64_t>(i)));
      expected[key] = static_cast<std::int64_t>(i);
    }
    PDFDict d = PDFDict::from_entries(std::move(entries));
    // Must stop the test on a mismatch, because the walk below advances the map's iterator without
    // checking for its end.
    ASSERT_EQ(d.size(), expected.size());
    auto want = expected.begin();
    for (const auto& [key, value] : d) {
      // Order is by string, not by number: K11 comes before K2.
      EXPECT_EQ(key, want->first);
      EXPECT_EQ(*value.if_int(), want->second);
      ++want;
    }
  }
}

TEST(PdfBytesTest, SlicesShareAndClamp) {
  PdfBytes b = PdfBytes::copy_of(std::string_view("hello world"));
  // Only 5 of the 11 bytes remain from offset 6, so the slice ends there; a start past the end
  // gives an empty slice.
  PdfBytes s = b.slice(6, 100);
  EXPECT_EQ(s.view(), "world");
  EXPECT_TRUE(s.shares_storage_with(b));
  EXPECT_TRUE(b.slice(50, 1).empty());
}

}  // namespace
}  // namespace quarnel
