// Every page of a document laid out on the calling thread with one call's shared fonts, as one
// worker of the text road lays them out: for the tests that count what a call makes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "api/page_job.hpp"
#include "api/shared_fonts.hpp"
#include "api/text_extract.hpp"
#include "document/page.hpp"
#include "document/pdf_document.hpp"

namespace quarnel::test {

inline void lay_out_every_page(const std::shared_ptr<PDFDocument>& doc) {
  DocumentContentSource source(doc);
  SharedFonts fonts;
  const FontFactory factory = fonts.factory();
  const TextPageJob job{source, LAParams{}, true, false, &factory};
  PageArena arena;
  for (std::size_t i = 0; i < doc->page_count(); ++i) {
    auto page = PDFPage::get_page_by_index(*doc, i);
    if (!page) {
      ADD_FAILURE() << "page " << i;
      continue;
    }
    EXPECT_TRUE(job(arena, i, std::move(*page)).second.has_value());
  }
}

}  // namespace quarnel::test
