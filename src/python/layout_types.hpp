// The Python side of page layouts: plain owned values copied from the core layout objects, the
// Python classes around them (LTChar ... LTPage) and the conversions between the two.
//
// A page crosses into Python in O(1): LTPage keeps its core page by shared reference and
// converts the items only when it is first iterated. Every object yielded by iteration owns a
// copy of its value, so reading it never touches the page or the document again.
//
// Everything here runs with the interpreter lock held, except the core conversions
// (ltitem_to_py, from_core), which touch no Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding.hpp"
#include "layout/types/container.hpp"

namespace quarnel::python {

namespace py = pybind11;

using Box4 = std::array<double, 4>;
using Point2 = std::array<double, 2>;
using Colour = std::optional<std::vector<double>>;
// (command, points) per painted segment, as the page drew it.
using CorePath = std::optional<std::vector<std::pair<char32_t, std::vector<Point2>>>>;
using Dash = std::optional<std::pair<std::vector<double>, double>>;

struct PyLTChar {
  Box4 bbox{};
  std::string text;
  std::string fontname;
  double size = 0.0;
  bool upright = true;
  double adv = 0.0;
  std::array<double, 6> matrix{};
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;
  std::optional<std::string> ncs_name;
  std::optional<std::string> scs_name;
  Colour non_stroking_color;
  Colour stroking_color;

  static PyLTChar from_core(const LTChar& ch);
};

struct PyLTAnno {
  std::string text;
};

// What lines, rectangles and curves share.
struct PyPainted {
  Box4 bbox{};
  double linewidth = 0.0;
  bool stroke = false;
  bool fill = false;
  Colour non_stroking_color;
  Colour stroking_color;
  CorePath original_path;
  Dash dashing_style;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;
  BorrowFlag borrow;

  PyPainted() = default;
  PyPainted(const PyPainted& o);
  PyPainted& operator=(const PyPainted& o);
};

struct PyLTLine : PyPainted {
  Point2 p0{};
  Point2 p1{};
};
struct PyLTRect : PyPainted {};
struct PyLTCurve : PyPainted {
  std::vector<Point2> pts;
  bool evenodd = false;
};

struct PyLTImage {
  Box4 bbox{};
  std::string name;
  std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize;
  bool imagemask = false;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace;
};

struct PyLTItem;
using PyLTItemList = std::vector<PyLTItem>;

// The children of a container: built once, then shared read-only by every copy of the
// container and by the iterators over it, so that copying a container never copies its items.
class PyLTChildren {
 public:
  PyLTChildren() = default;
  explicit PyLTChildren(PyLTItemList items);
  std::size_t size() const;
  const PyLTItemList& list() const;
  const std::shared_ptr<const PyLTItemList>& shared() const { return list_; }

 private:
  std::shared_ptr<const PyLTItemList> list_;
};

struct PyLTFigure {
  Box4 bbox{};
  std::string name;
  std::array<double, 6> matrix{};
  PyLTChildren items;
};

// Text lines and boxes: a box and the children (characters and annotations for a line, lines
// for a box).
struct PyLTTextContainer {
  Box4 bbox{};
  PyLTChildren items;
};
struct PyLTTextLineHorizontal : PyLTTextContainer {
  // Either direction of core line; the caller picks the Python class by the direction.
  static PyLTTextLineHorizontal from_core(const LTComponent& bbox,
                                          const std::vector<TextLineElement>& elements);
};
struct PyLTTextLineVertical : PyLTTextContainer {};
struct PyLTTextBoxHorizontal : PyLTTextContainer {};
struct PyLTTextBoxVertical : PyLTTextContainer {};

struct PyLTPage {
  static constexpr std::size_t kUnknownLen = static_cast<std::size_t>(-1);

  std::int32_t pageid = 0;
  double rotate = 0.0;
  Box4 bbox{};
  // The converted items, built by the first iteration and never replaced; shared read-only
  // with the iterators that walk it.
  mutable std::mutex items_mu;
  mutable std::shared_ptr<const PyLTItemList> items;
  std::shared_ptr<const LTPage> core;
  mutable std::atomic<std::size_t> items_len{kUnknownLen};

