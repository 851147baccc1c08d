// Page labels: numbering styles, ranges and the number tree, over objects given directly, and
// over real files through the page walk and the page index.
#include "document/page_labels.hpp"

#include <gtest/gtest.h>

#include <map>

#include "document/page_index.hpp"
#include "security_test_util.hpp"

namespace quarnel {
namespace {

// A tiny object store: references resolve through the map, everything else is itself.
struct Store {
  // Keyed by object number alone, so two references that differ just in generation reach the same
  // object.
  std::map<std::uint32_t, PDFObject> objects;
  // The returned function captures this, so the Store has to outlive the resolver and whatever
  // holds it.
  LabelObjectResolver resolver() const {
    return [this](const PDFObject& o) -> Result<PDFObject> {
      const PDFObjRef* ref = o.if_ref();
      // Direct objects pass through unchanged. Only one step is followed: a map entry that is
      // itself a reference comes back as a reference.
      if (ref == nullptr) return o;
      auto it = objects.find(ref->objid);
      // A dangling reference becomes an error instead of a null object; the "missing object" case
      // below expects its text for id 99.
      if (it == objects.end()) return fail(PdfError::object_not_found(ref->objid));
      return it->second;
    };
  }
};

PDFObject name(const char* n) {
  return PDFObject::make_name(n);
}
PDFObject num(std::int64_t v) {
  return PDFObject::make_int(v);
}
// Takes a C string, so the text ends at the first zero byte. The UTF-16 prefix below contains zero
// bytes and is therefore built from a std::string with an explicit length of 6.
PDFObject str(const char* s) {
  return PDFObject::make_string(s);
}
PDFObject ref(std::uint32_t id) {
  return PDFObject::make_ref({id, 0});
}
PDFObject dict(std::vector<PDFDict::Entry> entries) {
  return PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
}
PDFObject array(PDFArray items) {
  return PDFObject::make_array(std::move(items));
}
// Builds a leaf node of the number tree. The items alternate: a zero-based page index, then the
// label dictionary that applies from that page on.
PDFObject nums(PDFArray items) {
  return dict({{"Nums", array(std::move(items))}});
}

// Drains the label generator into a vector, passing on an error from create unchanged so that
// tests can compare its text. The default Store is a temporary that lives until the caller's full
// expression ends, which covers the resolver's use in here.
Result<std::vector<std::string>> labels_of(const PDFObject& tree, std::size_t pages,
                                           const Store& store = Store()) {
  auto labels = PageLabels::create(tree, pages, store.resolver());
  if (!labels) return fail(labels.error());
  // The loop ends when next() gives an empty optional. The page count is no exact size for the
  // result, since a repeated range start can add a label.
  std::vector<std::string> out;
  while (auto l = labels->next()) out.push_back(*l);
  return out;
}

using Labels = std::vector<std::string>;

TEST(PageLabelsTest, RangesAndStyles) {
  struct Case {
    const char* what;
    PDFObject tree;
    std::size_t pages;
    Labels expected;
  } cases[] = {
      {"roman then decimal",
       nums({num(0), dict({{"S", name("r")}}), num(4), dict({{"S", name("D")}, {"St", num(1)}})}),
       6,
       {"i", "ii", "iii", "iv", "1", "2"}},
      {"prefix and start",
       nums({num(0), dict({{"P", str("A-")}, {"S", name("D")}, {"St", num(8)}})}),
       3,
       {"A-8", "A-9", "A-10"}},
      {"first range after page 0", nums({num(2), dict({{"S", name("a")}})}), 4, {"", "", "a", "b"}},
      {"upper letters from 28",
       nums({num(0), dict({{"S", name("A")}, {"St", num(28)}})}),
       2,
       {"AB", "AC"}},
      {"unknown style keeps the prefix",
       nums({num(0), dict({{"S", name("X")}, {"P", str("p")}})}),
       2,
       {"p", "p"}},
      {"no style", nums({num(0), dict({{"P", str("x")}})}), 1, {"x"}},
      {"two ranges at one page: the page goes back",
       nums({num(0), dict({{"S", name("D")}}), num(3), dict({{"S", name("r")}}), num(3),
             dict({{"S", name("a")}})}),
       5,
       {"1", "2", "3", "i", "a", "b"}},
      {"upper roman and negative decimal",
       nums({num(0), dict({{"S", name("R")}, {"St", num(1994)}}), num(1),
             dict({{"S", name("D")}, {"St", num(-1)}})}),
       3,
       {"MCMXCIV", "-1", "0"}},
      {"count of zero gives nothing", nums({num(0), dict({{"S", name("D")}})}), 0, {}},
      {"a range value that is no dictionary", nums({num(0), num(5)}), 1, {""}},
      {"prefix that is not UTF-8",
       nums({num(0), dict({{"P", str("\xE4-")}, {"S", name("D")}})}),
       1,
       {"1"}},
      {"UTF-16 prefix with its mark",
       nums({num(0), dict({{"P", PDFObject::make_string(std::string("\xFE\xFF\x00\xC4\x00-", 6))},
                           {"S", name("D")}})}),
       1,
       {"\u00C4-1"}},
      {"UTF-8 prefix with its mark",
       nums({num(0), dict({{"P", str("\xEF\xBB\xBFPre")}, {"S", name("r")}})}),
       1,
       {"Prei"}},
      {"odd last element ignored", nums({num(0), dict({{"S", name("D")}}), num(7)}), 2, {"1", "2"}},
  };
  // Two cases worth tracing: St 28 in letters is 26 + 2, so "AB" and then "AC". With two ranges
  // starting at page 3, that page is labelled by both, "i" and then "a", so five pages give six
  // labels.
  for (auto& c : cases) {
    auto got = labels_of(c.tree, c.pages);
    // Stops the test here, because got is dereferenced on the next line.
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.what;
  }
}

TEST(PageLabelsTest, KidsAreSortedAndFollowedOnce) {
  Store store;
  // The leaf for the later pages is listed first among the kids, so the expected order comes out
  // only if ranges are sorted by key.
  store.objects[10] = nums({num(5), dict({{"S", name("a")}})});
  store.objects[11] = nums({num(0), dict({{"S", name("D")}})});
  // Node 12 lists itself and an already seen leaf: neither loops nor repeats a range.
  store.objects[12] = dict({{"Kids", array({ref(10), ref(11), ref(12), ref(10)})}});
  // The root itself is passed as a reference, so it has to go through the resolver too. Pages 0 to
  // 4 take "1" to "5" from object 11, and pages 5 and 6 take "a" and "b" from object 10.
  auto got = labels_of(ref(12), 7, store);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, (Labels{"1", "2", "3", "4", "5", "a", "b"}));
}

TEST(PageLabelsTest, MalformedTreesFail) {
  Store store;
  struct Case {
    const char* what;
    PDFObject tree;
    std::string message;
  } cases[] = {
      {"real key", nums({PDFObject::make_real(1.0), dict({})}),
       "type error: expected int, got real"},
      {"Nums not an array", dict({{"Nums", num(3)}}), "type error: expected array, got int"},
      {"kid not a dictionary", dict({{"Kids", array({num(1)})}}),
       "type error: expected dict, got int"},
      {"missing object", dict({{"Kids", array({ref(99)})}}), "PDF object not found: 99"},
      {"no entries", nums({}), "document has no page labels"},
      {"not a dictionary", array({}), "type error: expected dict, got array"},
  };
  // A tree without entries is an error here, unlike a valid tree asked for zero pages, which
  // succeeds with an empty list.
  for (auto& c : cases) {
    auto got = labels_of(c.tree, 3, store);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().to_string(), c.message) << c.what;
  }
  // A chain of distinct kids deeper than the walk allows fails instead of exhausting the stack.
  for (std::uint32_t id = 1; id <= 400; ++id) {
    // Each node points to the next id, and node 400 is a valid leaf. With no cycle and no missing
    // object in the chain, depth is the one thing left to fail on.
    store.objects[id] =
        id == 400 ? nums({num(0), dict({})}) : dict({{"Kids", array({ref(id + 1)})}});
  }
  auto deep = labels_of(ref(1), 1, store);
  ASSERT_FALSE(deep.has_value());
  // The kind is compared rather than the message, so the wording of the depth error can change
  // freely.
  EXPECT_EQ(deep.error().kind(), PdfError::Kind::SyntaxError);
}

