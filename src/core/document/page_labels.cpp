/*
 * Flattens a document's page label number tree into a sorted list of ranges, then walks that list
 * one page at a time. get_page_labels() supplies the bound and the resolver, create() reads the
 * tree and enters the first range, and next_label() advances page and value together, changing
 * range when the page reaches the next start. The position is kept in the PageLabels object, so
 * labels come strictly in page order. Labels of one range share its style object, and text is
 * formatted only in PageLabel::text().
 */
#include "document/page_labels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_set>

#include "document/page_index.hpp"
#include "document/pdf_document.hpp"
#include "limits.hpp"
#include "utils/text.hpp"

namespace quarnel {

namespace {

// The prefix as text. Text strings marked as Unicode by a byte-order mark (UTF-16BE, and
// UTF-8 in PDF 2.0 files) are decoded rather than dropped or kept with their mark; other bytes
// count when they are UTF-8, and give no prefix otherwise.
std::string prefix_text(const std::string& bytes) {
  if (bytes.starts_with("\xFE\xFF")) return decode_text(bytes);
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Unmarked ASCII passes as UTF-8, while a lone high byte such as 0xE9 empties the whole prefix.
  return is_valid_utf8(text) ? std::string(text) : std::string();
}

// Adds one without the undefined behaviour of signed overflow: a start value or a start page
// at the top of the range wraps, as the file asked for the impossible anyway.
std::int64_t plus_one(std::int64_t v) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + 1);
}

// State of one pass over the tree: `visited` is shared by all levels of the recursion, and the
// resolver is held by reference, so it must outlive the walk.
struct TreeWalk {
  const LabelObjectResolver& resolve;
  std::unordered_set<std::uint32_t> visited;

  // A range's style, prefix and start given by reference read as given in place.
  PDFDict followed_range(PDFDict range) const {
    for (std::string_view key : {"S", "P", "St"}) {
      PDFObject* v = range.get_mut(key);
      if (v == nullptr || v->if_ref() == nullptr) continue;
      // A failed resolve or a stream leaves the reference in place; init_range() then finds no
      // name, string or integer there and uses its default.
      if (auto r = resolve(*v); r && r->if_stream() == nullptr) *v = std::move(*r);
    }
    return range;
  }

  Result<std::vector<PageLabels::Range>> node(const PDFDict& dict, std::size_t depth) {
    // Kids written in place have no object number for `visited` to catch, so this limit is what
    // bounds their recursion. The root is depth 0.
    if (depth > limits::kMaxTreeDepth) {
      return fail(PdfError::syntax_error("page label tree too deep"));
    }
    std::vector<PageLabels::Range> out;
    if (const PDFObject* nums_value = dict.get("Nums")) {
      PDFObject nums = QUARNEL_TRY(resolve(*nums_value));
      const PDFArray* arr = nums.if_array();
      if (arr == nullptr) return fail(PdfError::type_error("array", nums.type_name()));
      // Keys and values alternate, and a last key without a value is ignored: [0 A 5 B 9] gives
      // ranges at 0 and 5.
      for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
        PDFObject key = QUARNEL_TRY(resolve((*arr)[i]));
        if (key.if_int() == nullptr) return fail(PdfError::type_error("int", key.type_name()));
        PDFObject value = QUARNEL_TRY(resolve((*arr)[i + 1]));
        const PDFDict* range = value.if_dict();
        // A value that is not a dictionary still adds a range, with empty labels, so the range
        // before it ends at the right page.
        out.emplace_back(*key.if_int(), range != nullptr ? followed_range(*range) : PDFDict());
      }
    }
    if (const PDFObject* kids_value = dict.get("Kids")) {
      PDFObject kids = QUARNEL_TRY(resolve(*kids_value));
      const PDFArray* arr = kids.if_array();
      if (arr == nullptr) return fail(PdfError::type_error("array", kids.type_name()));
      for (const PDFObject& kid_ref : *arr) {
        // A kid reached a second time (a cycle back to an ancestor, or a shared subtree) adds
        // nothing new; reading it again would loop or duplicate its ranges.
        if (const PDFObjRef* ref = kid_ref.if_ref(); ref && !visited.insert(ref->objid).second) {
          continue;
        }
        PDFObject kid = QUARNEL_TRY(resolve(kid_ref));
        const PDFDict* kid_dict = kid.if_dict();
        if (kid_dict == nullptr) return fail(PdfError::type_error("dict", kid.type_name()));
        auto sub = QUARNEL_TRY(node(*kid_dict, depth + 1));
        std::move(sub.begin(), sub.end(), std::back_inserter(out));
      }
    }
    // init_range() takes the next entry's start as the end of the current range, which holds only
    // in sorted order, whatever order the kids came in.
    std::stable_sort(
        out.begin(), out.end(),
        [](const PageLabels::Range& a, const PageLabels::Range& b) { return a.first < b.first; });
    return out;
  }
};

}  // namespace

Result<std::vector<PageLabels::Range>> PageLabels::parse_number_tree(const LabelObjectResolver& resolve,
                                                                     const PDFDict& node) {
  TreeWalk walk{resolve, {}};
  return walk.node(node, 0);
}

