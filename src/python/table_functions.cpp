/*
 * Extracts tables from an open document and returns them as nested Python lists, either for a list
 * of page geometries or for one page chosen by index. Both entry points turn their Python
 * arguments into C++ values first, because the extraction runs with the interpreter lock released.
 * They hold a shared borrow on the document until they return, and build lists only after checking
 * the result for an error. The table stream uses the same list conversion, so a change to the list
 * shape reaches it too.
 */
#include "signature.hpp"
#include "table_functions.hpp"

#include <utility>
#include <vector>

#include "api/table_extract.hpp"
#include "interp/interpreter_core.hpp"
#include "binding.hpp"
#include "interruptible.hpp"
#include "params.hpp"
#include "params_tables.hpp"
#include "py_document.hpp"

namespace quarnel::python {

// Nests tables, rows and cells in their given order: one table with a single row of "a" and a
// missing cell becomes [[["a", None]]]. No tables gives an empty list. Must be called with the
// interpreter lock held, as it creates Python objects throughout.
py::list tables_to_py(const std::vector<TableTexts>& tables) {
  py::list out;
  for (const TableTexts& table : tables) {
    py::list rows;
    for (const TableRowTexts& row : table) {
      py::list cells;
      for (const auto& cell : row) {
        park_if_exiting();
        if (cell) {
          cells.append(py::str(*cell));
        } else {
          // A missing cell becomes None, while a cell that is present but empty stays an empty
          // str, so callers can tell them apart.
          cells.append(py::none());
        }
      }
      rows.append(std::move(cells));
    }
    out.append(std::move(rows));
  }
  return out;
}

namespace {

// Sets only the layout parameters and the debug flag; every other option keeps its ExtractOptions
// default. An empty laparams is passed on as empty, not replaced here.
ExtractOptions table_options(std::optional<LAParams> laparams) {
  ExtractOptions options;
  options.laparams = std::move(laparams);
  options.debug_xobj = debug_xobj_from_environment();
  return options;
}

py::object extract_tables_from_document(py::handle doc_obj, py::handle geometries,
                                        py::handle table_settings, py::handle laparams) {
  PyPDFDocument& doc = document_arg(doc_obj, "doc");
  // Lasts until the function returns, so it also covers the time when the interpreter lock is
  // released and other Python threads can reach the same document.
  BorrowFlag::Shared borrow(doc.borrow);
  const LAParamsArg laparams_in(laparams);
  const TableSettings settings = parse_table_settings(table_settings);
  const ExtractOptions options = table_options(laparams_in.to_core());
  const std::vector<PageGeometry> geoms = parse_page_geometries(geometries);
  Result<std::vector<PageTables>> result = run_interruptible(
      [&] { return extract_tables_with_document_geometries(doc.inner, options, settings, geoms); });
  if (!result) raise_value_error(result.error(), "Failed to extract tables: ");
  py::list pages;
  for (const PageTables& page : *result) {
    // Building the lists holds the interpreter lock, so signals are checked once per page. A
    // nonzero return means a handler raised, and the throw below carries that pending exception.
    if (PyErr_CheckSignals() != 0) {
      // The tables are given away before the throw, not left to the unwinding. page refers into
      // them, so the loop cannot go on after this.
      release_later(std::move(*result));
      throw py::error_already_set();
    }
    // A page without tables still adds an empty list, so positions keep matching the extraction
    // result.
    pages.append(tables_to_py(page));
  }
  return pages;
}

py::object extract_tables_core(py::handle doc_obj, py::handle page_index_obj,
                               py::handle page_bbox_obj, py::handle mediabox_obj,
                               py::handle initial_doctop_obj, py::handle table_settings,
                               py::handle laparams, py::handle force_crop_obj) {
  PyPDFDocument& doc = document_arg(doc_obj, "doc");
  BorrowFlag::Shared borrow(doc.borrow);
  const std::uint64_t page_index = arg_u64(page_index_obj, "page_index");
  const auto page_bbox = arg_tuple<4>(page_bbox_obj, "page_bbox");
  const auto mediabox = arg_tuple<4>(mediabox_obj, "mediabox");
  const double initial_doctop = arg_f64(initial_doctop_obj, "initial_doctop");
  const LAParamsArg laparams_in(laparams);
  const bool force_crop = arg_bool(force_crop_obj, "force_crop");
  const TableSettings settings = parse_table_settings(table_settings);
  const ExtractOptions options = table_options(laparams_in.to_core());
  PageGeometry geometry;
  // The four numbers keep the caller's order, with no sorting here: (0, 0, 612, 792) becomes
  // BBox{0, 0, 612, 792}.
  geometry.page_bbox = BBox{page_bbox[0], page_bbox[1], page_bbox[2], page_bbox[3]};
  geometry.mediabox = mediabox;
  geometry.initial_doctop = initial_doctop;
  geometry.force_crop = force_crop;
  Result<PageTables> result = run_without_gil([&] {
    return extract_tables_for_page_indexed(doc.inner, page_index, geometry, options, settings);
  });
  if (!result) raise_value_error(result.error(), "Failed to extract tables: ");
  // One level shallower than extract_tables_from_document, as there is no list of pages: a lone
  // cell "a" comes back as [[["a"]]] here and as [[[["a"]]]] there.
  return tables_to_py(*result);
}

}  // namespace

void register_table_functions(py::module_& m) {
  def_function(
      m, "extract_tables_from_document",
      Signature("extract_tables_from_document",
                {"doc", "geometries", {"table_settings", py::none()}, {"laparams", py::none()}}),
      "extract_tables_from_document(doc, geometries, table_settings=None, laparams=None)\n--\n\n"
      "Extract tables from a document using per-page geometry.",
      [](const Args& a) { return extract_tables_from_document(a[0], a[1], a[2], a[3]); });
  def_function(
      m, "_extract_tables_core",
      Signature("_extract_tables_core",
                {"doc", "page_index", "page_bbox", "mediabox", {"initial_doctop", py::float_(0.0)},
                 {"table_settings", py::none()}, {"laparams", py::none()},
                 {"force_crop", py::bool_(false)}}),
      "_extract_tables_core(doc, page_index, page_bbox, mediabox, initial_doctop=0.0, "
      "table_settings=None, laparams=None, force_crop=False)\n--\n\nExtract the tables of one page.",
      [](const Args& a) {
        return extract_tables_core(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
      });
}

}  // namespace quarnel::python
