// The page index: every page's object number, inherited-attribute node and label in document
// order, built once per document and then shared read-only by every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/page.hpp"

namespace quarnel {

struct PageRef {
  std::uint32_t objid = 0;
  std::shared_ptr<const InheritedNode> inherited;  // absent for pages found by the object scan
  std::optional<PageLabel> label;  // written out when read
};

class PageIndex {
 public:
  // An unusable tree leads to the object scan, and that may find nothing. Fails only as
  // "cancelled", once `cancel` is set.
  static Result<PageIndex> build(const PDFDocument& doc, const CancelToken* cancel = nullptr);

  const PageRef* get(std::size_t i) const { return i < pages.size() ? &pages[i] : nullptr; }
  std::size_t len() const { return pages.size(); }
  // Each page's box as its page gives it (PDFPage::effective_mediabox); fails when a listed page
  // can no longer be read, or as "cancelled".
  Result<std::vector<PageBox>> mediaboxes(const PDFDocument& doc,
                                          const CancelToken* cancel = nullptr) const;

  std::vector<PageRef> pages;
};

}  // namespace quarnel
