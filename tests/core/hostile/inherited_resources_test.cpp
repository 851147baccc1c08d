// Resources a page inherits are made into fonts once per document wherever they are written:
// in the root page-tree node or in the catalog itself. Counted, not timed: the pages are laid
// out one after another on this thread with one call's shared fonts, and the process-wide
// counts of what was made are compared before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/text_extract.hpp"
#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "hostile/hostile_shapes.hpp"
#include "hostile/lay_out_pages.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

struct Made {
  std::uint64_t fonts = 0;
  std::uint64_t width_tables = 0;
};

// Lays out every page on this thread with one call's shared fonts; what was made meanwhile.
Made lay_out_on_one_worker(const std::shared_ptr<PDFDocument>& doc) {
  const std::uint64_t fonts = made_count(MadeKind::Font);
  const std::uint64_t widths = made_count(MadeKind::WidthTable);
  test::lay_out_every_page(doc);
  return {made_count(MadeKind::Font) - fonts, made_count(MadeKind::WidthTable) - widths};
}

// `pages` pages without resources of their own, under one /Pages node, drawing one character
// of /F1: a Type0 font written in place, in the catalog's /Resources or in the node's.
std::string inherited_font_pdf(std::size_t pages, bool in_catalog) {
  std::string widths = "[1 [";
  for (std::size_t i = 0; i < 2000; ++i) widths += "500 ";
  widths += "]]";
  const std::string resources =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding "
      "/Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W " +
      widths + " >>] >> >> >>";
  std::string kids;
  for (std::size_t p = 0; p < pages; ++p) kids += std::to_string(10 + p) + " 0 R ";
  hostile::ShapeWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 3 0 R " + (in_catalog ? resources : "") + " >>");
  w.stream(2, "", "BT /F1 10 Tf 10 10 Td <0001> Tj ET");
  w.obj(3, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " " +
               (in_catalog ? "" : resources) + " >>");
  for (std::size_t p = 0; p < pages; ++p)
    w.obj(static_cast<std::uint32_t>(10 + p),
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 2 0 R >>");
  return w.finish();
}

TEST(InheritedResources, FontsInheritedFromTheCatalogOrTheRootNodeAreMadeOnce) {
  const std::size_t pages = 300;
  for (bool in_catalog : {false, true}) {
    SCOPED_TRACE(in_catalog ? "catalog" : "root node");
    const std::string bytes = inherited_font_pdf(pages, in_catalog);
    auto doc = PDFDocument::new_with_cache(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
    ASSERT_TRUE(doc.has_value());
    const Made made = lay_out_on_one_worker(*doc);
    EXPECT_EQ(made.fonts, 1u);
    EXPECT_EQ(made.width_tables, 1u);
    // Every page still finds the font: one character each, the width of CID 1.
    auto text = extract_text_with_document(*doc, ExtractOptions{});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::count(text->begin(), text->end(), '\f'), static_cast<long>(pages));
  }
}

// The catalog's node carries the catalog's number, so that a value the pages inherit from it
// has a place; a catalog the trailer gives in place has none.
TEST(InheritedResources, TheCatalogNodeHasTheCatalogsNumber) {
  const std::string bytes = inherited_font_pdf(2, true);
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)->catalog_objid(), std::optional<std::uint32_t>(1));
  auto page = PDFPage::get_page_by_index(**doc, 1);
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(page->resources_place.has_value());
  EXPECT_EQ(*page->resources_place, SourceKey::object(1).key("Resources"));
}

}  // namespace
}  // namespace quarnel