TEST(PageLabelsTest, NumberFormats) {
  // Letters count without a zero digit, so 0 has no spelling and gives an empty string.
  EXPECT_EQ(format_alpha(0), "");
  EXPECT_EQ(format_alpha(1), "a");
  EXPECT_EQ(format_alpha(26), "z");
  EXPECT_EQ(format_alpha(27), "aa");
  EXPECT_EQ(format_alpha(28), "ab");
  // 52 is 1 * 26 + 26, hence "a" then "z"; 53 carries over to "ba". Likewise 702 is 26 * 26 + 26,
  // the last two-letter value, before "aaa".
  EXPECT_EQ(format_alpha(52), "az");
  EXPECT_EQ(format_alpha(53), "ba");
  EXPECT_EQ(format_alpha(702), "zz");
  EXPECT_EQ(format_alpha(703), "aaa");
  // The largest 32-bit unsigned value, which needs seven letters.
  EXPECT_EQ(format_alpha(4294967295u), "mwlqkwu");
  EXPECT_EQ(format_roman(0), "");
  EXPECT_EQ(format_roman(4), "iv");
  EXPECT_EQ(format_roman(1994), "mcmxciv");
  // Roman thousands simply repeat, so values past 3999 still have a spelling.
  EXPECT_EQ(format_roman(4000), "mmmm");
  // Past the Roman-numeral bound a label is written in digits (one letter per thousand
  // would make each label megabytes long).
  auto big = labels_of(nums({num(0), dict({{"S", name("r")}, {"St", num(4294967295)}})}), 1);
  EXPECT_EQ(big.value(), Labels{"4294967295"});
}

