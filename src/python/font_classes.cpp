// `PDFCIDFont`, `PDFFont` and `EncodingDB`: the font machinery over a dictionary or a width table
// given from Python. A font dictionary as a document returns it holds references; they are
// resolved through their own documents before the font is built (no document is handed on).
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert.hpp"
#include "font/cid_font.hpp"
#include "font/encoding_db.hpp"
#include "font/mock_font.hpp"
#include "font_cmap.hpp"
#include "signature.hpp"

namespace quarnel::python {

bool is_py_sequence(py::handle obj);  // font_functions.cpp

namespace {

// Both font wrappers are filled by their constructor binding before Python sees the object, so the
// methods dereference inner without a check.
struct PyPDFCIDFont {
  std::unique_ptr<PDFCIDFont> inner;
};

struct PyPDFFont {
  std::unique_ptr<MockPdfFont> inner;
};

// Carries no state: get_encoding is a class method and ignores the class it is called on.
struct PyEncodingDB {};

// An unsigned 32-bit decimal number: one optional leading "+", then ASCII digits.
std::optional<std::uint32_t> decimal_u32(const std::string& text) {
  std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
  // Refuses both the empty text and a lone "+", since in either case no digit is left.
  if (i == text.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Tested after every digit, so v is at most 4294967295 before the next multiplication and the
    // 64-bit sum cannot wrap. "4294967295" is accepted, "4294967296" fails on its last digit, and
    // "007" gives 7.
    if (v > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Accepts an int or a decimal str, so 12 and "12" name the same character id. nullopt means the
// key is no id, and the caller skips the entry rather than failing. A bool is an int to Python, so
// True counts as 1.
std::optional<std::uint32_t> width_key(py::handle key) {
  if (PyLong_Check(key.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    // An int too large for long long raises nothing; it is reported through overflow alone, so
    // both tests are needed.
    if (overflow != 0 || v < 0 || v > 0xffffffffLL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (PyUnicode_Check(key.ptr())) {
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    // A str holding a lone surrogate has no UTF-8 form. The call then leaves a Python error
    // pending, which must not remain set when nullopt is returned as an ordinary answer.
    if (s == nullptr) {
      clear_error_unless_out_of_memory();
      return std::nullopt;
    }
    return decimal_u32(std::string(s, static_cast<std::size_t>(size)));
  }
  return std::nullopt;
}

std::optional<double> as_float(py::handle obj) {
  double v = PyFloat_AsDouble(obj.ptr());
  // -1.0 is also a valid result, so only a pending Python error tells a failure from the number
  // itself.
  if (v == -1.0 && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  return v;
}

// A character code is one byte: 0 to 255 pass, while 256, negative numbers and objects that are
// not ints give nullopt.
std::optional<std::uint8_t> as_code(py::handle obj) {
  if (!PyLong_Check(obj.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (overflow != 0 || v < 0 || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

void register_font_classes(py::module_& m) {
  auto enc = make_class<PyEncodingDB>(m, "EncodingDB", "The simple-font encodings.");
  def_classmethod(
      enc, "get_encoding",
      Signature("EncodingDB.get_encoding", {{"name"}, {"diff", py::none()}}),
      "The code-to-text table of an encoding with optional Differences.",
      [](py::handle, const Args& a) {
        std::string name = arg_str(a[0], "name");
        std::vector<DiffEntry> diffs;
        py::handle diff = a[1];
        // None, or an object that is_py_sequence does not accept, leaves diffs empty and so gives
        // the encoding without differences.
        if (!diff.is_none() && is_py_sequence(diff)) {
          Py_ssize_t n = PySequence_Size(diff.ptr());
          if (n < 0) throw py::error_already_set();
          for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* raw = PySequence_GetItem(diff.ptr(), i);
            if (raw == nullptr) throw py::error_already_set();
            // PySequence_GetItem returns a new reference; taking it over here releases it on every
            // way out of the loop body, exceptions included.
            auto item = py::reinterpret_steal<py::object>(raw);
            // In a PDF Differences array a number sets the code for the next name, and the names
            // after it count up from there, so the order of items must be kept. [65, /A, /B]
            // becomes code 65, name A, name B. An item that is neither a code nor a name literal
            // is skipped.
            if (auto code = as_code(item)) {
              diffs.push_back(DiffEntry::code(*code));
            } else if (auto glyph = psliteral_name(item)) {
              diffs.push_back(DiffEntry::name(*glyph));
            }
          }
        }
        // The span only points into diffs, which therefore has to stay alive and unchanged during
        // the call. An empty list is passed as nullopt.
        EncodingTable table = EncodingDB::get_encoding(
            name, diffs.empty() ? std::nullopt
                                : std::optional<std::span<const DiffEntry>>(diffs));
        py::dict out;
        table.for_each([&](std::uint8_t code, const std::string& text) {
          out[py::int_(code)] = py::str(text);
        });
        return out;
      });

  auto font = make_class<PyPDFFont>(m, "PDFFont", "A font made from a width table.");
  def_init<PyPDFFont>(
      font,
      Signature("PDFFont", {{"descriptor"}, {"widths"}, {"default_width", py::float_(0.0)}}),
      [](const Args& a) {
        // Read before widths is checked, so when both are wrong the error is about default_width.
        auto dw = as_float(a[2]);
        if (!dw) raise_argument_error(a[2], "default_width", "float");
        if (!PyDict_Check(a[1].ptr())) raise_type_error("widths must be a dict");
        std::unordered_map<std::uint32_t, std::optional<double>> widths;
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(a[1])) {
          // Unusable entries are dropped without an error. From {1: 500, "2": None, "x": 3, 4:
          // "a"} the table gets 1 with 500.0 and 2 with an explicit nullopt; "x" is no id and "a"
          // is no number. When 2 and "2" both occur with usable values, the later one in dict
          // order wins.
          auto cid = width_key(key);
          if (!cid) continue;
          if (value.is_none()) {
            widths[*cid] = std::nullopt;
          } else if (auto w = as_float(value)) {
            widths[*cid] = *w;
          }
        }
        auto p = std::make_unique<PyPDFFont>();
        p->inner = std::make_unique<MockPdfFont>(PDFDict(), std::move(widths), *dw);
        return p;
      });
  def_method<PyPDFFont>(font, "to_unichr", Signature("PDFFont.to_unichr", {{"cid"}}),
                        "The decimal text of the character id.",
                        [](PyPDFFont& self, const Args& a) -> py::object {
                          auto text = self.inner->to_unichr(arg_u32(a[0], "cid"));
                          // A character id without text gives an empty str here, whereas
                          // PDFCIDFont.to_unichr gives None.
                          return py::str(text.value_or(""));
                        });
  def_method<PyPDFFont>(font, "char_width", Signature("PDFFont.char_width", {{"cid"}}),
                        "The width of the character id in text-space units.",
                        [](PyPDFFont& self, const Args& a) -> py::object {
                          return py::float_(self.inner->char_width(arg_u32(a[0], "cid")));
                        });

  auto cid = make_class<PyPDFCIDFont>(m, "PDFCIDFont", "A font built from a font dictionary.");
  def_init<PyPDFCIDFont>(
      cid,
      Signature("PDFCIDFont", {{"rsrcmgr"}, {"spec"}, {"strict", py::bool_(false)}}),
      [](const Args& a) {
        // Called only to check the argument: the value is dropped and has no effect on the font.
        // The rsrcmgr argument is not read at all.
        arg_bool(a[2], "strict");
        if (!PyDict_Check(a[1].ptr())) raise_type_error("spec must be a dict");
        std::vector<PDFDict::Entry> entries;
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(a[1])) {
          // Values are converted with their references already followed, because create below
          // receives nullopt and so has no document to look them up in. Dict order is kept in the
          // entries.
          entries.emplace_back(arg_str(key, "spec"), py_to_pdf_object_following_refs(value));
        }
        PDFDict dict = PDFDict::from_entries(std::move(entries));
        auto p = std::make_unique<PyPDFCIDFont>();
        p->inner = std::make_unique<PDFCIDFont>(PDFCIDFont::create(dict, std::nullopt));
        return p;
      });
  cid.def_property_readonly("cmap", [](PyPDFCIDFont& self) {
    // Every read builds a new Python object around a copy of the map, so two reads are equal in
    // content but not the same object.
    return guard_internal([&] { return dyn_cmap_to_py(self.inner->cmap()); });
  });
  def_method<PyPDFCIDFont>(
      cid, "get_cmap_from_spec",
      Signature("PDFCIDFont.get_cmap_from_spec", {{"spec"}, {"strict", py::bool_(false)}}),
      "A copy of the font's character map.", [](PyPDFCIDFont& self, const Args& a) {
        // As in the constructor, strict is only checked. The spec argument is not read: the map
        // returned is the one the font was built with.
        arg_bool(a[1], "strict");
        return dyn_cmap_to_py(self.inner->cmap());
      });
  def_method<PyPDFCIDFont>(cid, "to_unichr", Signature("PDFCIDFont.to_unichr", {{"cid"}}),
                           "The text of the character id, or None.",
                           [](PyPDFCIDFont& self, const Args& a) -> py::object {
                             auto text = self.inner->to_unichr(arg_u32(a[0], "cid"));
                             if (!text) return py::none();
                             return py::str(*text);
                           });
  def_method<PyPDFCIDFont>(cid, "char_width", Signature("PDFCIDFont.char_width", {{"cid"}}),
                           "The width of the character id in text-space units.",
                           [](PyPDFCIDFont& self, const Args& a) -> py::object {
                             return py::float_(self.inner->char_width(arg_u32(a[0], "cid")));
                           });
}

}  // namespace quarnel::python
