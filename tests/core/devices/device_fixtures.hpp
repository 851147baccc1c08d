// In-memory pages run through the interpreter into the layout devices.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "font/cid_font.hpp"
#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "layout/device/page_interpreters.hpp"

namespace quarnel::test {

inline PDFObject name(std::string n) {
  return PDFObject::make_name(std::move(n));
}
inline PDFObject integer(std::int64_t v) {
  return PDFObject::make_int(v);
}
inline PDFObject real(double v) {
  return PDFObject::make_real(v);
}
// Every number becomes a real, even a whole one; use integer where the object type matters.
inline PDFObject nums(std::vector<double> v) {
  PDFArray a;
  for (double x : v) a.push_back(PDFObject::make_real(x));
  return PDFObject::make_array(std::move(a));
}
inline PDFDict dict(std::vector<PDFDict::Entry> entries) {
  return PDFDict::from_entries(std::move(entries));
}
inline PDFObject dict_obj(std::vector<PDFDict::Entry> entries) {
  return PDFObject::make_dict(dict(std::move(entries)));
}
inline PDFObject stream(std::vector<PDFDict::Entry> attrs, std::string data) {
  return PDFObject::make_stream(
      PDFStream(dict(std::move(attrs)), PdfBytes::from_string(std::move(data))));
}
// The stream has attributes but no data, for tests that need only the image's dictionary.
inline PDFStream image_stream(std::vector<PDFDict::Entry> attrs) {
  return PDFStream(dict(std::move(attrs)), PdfBytes::from_string(""));
}

// A simple font whose printable characters are all 500/1000 wide, descent -200/1000.
inline PDFObject simple_font() {
  // One width for each code from 32 to 126, which is 126 - 32 + 1 = 95; the count must follow
  // FirstChar and LastChar. At size 10 each character advances 500/1000 * 10 = 5 units.
  std::vector<double> widths(95, 500);
  return dict_obj({{"Type", name("Font")},
                   {"Subtype", name("Type1")},
                   {"BaseFont", name("TestSans")},
                   {"FirstChar", integer(32)},
                   {"LastChar", integer(126)},
                   {"Widths", nums(widths)},
                   {"FontDescriptor", dict_obj({{"Type", name("FontDescriptor")},
                                                {"FontName", name("TestSans")},
                                                {"Descent", integer(-200)}})}});
}
// A composite font with two-byte codes taken as character ids, 1000/1000 wide.
inline PDFObject two_byte_font() {
  // There is no W array, so every character id takes the default width DW. A string is read two
  // bytes at a time: 00 41 is one character with id 65.
  PDFArray desc;
  desc.push_back(dict_obj({{"Type", name("Font")},
                           {"Subtype", name("CIDFontType2")},
                           {"BaseFont", name("TestCID")},
                           {"DW", integer(1000)}}));
  return dict_obj({{"Type", name("Font")},
                   {"Subtype", name("Type0")},
                   {"BaseFont", name("TestCID")},
                   {"Encoding", name("Identity-H")},
                   {"DescendantFonts", PDFObject::make_array(std::move(desc))}});
}

inline PDFDict default_resources(std::vector<PDFDict::Entry> xobjects = {}) {
  std::vector<PDFDict::Entry> res{
      {"Font", dict_obj({{"F1", simple_font()}, {"F2", two_byte_font()}})}};
  // The XObject entry is added only when there is something to put in it, so plain text pages have
  // fonts alone.
  if (!xobjects.empty()) res.emplace_back("XObject", dict_obj(std::move(xobjects)));
  return dict(std::move(res));
}

// Builds fonts from direct font dictionaries, without a document.
inline FontFactory plain_fonts() {
  return document_font_factory();
}

// An aggregate with defaults, so PageContent{"..."} sets the content and leaves the fonts, a 612
// by 792 page and no rotation.
struct PageContent {
  std::string content;
  PDFDict resources = default_resources();
  Rect mediabox{0, 0, 612, 792};
  std::int64_t rotate = 0;
};

// Everything except the device is built anew on each call, so several pages can be run into one
// device to see what it carries over. Each page gets id 1 and a single content stream, and the
// device keeps the result for the caller to read.
template <typename Device>
void run_page(Device& device, const PageContent& page_content) {
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  InterpreterOptions opts;
  opts.font_factory = plain_fonts();
  PDFPageInterpreter<Device> interp(mgr, device, std::move(opts));
  ContentPage p;
  p.pageid = 1;
  p.mediabox = page_content.mediabox;
  p.rotate = page_content.rotate;
  p.resources = page_content.resources;
  // The content is copied, which leaves the caller's PageContent intact for another run.
  p.contents.push_back(PdfBytes::copy_of(std::string_view(page_content.content)));
  interp.process_page(p, nullptr);
}

// The recorded page of one in-memory page; the arena must outlive it.
inline ArenaPage collect(PageArena& arena, const PageContent& page_content) {
  // The collector ends with this function, but the arena belongs to the caller, so the returned
  // records stay valid.
  PDFTableCollector dev(std::nullopt, 1, arena);
  run_page(dev, page_content);
  auto page = dev.take_result();
  // If the device recorded no page, the caller gets an empty one, so a test should check for items
  // and not rely on an error.
  return page ? std::move(*page) : ArenaPage{};
}

// The pointers lead into page.items, so the page must stay alive and unchanged while they are
// used. Only top-level characters are found, in page order; those inside a figure are not visited.
inline std::vector<const ArenaChar*> chars_of(const ArenaPage& page) {
  std::vector<const ArenaChar*> out;
  for (const ArenaItem& i : page.items) {
    if (auto* c = std::get_if<ArenaChar>(&i.v)) out.push_back(c);
  }
  return out;
}

}  // namespace quarnel::test
