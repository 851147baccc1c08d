// The Python converter classes TextConverter, HTMLConverter, XMLConverter, HOCRConverter and
// TagExtractor: each holds one core writer whose sink is a PyWriter around the caller's output
// object. A failed write or flush of that object raises its exception from the method that
// wrote (a constructor that writes the head included); the rest of that call's output is not
// written.
//
// `codec` names the encoding of the markup converters' output, as Python's codecs name it: the
// core writes UTF-8, which goes out as it is when the codec is UTF-8 and through the codec's
// incremental encoder otherwise, with character references for what it cannot hold; the markup
// declares the character set by its registered name (output_codec.hpp). An unknown name raises
// LookupError, a codec that is no character set ValueError, before anything is written.
//
// Every method runs with the interpreter lock held and takes its object exclusively, so a call
// re-entered from the output object's `write` fails with the borrow error.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "binding.hpp"
#include "converter/hocr.hpp"
#include "converter/html.hpp"
#include "converter/text.hpp"
#include "converter/xml.hpp"
#include "interp/tag_extractor.hpp"
#include "layout_rebuild.hpp"
#include "limits.hpp"
#include "output_codec.hpp"
#include "params.hpp"
#include "py_writer.hpp"
#include "registry.hpp"
#include "signature.hpp"
#include "utils/text.hpp"

