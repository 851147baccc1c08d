// The Python side of page layouts: the values behind the Python classes (LTChar ... LTPage),
// the classes themselves and the conversions between the two.
//
// A page crosses into Python in O(1): LTPage keeps its core page by shared reference and never
// converts it as a whole. Iterating a page or a container reads the core list in place and makes
// each yielded object as it is reached: a character shares the core character (and so the page)
// read-only, a text line or box shares its core children, and the graphics take copies (Python
// code may change those). Nothing in the core page ever changes, so sharing it is not
// observable, and the page is held once however often it is iterated.
//
// Characters, annotations, text lines and text boxes write their instance dictionary when it is
// first asked for (reading `__dict__`, or setting or deleting any attribute), with the entries
// they would have had at creation; every entry is also a member of the class, and reading
// members never makes the dictionary.
//
// Everything here runs with the interpreter lock held, except the core conversions
// (ltitem_to_py), which touch no Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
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

// A character: the core character, shared read-only with the page it came from.
struct PyLTChar {
  Box4 bbox{};
  std::shared_ptr<const LTChar> core;
  // Made by iteration, instance dictionary not yet written.
  mutable bool dict_pending = false;

  const LTChar& value() const { return *core; }
};

struct PyLTAnno {
  std::string text;
  mutable bool dict_pending = false;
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
  // Moves allocate nothing: items move while memory may be running out (a copy's failed
  // allocation inside a noexcept move would end the process). The borrow flag stays fresh.
  PyPainted(PyPainted&& o) noexcept;
  PyPainted& operator=(PyPainted&& o) noexcept;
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
  std::optional<std::string> file;
};

struct PyLTItem;
struct PyLTPage;

// A list inside a core page.
using CoreListRef =
    std::variant<const std::vector<LTItem>*, const std::vector<TextLineElement>*,
                 const std::vector<LTTextLineHorizontal>*, const std::vector<LTTextLineVertical>*>;

// The children of a container: a list inside a core page kept alive by `owner` (none: no
// children). Copying a container shares its children instead of copying them.
class PyLTChildren {
 public:
  PyLTChildren() = default;
  template <typename List>
  PyLTChildren(std::shared_ptr<const void> owner, const List* list)
      : owner_(std::move(owner)), core_(list) {}

  std::size_t size() const;
  // A new value of the child at `i` (< size()).
  PyLTItem at(std::size_t i) const;
  // The characters and annotations of a text line, when this is such a list; else null.
  const std::vector<TextLineElement>* elements() const {
    if (!core_) return nullptr;
    const auto* list = std::get_if<const std::vector<TextLineElement>*>(&*core_);
    return list != nullptr ? *list : nullptr;
  }
  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
  std::optional<CoreListRef> core_;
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
  mutable bool dict_pending = false;
};
struct PyLTTextLineHorizontal : PyLTTextContainer {};
struct PyLTTextLineVertical : PyLTTextContainer {};
struct PyLTTextBoxHorizontal : PyLTTextContainer {};
struct PyLTTextBoxVertical : PyLTTextContainer {};

struct PyLTPage {
  std::int32_t pageid = 0;
  double rotate = 0.0;
  Box4 bbox{};
  // The laid-out page, shared read-only with every copy, iterator and yielded object.
  std::shared_ptr<const LTPage> core;

  std::size_t len() const { return core ? core->container.items.size() : 0; }
  PyLTChildren children() const;
};

struct PyLTItem {
  std::variant<PyLTChar, PyLTRect, PyLTLine, PyLTCurve, PyLTAnno, PyLTTextLineHorizontal,
               PyLTTextLineVertical, PyLTTextBoxHorizontal, PyLTTextBoxVertical, PyLTImage,
               PyLTFigure, std::unique_ptr<PyLTPage>>
      value;

  PyLTItem() = default;
  template <typename T>
  explicit PyLTItem(T v) : value(std::move(v)) {}
  PyLTItem(const PyLTItem&) = delete;
  PyLTItem(PyLTItem&&) noexcept = default;
  PyLTItem& operator=(const PyLTItem&) = delete;
  PyLTItem& operator=(PyLTItem&&) noexcept = default;
};

// Core item to its Python-side value, sharing what it can with `owner` (which keeps `item`
// alive). Never fails; touches no Python object.
PyLTItem ltitem_to_py(const std::shared_ptr<const void>& owner, const LTItem& item);
// A character of a page kept alive by `owner`, shared with it.
PyLTChar char_value(const std::shared_ptr<const void>& owner, const LTChar& c);
// A core page to its Python-side value, holding the page by shared reference; nothing is
// converted. The page is moved from only once nothing can fail: after std::bad_alloc the
// caller still has it whole.
PyLTPage ltpage_to_py(LTPage&& page);

// New Python LTPage objects, one per page in order (interpreter lock held).
py::object make_py_page(PyLTPage page);
py::list make_py_page_list(std::vector<LTPage> pages);
// The Python object of one item, with the plain attributes of its kind written into its
// instance dictionary.
py::object make_py_item(PyLTItem item);

// Iterators over child lists (pages, figures, text lines and boxes).
py::object make_page_iter(PyLTChildren items);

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

// Makes the instance dictionary of yielded characters and annotations wait until it is asked
// for; called once the class has all its members.
void install_lazy_dict_char(py::class_<PyLTChar>& cls);
void install_lazy_dict_anno(py::class_<PyLTAnno>& cls);

// Shared helpers of the class files.
// A tuple of `n` floats; MemoryError (py::error_already_set) when any of them cannot be made.
py::tuple float_tuple(const double* values, std::size_t n);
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
py::object shared_colour_to_py(const SharedColor& c);
// Exactly a shared colour: anything else converts to Colour as before.
template <typename C>
  requires std::same_as<C, SharedColor>
py::object colour_to_py(const C& c) {
  return shared_colour_to_py(c);
}
py::object opt_int_to_py(const std::optional<std::int32_t>& v);
py::object opt_str_to_py(const std::optional<std::string>& v);
py::object shared_str_to_py(const SharedText& v);
template <typename S>
  requires std::same_as<S, SharedText>
py::object opt_str_to_py(const S& v) {
  return shared_str_to_py(v);
}
py::str utf8_to_py(const std::string& s);
// The quoted form of reprs: "..." with \" \\ \n \r \t \0 and \u{hex} escapes.
std::string quoted(const std::string& utf8);

}  // namespace quarnel::python