  PyLTPage() = default;
  PyLTPage(const PyLTPage& o);
  PyLTPage& operator=(const PyLTPage&) = delete;

  // The items, converting them on the first call.
  std::shared_ptr<const PyLTItemList> converted_items() const;
  std::size_t len() const;
};

struct PyLTItem {
  std::variant<PyLTChar, PyLTRect, PyLTLine, PyLTCurve, PyLTAnno, PyLTTextLineHorizontal,
               PyLTTextLineVertical, PyLTTextBoxHorizontal, PyLTTextBoxVertical, PyLTImage,
               PyLTFigure, std::unique_ptr<PyLTPage>>
      value;

  PyLTItem() = default;
  template <typename T>
  explicit PyLTItem(T v) : value(std::move(v)) {}
  PyLTItem(const PyLTItem& o);
  PyLTItem(PyLTItem&&) noexcept = default;
  PyLTItem& operator=(const PyLTItem& o);
  PyLTItem& operator=(PyLTItem&&) noexcept = default;
};

inline PyLTChildren::PyLTChildren(PyLTItemList items)
    : list_(std::make_shared<const PyLTItemList>(std::move(items))) {}
inline std::size_t PyLTChildren::size() const { return list_ ? list_->size() : 0; }
inline const PyLTItemList& PyLTChildren::list() const {
  static const PyLTItemList empty;
  return list_ ? *list_ : empty;
}

// Core item to its Python-side value. Never fails; touches no Python object.
PyLTItem ltitem_to_py(const LTItem& item);
// A core page to its Python-side value, holding the page by shared reference; nothing is
// converted yet.
PyLTPage ltpage_to_py(LTPage page);

// New Python LTPage objects, one per page in order (interpreter lock held).
py::object make_py_page(PyLTPage page);
py::list make_py_page_list(std::vector<LTPage> pages);
// The Python object of one item, with the plain attributes of its kind written into its
// instance dictionary.
py::object make_py_item(PyLTItem item);

// Iterators over child lists (pages, figures, text lines and boxes).
py::object make_page_iter(std::shared_ptr<const PyLTItemList> items);

// ---- values read back from Python (the LTLine/LTRect/LTCurve constructors and setters) ----
Colour parse_color(py::handle obj);
Dash parse_dashing(py::handle obj);
CorePath parse_original_path(py::handle obj);
py::object original_path_to_py(const CorePath& path);

// ---- registration (layout.cpp calls these in the module's order) ----
void register_lt_page(py::module_& m);
void register_lt_char(py::module_& m);
void register_lt_text(py::module_& m);   // the four text line and box classes
void register_lt_image(py::module_& m);
void register_lt_figure(py::module_& m);
void register_lt_graphics(py::module_& m);  // LTRect, LTLine, LTCurve
void register_lt_anno(py::module_& m);

// Shared helpers of the class files.
py::tuple box_tuple(const Box4& b);
template <typename T>
void add_box_members(py::class_<T>& cls) {
  cls.def_property_readonly("x0", [](const T& s) { return s.bbox[0]; });
  cls.def_property_readonly("y0", [](const T& s) { return s.bbox[1]; });
  cls.def_property_readonly("x1", [](const T& s) { return s.bbox[2]; });
  cls.def_property_readonly("y1", [](const T& s) { return s.bbox[3]; });
  cls.def_property_readonly("width", [](const T& s) { return s.bbox[2] - s.bbox[0]; });
  cls.def_property_readonly("height", [](const T& s) { return s.bbox[3] - s.bbox[1]; });
  cls.def_property_readonly(
      "bbox", [](const T& s) { return box_tuple(s.bbox); }, "Get bounding box as (x0, y0, x1, y1)");
}
py::object colour_to_py(const Colour& c);
py::object opt_int_to_py(const std::optional<std::int32_t>& v);
py::object opt_str_to_py(const std::optional<std::string>& v);
py::str utf8_to_py(const std::string& s);
// The quoted form of reprs: "..." with \" \\ \n \r \t \0 and \u{hex} escapes.
std::string quoted(const std::string& utf8);

}  // namespace quarnel::python
