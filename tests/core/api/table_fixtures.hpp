// Helpers shared by the table tests: a table fixture opened from the source tree, and
// one geometry per page of a document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/table_stream.hpp"
#include "document/pdf_document.hpp"

namespace quarnel::test {

inline std::shared_ptr<const PDFDocument> open_table_fixture(const std::string& name) {
  auto doc = PDFDocument::new_from_mmap_with_cache(
      std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/tables/" + name, "", 1024);
  EXPECT_TRUE(doc.has_value()) << name;
  return doc ? *doc : nullptr;
}

// One geometry per page of the page index (the first `count` pages at most): the page's media
// box, stacked in document order.
inline std::vector<PageGeometry> geometries(const PDFDocument& doc,
                                            std::size_t count = SIZE_MAX) {
  std::vector<PageGeometry> out;
  auto boxes = doc.page_mediaboxes();
  EXPECT_TRUE(boxes.has_value());
  if (!boxes) return out;
  double doctop = 0;
  for (const auto& b : *boxes) {
    if (out.size() == count) break;
    PageGeometry g;
    g.mediabox = b;
    g.page_bbox = BBox{b[0], b[1], b[2], b[3]};
    g.initial_doctop = doctop;
    doctop += b[3] - b[1];
    out.push_back(g);
  }
  return out;
}

}  // namespace quarnel::test
