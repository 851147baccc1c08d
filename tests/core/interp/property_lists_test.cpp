// Objects named inside marked-content property lists: converted once per document whatever
// their size or shape, shared by every list, and no list loses its MCID.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "interp/property_lists.hpp"
#include "limits.hpp"
#include "utils/cancel.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

using namespace test;

// Keeps, for each begin_tag, its MCID and the X value it was given (null when left out).
struct TagDevice : PDFDevice {
  std::vector<std::int64_t> mcids;
  std::vector<const PDFStackValue*> xs;
  void begin_tag(PDFTagName, const PDFStackDict* props) {
    const PDFStackValue* mcid = props ? find_property(*props, "MCID") : nullptr;
    mcids.push_back(mcid && mcid->if_int() ? *mcid->if_int() : -1);
    const PDFStackValue* x = props ? find_property(*props, "X") : nullptr;
    xs.push_back(x ? &x->resolved() : nullptr);
  }
};

// A document that keeps its converted lists, as a loaded one does.
struct ListsDocument : MemoryDocument {
  mutable PropertyListCache lists;
  PropertyListCache* property_lists() const override { return &lists; }
};

PDFObject zeros(std::size_t n) { return PDFObject::make_array(std::vector<PDFObject>(n, integer(0))); }

// Object 5, named by every list, and the objects it leads to; how many of them are converted
// as their own (the objects the lists name through 5); whether 5 holds the large value inside
// an array of its own (what the bound leaves out is then that value, not 5).
struct Named {
  const char* name;
  std::function<void(MemoryDocument&, std::size_t)> add;
  std::uint64_t parts;
  bool wraps = false;
};

const std::vector<Named>& named_shapes() {
  static const std::vector<Named> shapes = {
      {"array", [](MemoryDocument& d, std::size_t n) { d.add(5, zeros(n)); }, 1},
      {"dictionary",
       [](MemoryDocument& d, std::size_t n) {
         std::vector<PDFDict::Entry> e;
         for (std::size_t i = 0; i < n; ++i) e.emplace_back("K" + std::to_string(i), integer(0));
         d.add(5, dict_obj(std::move(e)));
       },
       1},
      {"reference chain",  // 5 is 6 0 R, 6 is 7 0 R, 7 the array
       [](MemoryDocument& d, std::size_t n) {
         d.add(5, ref(6));
         d.add(6, ref(7));
         d.add(7, zeros(n));
       },
       1},
      {"chain of arrays",  // 5 is [6 0 R], ..., 24 is [25 0 R], 25 the array
       [](MemoryDocument& d, std::size_t n) {
         for (std::uint32_t i = 5; i < 25; ++i) d.add(i, PDFObject::make_array({ref(i + 1)}));
         d.add(25, zeros(n));
       },
       21, true},
      {"cycle",  // 5 is [6 0 R 0 0 ...], 6 is [5 0 R]
       [](MemoryDocument& d, std::size_t n) {
         PDFArray a{ref(6)};
         a.resize(n, integer(0));
         d.add(5, PDFObject::make_array(std::move(a)));
         d.add(6, PDFObject::make_array({ref(5)}));
       },
       2},
      {"cycle through itself",  // 5 is << /Self 5 0 R /Data [0 0 ...] >>
       [](MemoryDocument& d, std::size_t n) {
         d.add(5, dict_obj({{"Self", ref(5)}, {"Data", zeros(n)}}));
       },
       1},
  };
  return shapes;
}

struct Counts {
  std::uint64_t values = 0, made = 0;
};