namespace quarnel::python {

namespace {

struct PyTextConverter {
  TextConverter<PyWriter> converter;
  BorrowFlag borrow;
};
struct PyHTMLConverter {
  HTMLConverter<PyWriter> converter;
  BorrowFlag borrow;
};
struct PyXMLConverter {
  XMLConverter<PyWriter> converter;
  BorrowFlag borrow;
};
struct PyHOCRConverter {
  HOCRConverter<PyWriter> converter;
  BorrowFlag borrow;
};
struct PyTagExtractor {
  TagExtractor<PyWriter> inner;
  BorrowFlag borrow;
};

// A `dict` from `str` to `str`.
ColorMap arg_color_map(py::handle obj, const char* name) {
  if (!PyDict_Check(obj.ptr())) raise_type_error(std::string("argument '") + name + "': expected dict");
  ColorMap out;
  for (auto item : py::reinterpret_borrow<py::dict>(obj)) {
    out[arg_str(item.first, name)] = arg_str(item.second, name);
  }
  return out;
}

// The tag of begin_tag / do_tag: the name of a literal-like object (a `name` attribute that is
// bytes or str), else the str itself.
std::string tag_from_py(py::handle obj) {
  if (!PyUnicode_Check(obj.ptr()) && py::hasattr(obj, "name")) {
    py::object name = obj.attr("name");
    if (PyBytes_Check(name.ptr())) return utf8_lossy(std::string(py::bytes(name)));
    if (PyUnicode_Check(name.ptr())) return arg_str(name, "tag");
  }
  return arg_str(obj, "tag");
}

// Runs a method body that writes, then raises what the output object raised meanwhile.
template <typename Fn>
void writing(PyWriter& w, Fn&& fn) {
  guard_internal([&] {
    fn();
    return 0;
  });
  w.raise_pending();
}

template <typename Cls>
void add_converter_methods(Cls& cls) {
  using T = typename Cls::type;
  const std::string cls_name = py::str(cls.attr("__name__"));
  def_method<T>(cls, "_receive_layout", Signature(cls_name + "._receive_layout", {"ltpage"}),
                nullptr, [](T& self, const Args& a) {
                  BorrowFlag::Exclusive b(self.borrow);
                  // The page is only read: written from the core page the Python page keeps,
                  // uncopied.
                  std::shared_ptr<const LTPage> page =
                      shared_ltpage_arg(py::reinterpret_borrow<py::object>(a[0]));
                  writing(self.converter.outfp, [&] { self.converter.receive_layout(*page); });
                  return py::none();
                });
  cls.def("close", [](T& self) {
    BorrowFlag::Exclusive b(self.borrow);
    if constexpr (std::is_same_v<T, PyHTMLConverter>) {
      if (too_many_page_links(self.converter.pageno)) {
        raise_value_error("pageno is " + std::to_string(self.converter.pageno) +
                          ": the page index is written for at most " +
                          std::to_string(limits::kMaxHtmlIndexPageno) + " pages");
      }
    }
    writing(self.converter.outfp, [&] {
      if constexpr (!std::is_same_v<T, PyTextConverter>) self.converter.close();
      self.converter.outfp.finish_encoding();
      self.converter.outfp.flush();
    });
  });
}

void register_text(py::module_& m) {
  auto cls = make_class<PyTextConverter>(m, "TextConverter", "TextConverter for converting layout to text.");
  def_init<PyTextConverter>(
      cls,
      Signature("TextConverter", {{"rsrcmgr"}, {"outfp"}, {"codec", py::str("utf-8")},
                                  {"pageno", py::int_(1)}, {"laparams", py::none()},
                                  {"showpageno", py::bool_(false)}, {"imagewriter", py::none()}}),
      [](const Args& a) {
        std::string c = arg_str(a[2], "codec");
        std::int32_t p = arg_i32(a[3], "pageno");
        std::optional<LAParams> lp = LAParamsArg(py::reinterpret_borrow<py::object>(a[4])).to_core();
        bool show = arg_bool(a[5], "showpageno");
        return std::unique_ptr<PyTextConverter>(new PyTextConverter{
            TextConverter<PyWriter>(PyWriter(py::reinterpret_borrow<py::object>(a[1])),
                                    std::move(c), p, std::move(lp), show),
            {}});
      });
  add_converter_methods(cls);
}

bool near_one(double v) { return std::fabs(v - 1.0) <= 0x1p-52; }

void register_html(py::module_& m) {
  auto cls = make_class<PyHTMLConverter>(m, "HTMLConverter", "HTMLConverter for converting layout to HTML.");
  def_init<PyHTMLConverter>(
      cls,
      Signature("HTMLConverter",
                {{"rsrcmgr"}, {"outfp"}, {"codec", py::str("utf-8")}, {"pageno", py::int_(1)},
                 {"laparams", py::none()}, {"scale", py::float_(1.0)},
                 {"fontscale", py::float_(1.0)}, {"layoutmode", py::str("normal")},
                 {"showpageno", py::bool_(true)}, {"pagemargin", py::int_(50)},
                 {"imagewriter", py::none()}, {"debug", py::int_(0)},
                 {"rect_colors", py::none()}, {"text_colors", py::none()}}),
      [](const Args& a) {
        py::object outfp = py::reinterpret_borrow<py::object>(a[1]);
        py::handle codec = a[2], pageno = a[3], scale = a[5], fontscale = a[6],
                   layoutmode = a[7], showpageno = a[8], pagemargin = a[9], debug = a[11],
                   rect_colors = a[12], text_colors = a[13];
        py::object laparams = py::reinterpret_borrow<py::object>(a[4]);
        std::string c = arg_str(codec, "codec");
        std::int32_t p = arg_i32(pageno, "pageno");
        std::optional<LAParams> lp = LAParamsArg(laparams).to_core();
        double sc = arg_float_like(scale, "scale");
        double fs = arg_float_like(fontscale, "fontscale");
        std::string mode = arg_str(layoutmode, "layoutmode");
        bool show = arg_bool(showpageno, "showpageno");
        std::int32_t margin = arg_i32(pagemargin, "pagemargin");
        std::int32_t dbg = arg_i32(debug, "debug");
        OutputCodec oc = output_codec(c);
        c = std::move(oc.declared);
        PyWriter w(std::move(outfp));
        oc.start(w);
        auto self = std::unique_ptr<PyHTMLConverter>(new PyHTMLConverter{
            near_one(sc) && near_one(fs) && dbg > 0
                ? HTMLConverter<PyWriter>::with_debug(std::move(w), std::move(c), p,
                                                      std::move(lp), dbg)
                : HTMLConverter<PyWriter>(std::move(w), std::move(c), p, std::move(lp)),
            {}});
        HTMLConverter<PyWriter>& h = self->converter;
        h.outfp.raise_pending();  // the head
        h.set_layoutmode(std::move(mode));
        h.set_showpageno(show);
        h.set_pagemargin(margin);
        h.set_scale(sc);
        h.set_fontscale(fs);
        if (!rect_colors.is_none()) {
          h.set_rect_colors(arg_color_map(rect_colors, "rect_colors"));
        } else if (dbg > 0) {
          h.set_rect_colors(debug_rect_colors());
        }
        if (!text_colors.is_none()) {
          h.set_text_colors(arg_color_map(text_colors, "text_colors"));
        } else if (dbg > 0) {
          h.set_text_colors(debug_text_colors());
        }
        return self;
      });
  add_converter_methods(cls);
}

template <typename Py, typename Conv>
void register_stripcontrol_converter(py::module_& m, const char* name, const char* doc) {
  auto cls = make_class<Py>(m, name, doc);
  def_init<Py>(
      cls,
      Signature(name, {{"rsrcmgr"}, {"outfp"}, {"codec", py::str("utf-8")},
                       {"pageno", py::int_(1)}, {"laparams", py::none()},
                       {"stripcontrol", py::bool_(false)}, {"imagewriter", py::none()}}),
      [](const Args& a) {
        std::string c = arg_str(a[2], "codec");
        std::int32_t p = arg_i32(a[3], "pageno");
        std::optional<LAParams> lp =
            LAParamsArg(py::reinterpret_borrow<py::object>(a[4])).to_core();
        bool strip = arg_bool(a[5], "stripcontrol");
        OutputCodec oc = output_codec(c);
        PyWriter w(py::reinterpret_borrow<py::object>(a[1]));
        oc.start(w);
        auto self = std::unique_ptr<Py>(
            new Py{Conv(std::move(w), std::move(oc.declared), p, std::move(lp)), {}});
        self->converter.outfp.raise_pending();  // the head
        self->converter.set_stripcontrol(strip);
        return self;
      });
  add_converter_methods(cls);
}

void register_tag_extractor(py::module_& m) {
  auto cls = make_class<PyTagExtractor>(m, "TagExtractor",
                                       "TagExtractor for extracting marked content tags.");
  def_init<PyTagExtractor>(
      cls, Signature("TagExtractor", {{"rsrcmgr"}, {"outfp"}, {"codec", py::str("utf-8")}}),
      [](const Args& a) {
        std::string c = arg_str(a[2], "codec");
        return std::unique_ptr<PyTagExtractor>(new PyTagExtractor{
            TagExtractor<PyWriter>(PyWriter(py::reinterpret_borrow<py::object>(a[1])),
                                   std::move(c)),
            {}});
      });
  // The properties are not written: the Python caller's tags carry only their names.
  def_method<PyTagExtractor>(
      cls, "begin_tag", Signature("TagExtractor.begin_tag", {"tag", "_props"}), nullptr,
      [](PyTagExtractor& self, const Args& a) {
        BorrowFlag::Exclusive b(self.borrow);
        std::string name = tag_from_py(a[0]);
        writing(self.inner.outfp, [&] { self.inner.begin_tag(name, nullptr); });
        return py::none();
      });
  cls.def("end_tag", [](PyTagExtractor& self) {
    BorrowFlag::Exclusive b(self.borrow);
    writing(self.inner.outfp, [&] { self.inner.end_tag(); });
  });
  def_method<PyTagExtractor>(
      cls, "do_tag", Signature("TagExtractor.do_tag", {"tag", "_props"}), nullptr,
      [](PyTagExtractor& self, const Args& a) {
        BorrowFlag::Exclusive b(self.borrow);
        std::string name = tag_from_py(a[0]);
        writing(self.inner.outfp, [&] { self.inner.do_tag(name, nullptr); });
        return py::none();
      });
  def_method<PyTagExtractor>(cls, "write", Signature("TagExtractor.write", {"text"}), nullptr,
                             [](PyTagExtractor& self, const Args& a) {
                               BorrowFlag::Exclusive b(self.borrow);
                               std::string t = arg_str(a[0], "text");
                               writing(self.inner.outfp, [&] { self.inner.write(t); });
                               return py::none();
                             });
  cls.def("pageno", [](PyTagExtractor& self) {
    BorrowFlag::Shared b(self.borrow);
    return self.inner.pageno();
  });
  cls.def("increment_pageno", [](PyTagExtractor& self) {
    BorrowFlag::Exclusive b(self.borrow);
    self.inner.increment_pageno();
  });
  cls.def("close", [](PyTagExtractor& self) {
    BorrowFlag::Exclusive b(self.borrow);
    writing(self.inner.outfp, [&] { self.inner.flush(); });
  });
}

}  // namespace

void register_converters(py::module_& m) {
  register_text(m);
  register_html(m);
  register_stripcontrol_converter<PyXMLConverter, XMLConverter<PyWriter>>(
      m, "XMLConverter", "XMLConverter for converting layout to XML.");
  register_stripcontrol_converter<PyHOCRConverter, HOCRConverter<PyWriter>>(
      m, "HOCRConverter", "HOCRConverter for converting layout to hOCR.");
  register_tag_extractor(m);
}

}  // namespace quarnel::python