TEST(PageLabelsTest, StartValuesAtTheTopOfTheRangeDoNotOverflow) {
  // Two pages are requested so that the walk has to step past INT64_MAX; the assertion covers the
  // first label.
  auto got = labels_of(nums({num(0), dict({{"S", name("D")}, {"St", num(INT64_MAX)}})}), 2);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0], "9223372036854775807");
}

// The labels that the page walk and the page index attach, for files with label trees.
const Labels kAcrobatLabels = {
    "",  "",  "i", "ii", "iii", "iv", "v",  "",      "",  "vi", "vii", "",     "2",   "3",  "4",
    "6", "7", "8", "9",  "",    "12", "13", "16059", "l", "li", "lii", "liii", "liv", "lv", "liv"};

TEST(PageLabelsTest, RealFilesThroughPageWalkAndIndex) {
  // Without the corpus the test is reported as skipped, not failed.
  if (!std::filesystem::exists(testing::corpus_dir() / "structure"))
    GTEST_SKIP() << "corpus folder absent";
  struct Case {
    const char* file;
    const char* password;
    Labels expected;
  } cases[] = {
      {"structure/qpdf-page-labels.pdf",
       "",
       {"pre-", "pre-", "pre-", "pre-", "iv", "v", "vi", "vii", "p", "q", "r"}},
      {"structure/pdfjs-page-labels.pdf",
       "",
       {"i", "ii", "iii", "iv", "1", "2", "3", "a", "b", "4", "5"}},
      // A PDF 2.0 prefix in UTF-8 with its byte-order mark.
      {"text/pdf20-utf8-strings.pdf", "", {"Prefixi"}},
      // Encrypted prefixes (empty strings under AES-256), restarts and a large start value.
      {"encryption/qpdf-R4-rc4-empty-user.pdf", "", kAcrobatLabels},
      {"encryption/qpdf-R6-aes256.pdf", "view", kAcrobatLabels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = testing::open_file(testing::corpus_dir() / c.file, c.password);
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    Labels walked, indexed;
    auto text = [](const std::optional<PageLabel>& l) { return l ? l->text() : "<none>"; };
    auto pages = PDFPage::create_pages(**doc);
    while (auto page = pages.next()) {
      // The iterator wraps a result in an optional: an empty optional ends the walk, while a page
      // that failed to load arrives as an error and stops the test.
      ASSERT_TRUE(page->has_value());
      walked.push_back(text((*page)->label));
    }
    // The index holds its own label for each page, so it is read separately from the walk.
    for (const auto& ref : (*doc)->page_index().pages)
      indexed.push_back(text(ref.label));
    EXPECT_EQ(walked, c.expected);
    EXPECT_EQ(indexed, c.expected);
    // The third route computes the labels straight from the document; all three must agree page
    // for page.
    EXPECT_EQ(collect_page_labels(**doc).value(), c.expected);
  }
}

}  // namespace
}  // namespace quarnel