// `pages` pages, each naming `lists_a_page` of the lists << /MCID i /X 5 0 R >> (objects
// 1000 + i) from its /Properties; every begin_tag lands in `device`.
Counts run_lists(const Named& shape, std::size_t n, std::size_t pages, std::size_t lists_a_page,
                 TagDevice& device) {
  ListsDocument doc;
  shape.add(doc, n);
  const std::size_t lists = pages * lists_a_page;
  for (std::size_t i = 0; i < lists; ++i)
    doc.add(static_cast<std::uint32_t>(1000 + i),
            dict_obj({{"MCID", integer(static_cast<std::int64_t>(i))}, {"X", ref(5)}}));
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  PDFPageInterpreter<TagDevice> interp{mgr, device};
  const Counts before{property_values_converted(), made_count(MadeKind::PropertyList)};
  for (std::size_t p = 0; p < pages; ++p) {
    std::vector<PDFDict::Entry> names;
    std::string content;
    for (std::size_t k = 0; k < lists_a_page; ++k) {
      const std::size_t i = p * lists_a_page + k;
      names.emplace_back("P" + std::to_string(i), ref(static_cast<std::uint32_t>(1000 + i)));
      content += "/Span /P" + std::to_string(i) + " BDC EMC ";
    }
    ContentPage page;
    page.pageid = static_cast<std::uint32_t>(p + 1);
    page.resources = dict({{"Properties", dict_obj(std::move(names))}});
    page.contents.push_back(PdfBytes::from_string(std::move(content)));
    interp.process_page(page, &doc);
  }
  return {property_values_converted() - before.values,
          made_count(MadeKind::PropertyList) - before.made};
}

TEST(PropertyLists, AnObjectNamedByEveryListIsConvertedOncePerDocument) {
  // 2,000 and 4,000 lists on one page, and one list a page over 2,000 pages. Converting 5
  // again for each list cost gigabytes once (2,000 x 65,536 values); holding a budget summed
  // over a page's lists instead left all lists but the first without their MCID.
  struct Layout {
    std::size_t pages, lists_a_page;
  };
  for (const Named& shape : named_shapes()) {
    for (const Layout layout : {Layout{1, 2000}, Layout{1, 4000}, Layout{2000, 1}}) {
      // Past the bound on its own (left out of every list, once) and just under it (shared).
      for (const std::size_t n : {std::size_t{70000}, std::size_t{60000}}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(layout.pages) + " pages of " +
                     std::to_string(layout.lists_a_page) + " lists, " + std::to_string(n));
        TagDevice device;
        const Counts counts = run_lists(shape, n, layout.pages, layout.lists_a_page, device);
        const std::size_t lists = layout.pages * layout.lists_a_page;
        ASSERT_EQ(device.mcids.size(), lists);
        for (std::size_t i = 0; i < lists; ++i) ASSERT_EQ(device.mcids[i], std::int64_t(i));
        // Each list, then 5 and what it leads to, each once: at most the bound's worth of
        // values for each of those, and a few values a list.
        EXPECT_EQ(counts.made, lists + shape.parts);
        EXPECT_LE(counts.values, shape.parts * limits::kMaxPropertyValuesPerList + 4 * lists);
        const bool fits = n < 65000 || shape.wraps;
        for (std::size_t i = 0; i < lists; ++i) {
          ASSERT_EQ(device.xs[i] != nullptr, fits) << i;
          ASSERT_EQ(device.xs[i], device.xs[0]) << i;  // one value, shared
        }
      }
    }
  }
}

TEST(PropertyLists, ACancelledConversionIsKeptByNoOne) {
  // Stopped part-way by Ctrl-C, a conversion is not what the list converts to: the next call
  // makes it whole instead of finding the cut one.
  ListsDocument doc;
  doc.add(5, zeros(60000));
  doc.add(7, dict_obj({{"MCID", integer(3)}, {"X", ref(5)}}));
  const PDFObject entry = ref(7);
  CancelToken stop;
  stop.request();
  EXPECT_TRUE(convert_property_list(entry, nullptr, &doc, &doc.lists, &stop));
  EXPECT_EQ(doc.lists.size(), 0u);
  const std::uint64_t before = made_count(MadeKind::PropertyList);
  auto whole = convert_property_list(entry, nullptr, &doc, &doc.lists, nullptr);
  EXPECT_EQ(made_count(MadeKind::PropertyList) - before, 2u);  // the list and 5
  ASSERT_TRUE(whole && whole->value && whole->value->if_dict());
  const PDFStackValue* x = find_property(whole->value->if_dict()->entries, "X");
  ASSERT_NE(x, nullptr);
  const auto* items = std::get_if<PDFStackValue::Array>(&x->value());
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->items.size(), 60000u);
}

}  // namespace
}  // namespace quarnel
