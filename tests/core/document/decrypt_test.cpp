// Decryption hooks of object resolution and stream decoding, driven by a test security handler
// (XOR with the low byte of objid + genno) installed after opening.
#include <gtest/gtest.h>

#include <atomic>

#include "doc_test_util.hpp"

namespace quarnel {

class PDFDocumentTestAccess {
 public:
  static void install(PDFDocument& doc, std::unique_ptr<PDFSecurityHandler> handler) {
    doc.security_handler_ = std::move(handler);
    doc.clear_caches();
  }
};

namespace test {
namespace {

std::vector<std::uint8_t> xor_bytes(std::span<const std::uint8_t> data, std::uint32_t objid, std::uint16_t genno) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  for (auto& b : out) b ^= static_cast<std::uint8_t>(objid + genno);
  return out;
}

std::string xor_text(const std::string& s, std::uint32_t objid, std::uint16_t genno) {
  auto v = xor_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, objid, genno);
  return {v.begin(), v.end()};
}

struct XorHandler final : PDFSecurityHandler {
  mutable std::atomic<int> strings{0}, streams{0};
  std::vector<std::uint8_t> decrypt(std::uint32_t objid, std::uint16_t genno, std::span<const std::uint8_t> data,
                                    const PDFDict*) const override {
    return xor_bytes(data, objid, genno);
  }
  std::vector<std::uint8_t> decrypt_string(std::uint32_t objid, std::uint16_t genno,
                                           std::span<const std::uint8_t> data) const override {
    ++strings;
    return xor_bytes(data, objid, genno);
  }
  std::vector<std::uint8_t> decrypt_stream(std::uint32_t objid, std::uint16_t genno, std::span<const std::uint8_t> data,
                                           const PDFDict&) const override {
    ++streams;
    return xor_bytes(data, objid, genno);
  }
};

TEST(Decryption, ObjectsStreamsAndObjectStreams) {
  const std::string objstm_plain = "10 0 (xyz)";
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(4, "<< /A [ (" + xor_text("abc", 4, 3) + ") ] >>");
  w.obj(5, "<< /Length 5 >>\nstream\n" + xor_text("q 1 w", 5, 0) + "\nendstream");
  w.obj(6, "<< /Type /ObjStm /N 1 /First 5 >>\nstream\n" + xor_text(objstm_plain, 6, 0) + "\nendstream");
  std::string s = w.finish("/Root 1 0 R");
  // Object 4 has generation 3 in the table.
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n", w.offset_of(4));
  s.replace(s.find(line) + 11, 5, "00003");
  auto doc = open_bytes(s);
  ASSERT_TRUE(doc);
  auto handler = std::make_unique<XorHandler>();
  XorHandler* h = handler.get();
  PDFDocumentTestAccess::install(**doc, std::move(handler));

  // A string inside an array inside a dictionary: the containing object's number and the
  // generation from its table entry.
  auto four = (*doc)->getobj(4).value();
  EXPECT_EQ(*(*four.if_dict()->get("A")->if_array())[0].if_string(), "abc");

  // A stream is decrypted once, when it is loaded; decoding does not decrypt it again.
  auto five = (*doc)->getobj_shared(5).value();
  EXPECT_TRUE(five->if_stream()->rawdata_decrypted);
  EXPECT_EQ(five->if_stream()->objid, 5u);
  int streams_before = h->streams;
  EXPECT_EQ(text_of((*doc)->decode_stream(*five->if_stream()).value()), "q 1 w");
  EXPECT_EQ(h->streams, streams_before);

  // An object taken out of an object stream is not decrypted again.
  int strings_before = h->strings;
  EXPECT_EQ(*(*doc)->getobj(10).value().if_string(), "xyz");
  EXPECT_EQ(h->strings, strings_before);

  // A stream without an object number is never decrypted; one with a number is.
  PDFStream loose(PDFDict(), PdfBytes::copy_of(std::string_view("BT ET")));
  EXPECT_EQ(text_of((*doc)->decode_stream(loose).value()), "BT ET");
  PDFStream numbered(PDFDict(), PdfBytes::copy_of(std::string_view(xor_text("BT ET", 9, 1))));
  numbered.set_objid(9, 1);
  EXPECT_EQ(text_of((*doc)->decode_stream(numbered).value()), "BT ET");
}

}  // namespace
}  // namespace test
}  // namespace quarnel