Result<PageLabels> PageLabels::create(const PDFObject& page_labels, std::size_t page_count,
                                      LabelObjectResolver resolve) {
  PDFObject root = QUARNEL_TRY(resolve(page_labels));
  const PDFDict* dict = root.if_dict();
  if (dict == nullptr) return fail(PdfError::type_error("dict", root.type_name()));
  PageLabels labels;
  labels.page_count_ = page_count;
  labels.ranges_ = QUARNEL_TRY(parse_number_tree(resolve, *dict));
  // front() and init_range(0) below need at least one range.
  if (labels.ranges_.empty()) return fail(PdfError::no_page_labels());
  // Pages before the first declared range get empty labels.
  if (labels.ranges_.front().first != 0)
    labels.ranges_.insert(labels.ranges_.begin(), Range(0, PDFDict()));
  // Must follow the insertion above, which shifts the indexes: with a tree starting at page 4,
  // range 0 is the blank one and the file's first range becomes 1.
  labels.init_range(0);
  return labels;
}

void PageLabels::init_range(std::size_t index) {
  if (index >= ranges_.size()) return;
  range_idx_ = index;
  const auto& [start, dict] = ranges_[index];
  current_page_ = start;
  LabelStyle style;
  const PDFObject* s = dict.get("S");
  if (s != nullptr && s->if_name() != nullptr) style.style = *s->if_name();
  const PDFObject* p = dict.get("P");
  const std::string* prefix = p != nullptr ? p->if_string() : nullptr;
  if (prefix != nullptr) style.prefix = prefix_text(*prefix);
  // A new object for each range, never a change to the old one, because labels already handed out
  // still point to it.
  style_ = std::make_shared<const LabelStyle>(std::move(style));
  const PDFObject* st = dict.get("St");
  current_value_ = st != nullptr && st->if_int() != nullptr ? *st->if_int() : 1;
  range_end_ = index + 1 < ranges_.size() ? std::optional<std::int64_t>(ranges_[index + 1].first)
                                          : std::nullopt;
}

std::string PageLabel::text() const {
  if (!style_) return {};
  std::string number;
  if (style_->style && style_->style->size() == 1) {
    // Roman and letter styles use only the low 32 bits, while 'D' prints the full signed value:
    // 4294967299 (2^32 + 3) in style 'a' gives "c".
    const auto low32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value_));
    const char style = (*style_->style)[0];
    switch (style) {
      case 'D':
        number = fmt::format("{}", value_);
        break;
      case 'r':
      case 'R':
        // A numeral grows by one "m" per thousand, so values above the limit are written in digits
        // to keep the text short.
        number =
            low32 > limits::kMaxRomanLabelValue ? fmt::format("{}", low32) : format_roman(low32);
        break;
      case 'a':
      case 'A':
        number = format_alpha(low32);
        break;
      default:
        break;
    }
    // Only the number is raised to upper case; the prefix keeps its own.
    if (style == 'R' || style == 'A') {
      for (char& c : number) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return style_->prefix + number;
}

std::string PageLabels::format_label() const { return PageLabel(style_, current_value_).text(); }

std::optional<PageLabel> PageLabels::next_label() {
  // The cast turns a negative page into a huge one, which ends the sequence.
  if (static_cast<std::uint64_t>(current_page_) >= page_count_) return std::nullopt;
  // With ranges 0 (style r) and 4 (style D), pages 0 to 3 give "i" to "iv"; page 4 enters the
  // second range, which resets the value, and gives "1".
  if (range_end_ && current_page_ >= *range_end_) init_range(range_idx_ + 1);
  PageLabel label(style_, current_value_);
  current_value_ = plus_one(current_value_);
  current_page_ = plus_one(current_page_);
  return label;
}

std::optional<std::string> PageLabels::next() {
  if (auto label = next_label()) return label->text();
  return std::nullopt;
}

// Greedy from the largest value down; the subtractive pairs in the table make 1994 come out as m,
// cm, xc, iv.
std::string format_roman(std::uint32_t n) {
  static constexpr std::pair<std::uint32_t, const char*> kNumerals[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, letters] : kNumerals) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  return out;
}

// There is no zero digit, hence the decrement before each division: 28 becomes 27, giving 'b' and
// leaving 1, which becomes 0 and puts 'a' in front, so "ab".
std::string format_alpha(std::uint32_t n) {
  std::string out;
  if (n == 0) return out;
  while (true) {
    --n;
    out.insert(out.begin(), static_cast<char>('a' + n % 26));
    if (n < 26) break;
    n /= 26;
  }
  return out;
}

Result<PageLabels> PDFDocument::get_page_labels() const {
  const PDFObject* value = catalog().get("PageLabels");
  if (value == nullptr) return fail(PdfError::no_page_labels());
  // Labels have always been bounded by the pages of the tree alone where the Count is
  // negative; they stay so (page_count() reads such a Count as 0).
  const auto count = page_tree_count();
  // No readable Count means no labels, and a negative one means practically no bound, so callers
  // need a limit of their own.
  const std::size_t bound = !count       ? 0
                            : *count < 0 ? std::numeric_limits<std::size_t>::max()
                                         : static_cast<std::size_t>(*count);
  return PageLabels::create(*value, bound,
                            [this](const PDFObject& obj) { return resolve_internal(obj); });
}

Result<std::vector<std::string>> collect_page_labels(const PDFDocument& doc) {
  PageLabels labels = QUARNEL_TRY(doc.get_page_labels());
  // The page index caps that unbounded case. Asking for it may build it first, with a label walk
  // separate from this one.
  const std::size_t bound = std::min(labels.page_count(), doc.page_index().len());
  std::vector<std::string> out;
  while (out.size() < bound) {
    auto label = labels.next();
    if (!label) break;
    out.push_back(std::move(*label));
  }
  return out;
}

}  // namespace quarnel
