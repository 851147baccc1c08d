/*
 * Runs table extraction on PDF fixtures and compares the cell texts. Each test opens a fixture,
 * gets its page geometries and passes both to the extractor, whose result nests as page, table,
 * row, cell. The geometry list has to match the selected pages one for one. The thread count is
 * the one setting that outlives a call, so the test that changes it sets it again at its end.
 */
#include "api/table_extract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/table_fixtures.hpp"

namespace quarnel {
namespace {

using test::geometries;
using test::open_table_fixture;

using S = std::optional<std::string>;

// Prints one page's tables for failure messages. An empty cell shows as "[]" and a missing one as
// "None", so the two can be told apart.
std::string dump(const std::vector<TableTexts>& tables) {
  std::string s;
  for (const auto& t : tables) {
    for (const auto& row : t) {
      for (const auto& c : row) s += (c ? "[" + *c + "]" : std::string("None")) + " ";
      s += "\n";
    }
    s += "--\n";
  }
  return s;
}

TEST(TableExtractTest, RuledLatexTable) {
  auto doc = open_table_fixture("latex-ruled.pdf");
  ASSERT_TRUE(doc);
  auto r = extract_tables_with_document_geometries(doc, {}, {}, geometries(*doc, 1));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  const TableTexts want = {{S("Name"), S("City"), S("Score")},
                           {S("Alice"), S("Paris"), S("12")},
                           {S("Bob"), S("Oslo"), S("7")},
                           {S("Carol"), S("Lima"), S("30")}};
  ASSERT_EQ((*r)[0].size(), 1u) << dump((*r)[0]);
  EXPECT_EQ((*r)[0][0], want) << dump((*r)[0]);
}

TEST(TableExtractTest, LibreOfficeSheetWithMergedAndEmptyCells) {
  auto doc = open_table_fixture("libreoffice-merged.pdf");
  ASSERT_TRUE(doc);
  auto r = extract_tables_with_document_geometries(doc, {}, {}, geometries(*doc, 1));
  ASSERT_TRUE(r) << r.error().to_string();
  // nullopt marks a grid position without a cell of its own, here the one covered by "Merged
  // note"; an empty string is a cell that exists but has no text.
  const TableTexts want = {{S("Fruit"), S("Colour"), S("Price")},
                           {S("Apple"), S("Merged note"), std::nullopt},
                           {S("Banana"), S("Yellow"), S("")},
                           {S("Cherry"), S("Red"), S("4.50")}};
  ASSERT_EQ((*r)[0].size(), 1u) << dump((*r)[0]);
  EXPECT_EQ((*r)[0][0], want) << dump((*r)[0]);
}

TEST(TableExtractTest, UnruledTableNeedsTheTextStrategy) {
  auto doc = open_table_fixture("latex-unruled.pdf");
  ASSERT_TRUE(doc);
  const auto geoms = geometries(*doc, 1);
  TableSettings s;
  auto r = extract_tables_with_document_geometries(doc, {}, s, geoms);
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)[0].empty());  // no rulings: skipped under Auto
  s.vertical_strategy = s.horizontal_strategy = "text";
  r = extract_tables_with_document_geometries(doc, {}, s, geoms);
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)[0].size(), 1u) << dump((*r)[0]);
  const TableTexts want = {{S("Planet"), S("Moons"), S("Ring")},
                           {S("Mercury"), S("0"), S("no")},
                           {S("Jupiter"), S("95"), S("yes")},
                           {S("Saturn"), S("146"), S("yes")},
                           {S("Neptune"), S("16"), S("yes")}};
  EXPECT_EQ((*r)[0][0], want) << dump((*r)[0]);
  // Under Always the same text settings yield no table, yet the page keeps its entry in the
  // result.
  s.probe_policy = TableProbePolicy::Always;
  r = extract_tables_with_document_geometries(doc, {}, s, geoms);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0].empty());
}

TEST(TableExtractTest, PageSelectionGeometryCountAndFailures) {
  auto doc = open_table_fixture("ruled-pages.pdf");
  ASSERT_TRUE(doc);
  const auto all = geometries(*doc, 40);
  ExtractOptions one;
  one.page_numbers = std::vector<std::size_t>{2};
  // Page numbers count from 0, so 2 selects the page labelled P3, and only that page's geometry is
  // passed.
  auto r = extract_tables_with_document_geometries(doc, one, {}, {all[2]});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ((*r)[0].size(), 1u);
  EXPECT_EQ((*r)[0][0][0][0], S("R1P3"));

  r = extract_tables_with_document_geometries(doc, one, {}, {all[2], all[3]});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "decode error: geometry count mismatch: expected 1, got 2");

  // An empty list selects no pages, unlike an unset one, which selects them all; with zero
  // geometries the counts agree and the call succeeds.
  ExtractOptions none;
  none.page_numbers = std::vector<std::size_t>{};
  r = extract_tables_with_document_geometries(doc, none, {}, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  // This result has no page level: the indices are table, row, cell, so [0][24][0] is the first
  // cell of row 25.
  auto single = extract_tables_for_page_indexed(doc, 39, all[39], {}, {});
  ASSERT_TRUE(single);
  EXPECT_EQ((*single)[0][24][0], S("R25P40"));
  // Index 39 is the last page, so 40 must fail even though a valid geometry is given.
  EXPECT_FALSE(extract_tables_for_page_indexed(doc, 40, all[0], {}, {}));
}

TEST(TableExtractTest, ParallelResultsKeepPageOrder) {
  auto doc = open_table_fixture("ruled-pages.pdf");
  ASSERT_TRUE(doc);
  const auto geoms = geometries(*doc, 40);
  set_table_thread_count_for_testing(1);
  auto serial = extract_tables_with_document_geometries(doc, {}, {}, geoms);
  set_table_thread_count_for_testing(6);
  auto parallel = extract_tables_with_document_geometries(doc, {}, {}, geoms);
  // Set before the assertions, because a failing ASSERT leaves the test at once and would keep 6
  // threads in force for later tests.
  set_table_thread_count_for_testing(0);
  ASSERT_TRUE(serial);
  ASSERT_TRUE(parallel);
  EXPECT_EQ(*serial, *parallel);
  ASSERT_EQ(parallel->size(), 40u);
  // Equal results alone would not show that both runs misplaced pages alike, so the label ties
  // each entry to its page: entry 0 reads R1P1, entry 39 R1P40.
  for (std::size_t p = 0; p < 40; ++p) {
    ASSERT_EQ((*parallel)[p].size(), 1u);
    EXPECT_EQ((*parallel)[p][0].size(), 25u);
    EXPECT_EQ((*parallel)[p][0][0][0], S("R1P" + std::to_string(p + 1)));
  }
}

}  // namespace
}  // namespace quarnel
