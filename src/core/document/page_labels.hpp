// Page labels (ISO 32000-1, 12.4.2): the catalog's "PageLabels" number tree splits the pages
// into ranges, each with a numbering style, a prefix and a start value; a page's label is the
// prefix followed by its number in the range's style.
//
// A `PageLabels` is made per use (each page walk, each page-index build, each caller) and only
// moves forward. It reads objects through a resolver, so it needs no document of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/pdf_error.hpp"
#include "model/object.hpp"

namespace quarnel {

class PDFDocument;

// Resolves a reference (and a chain of them); any other object is returned as it is.
using LabelObjectResolver = std::function<Result<PDFObject>(const PDFObject&)>;

// How the pages of one range are labelled, read once as a walk enters the range and shared by
// the labels of all its pages, so that a long prefix is held once however many pages use it.
struct LabelStyle {
  std::string prefix;
  std::optional<std::string> style;  // the /S name; none for labels without a number
};

// One page's label, written out only when it is read: a walk that hands out pages holds a
// shared style and a number for each, never the text of every label.
class PageLabel {
 public:
  PageLabel(std::shared_ptr<const LabelStyle> style, std::int64_t value)
      : style_(std::move(style)), value_(value) {}
  std::string text() const;

 private:
  std::shared_ptr<const LabelStyle> style_;
  std::int64_t value_;
};

class PageLabels {
 public:
  using Range = std::pair<std::int64_t, PDFDict>;

  // From the catalog's "PageLabels" value: resolved, it must be a dictionary whose tree holds
  // at least one entry (else NoPageLabels). `page_count` is how many labels the sequence gives.
  static Result<PageLabels> create(const PDFObject& page_labels, std::size_t page_count,
                                   LabelObjectResolver resolve);

  // The (start page, range dictionary) entries under `node`, sorted by start page (stable).
  // A kid met twice is read once; a tree deeper than the tree-depth limit fails.
  static Result<std::vector<Range>> parse_number_tree(const LabelObjectResolver& resolve,
                                                      const PDFDict& node);

  // The next page's label, or nothing once `page_count` labels were given.
  std::optional<std::string> next();
  // The same, to be written out when it is read.
  std::optional<PageLabel> next_label();
  // Enters range `index`; nothing when there is no such range.
  void init_range(std::size_t index);
  // The label of the current page in the current range.
  std::string format_label() const;

  std::size_t page_count() const { return page_count_; }
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  PageLabels() = default;

  std::optional<std::int64_t> range_end_;
  std::vector<Range> ranges_;
  std::shared_ptr<const LabelStyle> style_;
  std::size_t range_idx_ = 0;
  std::int64_t current_value_ = 1;
  std::int64_t current_page_ = 0;
  std::size_t page_count_ = 0;
};

// Lower-case Roman numerals with no upper limit (4000 is "mmmm"); 0 gives "".
std::string format_roman(std::uint32_t n);
// Bijective base 26 in lower-case letters: 1 "a", 26 "z", 27 "aa"; 0 gives "".
std::string format_alpha(std::uint32_t n);

// Every label of the document for callers that keep them all: as many as the catalog's page
// count gives, but never more than the pages the document really has, since a negative or
// forged count would otherwise make the list practically endless.
Result<std::vector<std::string>> collect_page_labels(const PDFDocument& doc);

}  // namespace quarnel
