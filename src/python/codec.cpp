// The stream codecs under the older library's names: five decoding functions, the RC4 cipher
// Arcfour, and the CCITT fax classes CCITTG4Parser (with its state open for inspection and
// step-by-step use) and CCITTFaxDecoder. The decoding functions and Arcfour.process copy their
// input and release the interpreter lock while they work; the CCITT classes keep it.
#include <pybind11/pybind11.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "interruptible.hpp"
#include "codec/arcfour.hpp"
#include "codec/ascii.hpp"
#include "codec/ccitt.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"
#include "limits.hpp"
#include "registry.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A copy of any buffer of unsigned bytes (contiguous or not); TypeError naming `label` else.
std::optional<Bytes> try_bytes_from_py(py::handle obj) {
  // An object without the buffer interface gives nothing and leaves no error set, so
  // `bits_from_py` can go on to read it as a sequence, while `bytes_from_py` turns the same answer
  // into a TypeError.
  if (!PyObject_CheckBuffer(obj.ptr())) return std::nullopt;
  Py_buffer view;
  // PyBUF_FULL_RO also takes read-only and strided views: a `memoryview(b"abcd")[::2]` is accepted
  // and later copied as "ac".
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_FULL_RO) != 0) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  // Declared only once the view has been obtained, since a failed request leaves nothing to
  // release. From here on the view is given back on each way out, the throw below included.
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  // The buffer protocol lets an exporter leave the format null, which means unsigned bytes. An
  // `array('b')` (signed) is refused by its format, an `array('H')` by its item size of 2.
  const char* fmt = view.format;
  const bool unsigned_bytes = view.itemsize == 1 && (fmt == nullptr || std::string_view(fmt) == "B" ||
                                                     std::string_view(fmt) == "c");
  if (!unsigned_bytes) return std::nullopt;
  // `view.len` counts bytes; with an item size of 1 it is the number of items too, also for a
  // strided view.
  Bytes out(static_cast<std::size_t>(view.len));
  // An empty buffer skips the copy, as `out.data()` may then be null. 'C' order lays out a view of
  // several dimensions row by row.
  if (view.len > 0 && PyBuffer_ToContiguous(out.data(), &view, view.len, 'C') != 0)
    throw py::error_already_set();
  return out;
}

// The strict form of `try_bytes_from_py`: `label` is the Python-visible name that the error
// message starts with.
Bytes bytes_from_py(py::handle obj, const char* label) {
  auto b = try_bytes_from_py(obj);
  if (!b) raise_type_error(std::string(label) + " expects a bytes-like object");
  return std::move(*b);
}

py::bytes to_py(const Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// Shared path of the decoding functions. The input is copied while the interpreter lock is held,
// so Python code that changes the caller's buffer during decoding cannot reach it. `fn` runs
// without the lock and must not touch Python objects; its error is carried back in the Result and
// raised as ValueError only after the lock is held again.
template <typename Fn>
py::bytes run_codec(py::handle data, const char* label, Fn fn) {
  return guard_internal([&] {
    Bytes in = bytes_from_py(data, label);
    Result<Bytes> out = run_without_gil([&] { return fn(std::span<const std::uint8_t>(in)); });
    if (!out) raise_value_error(out.error(), "");
    return to_py(*out);
  });
}

// `inner` is optional because `Arcfour::create` can fail; the constructor fills it before handing
// the object out, and `process` relies on that without checking. `borrow` marks the cipher as in
// use while `process` works without the interpreter lock.
struct PyArcfour {
  std::optional<Arcfour> inner;
  BorrowFlag borrow;
};

// The constructor fills `parser` before it returns the object, so the methods dereference it
// unchecked. A new way of making this type must keep that rule.
struct PyCCITTG4Parser {
  std::optional<CCITTG4Parser> parser;
};

struct PyCCITTFaxDecoder {
  std::optional<CCITTFaxDecoder> decoder;
};

// A width the parser cannot hold two lines of is out of the argument's range.
std::uint64_t width_arg(py::handle obj) {
  const std::uint64_t w = arg_u64(obj, "width");
  // The limit itself is still accepted. Checking here, ahead of `create`, makes a width that is
  // too large an OverflowError, whereas a failure in `create` becomes a ValueError.
  if (w > limits::kMaxFaxWidth) {
    const std::string msg = "argument 'width': " + std::to_string(w) + " is above the fax line width limit of " +
                            std::to_string(limits::kMaxFaxWidth) + " pixels";
    PyErr_SetString(PyExc_OverflowError, msg.c_str());
    throw py::error_already_set();
  }
  return w;
}

// Takes -128 to 127, both ends included. The check has to come before the cast, which would
// otherwise turn 128 into -128 without any error.
std::int8_t i8_arg(py::handle obj, const char* name) {
  const std::int64_t v = arg_i64(obj, name);
  if (v < -128 || v > 127) {
    PyErr_SetString(PyExc_OverflowError, (std::string("argument '") + name + "': value out of range").c_str());
    throw py::error_already_set();
  }
  return static_cast<std::int8_t>(v);
}

[[noreturn]] void cannot_delete() {
  PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
  throw py::error_already_set();
}

// Makes a Python `property` whose three functions receive the instance as their first argument.
// The third one exists so that `del parser._color` raises the AttributeError of `cannot_delete`.
template <typename Cls, typename Get, typename Set>
void add_attribute(Cls& cls, const char* name, Get get, Set set) {
  py::cpp_function fget(get, py::is_method(cls));
  py::cpp_function fset(set, py::is_method(cls));
  py::cpp_function fdel([](py::handle) { cannot_delete(); }, py::is_method(cls));
  py::object property = py::module_::import("builtins").attr("property");
  cls.attr(name) = property(fget, fset, fdel);
}

// `bits` of output_line: a buffer of unsigned bytes, or a sequence of integers (not a str).
std::vector<std::int8_t> bits_from_py(py::handle obj) {
  std::vector<std::int8_t> cells;
  // Buffers are tried first, and cells come out as 0 or 1 whatever the byte: `b"\x00\xff"` gives
  // 0, 1.
  if (auto b = try_bytes_from_py(obj)) {
    cells.reserve(b->size());
    for (std::uint8_t v : *b) cells.push_back(v != 0 ? 1 : 0);
    return cells;
  }
  // A buffer of wider items, such as `array('H', [0, 5])`, was refused above but is a sequence of
  // ints, so it is read here and gives 0, 1.
  if (!PyUnicode_Check(obj.ptr()) && !PyBytes_Check(obj.ptr()) && PySequence_Check(obj.ptr())) {
    py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
    cells.reserve(seq.size());
    for (py::handle item : seq) {
      // A bool passes, being a subclass of int. Floats do not, nor do objects that merely offer
      // `__index__`.
      if (!PyLong_Check(item.ptr())) raise_type_error("bits must be bytes-like or a sequence of ints");
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
      // An int beyond 64 bits, such as 2**70, is refused although only its being zero or not would
      // matter.
      if (overflow != 0) raise_type_error("bits must be bytes-like or a sequence of ints");
      cells.push_back(v != 0 ? 1 : 0);
    }
    return cells;
  }
  raise_type_error("bits must be bytes-like or a sequence of ints");
}

// Unlike `bits_from_py`, this keeps the values themselves instead of reducing them to 0 and 1.
// Each item goes through `i8_arg`, so 200 raises OverflowError, even when it comes from a bytes
// object.
std::vector<std::int8_t> curline_from_py(py::handle obj) {
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr()))
    raise_type_error(std::string("argument 'value': expected a sequence of integers, not ") +
                     Py_TYPE(obj.ptr())->tp_name);
  py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
  std::vector<std::int8_t> out;
  out.reserve(seq.size());
  for (py::handle item : seq) out.push_back(i8_arg(item, "value"));
  return out;
}

void register_parser(py::module_& m) {
  auto cls = make_class<PyCCITTG4Parser>(m, "CCITTG4Parser", nullptr);
  def_init<PyCCITTG4Parser>(
      cls, Signature("CCITTG4Parser", {{"width"}, {"bytealign", py::bool_(false)}}),
      [](const Args& a) {
        // Arguments are read in the order of the signature, so when both are wrong the error is
        // the one about `width`.
        const std::uint64_t w = width_arg(a[0]);
        const bool align = arg_bool(a[1], "bytealign");
        auto p = std::make_unique<PyCCITTG4Parser>();
        auto made = CCITTG4Parser::create(w, align);
        if (!made) raise_value_error(made.error(), "");
        p->parser.emplace(std::move(*made));
        return p;
      });
  def_method<PyCCITTG4Parser>(cls, "feedbytes", Signature("CCITTG4Parser.feedbytes", {"data"}),
                              nullptr, [](PyCCITTG4Parser& self, const Args& a) {
                                Bytes in = bytes_from_py(a[0], "CCITTG4Parser.feedbytes");
                                self.parser->feedbytes(in);
                                return py::none();
                              });
  cls.def("_reset_line", [](PyCCITTG4Parser& self) { self.parser->reset_line(); });
  def_method<PyCCITTG4Parser>(cls, "_do_vertical", Signature("CCITTG4Parser._do_vertical", {"dx"}),
                              nullptr, [](PyCCITTG4Parser& self, const Args& a) {
                                self.parser->do_vertical(arg_i32(a[0], "dx"));
                                return py::none();
                              });
  cls.def("_do_pass", [](PyCCITTG4Parser& self) { self.parser->do_pass(); });
  def_method<PyCCITTG4Parser>(cls, "_do_horizontal",
                              Signature("CCITTG4Parser._do_horizontal", {"n1", "n2"}), nullptr,
                              [](PyCCITTG4Parser& self, const Args& a) {
                                // Both run lengths are converted before the parser is touched: a
                                // bad `n2` raises with the parser's state as it was.
                                const std::uint64_t n1 = arg_u64(a[0], "n1");
                                const std::uint64_t n2 = arg_u64(a[1], "n2");
                                self.parser->do_horizontal(n1, n2);
                                return py::none();
                              });
  cls.def("_get_bits", [](PyCCITTG4Parser& self) { return py::str(self.parser->get_bits()); });
  add_attribute(
      cls, "_color", [](PyCCITTG4Parser& self) { return static_cast<int>(self.parser->color()); },
      [](PyCCITTG4Parser& self, py::handle v) { self.parser->set_color(i8_arg(v, "value")); });
  // The position is read as a signed 64-bit number, so a negative value such as -1 reaches
  // `set_curpos`.
  add_attribute(
      cls, "_curpos", [](PyCCITTG4Parser& self) { return self.parser->curpos(); },
      [](PyCCITTG4Parser& self, py::handle v) { self.parser->set_curpos(arg_i64(v, "value")); });
  add_attribute(
      cls, "_curline",
      [](PyCCITTG4Parser& self) {
        // Each read builds a new list. `parser._curline[0] = 1` therefore changes only that list;
        // to change the parser's line, a whole sequence must be assigned.
        py::list out;
        for (std::int8_t c : self.parser->curline()) {
          park_if_exiting();
          out.append(static_cast<int>(c));
        }
        return out;
      },
      [](PyCCITTG4Parser& self, py::handle v) {
        // The complete new line is built first, so an item that is out of range raises before
        // `set_curline` and the old line stays.
        guard_internal([&] { self.parser->set_curline(curline_from_py(v)); });
      });
}

void register_decoder(py::module_& m) {
  auto cls = make_class<PyCCITTFaxDecoder>(m, "CCITTFaxDecoder", nullptr);
  def_init<PyCCITTFaxDecoder>(
      cls,
      Signature("CCITTFaxDecoder",
                {{"width"}, {"bytealign", py::bool_(false)}, {"reversed", py::bool_(false)}}),
      [](const Args& a) {
        const std::uint64_t w = width_arg(a[0]);
        const bool align = arg_bool(a[1], "bytealign");
        const bool rev = arg_bool(a[2], "reversed");
        auto made = CCITTFaxDecoder::create(w, align, rev);
        if (!made) raise_value_error(made.error(), "");
        auto p = std::make_unique<PyCCITTFaxDecoder>();
        p->decoder.emplace(std::move(*made));
        return p;
      });
  def_method<PyCCITTFaxDecoder>(cls, "feedbytes", Signature("CCITTFaxDecoder.feedbytes", {"data"}),
                                nullptr, [](PyCCITTFaxDecoder& self, const Args& a) {
                                  Bytes in = bytes_from_py(a[0], "CCITTFaxDecoder.feedbytes");
                                  self.decoder->feedbytes(in);
                                  return py::none();
                                });
  def_method<PyCCITTFaxDecoder>(cls, "output_line",
                                Signature("CCITTFaxDecoder.output_line", {"y", "bits"}), nullptr,
                                [](PyCCITTFaxDecoder& self, const Args& a) {
                                  const std::uint64_t row = arg_u64(a[0], "y");
                                  // Row and cells are both converted before the decoder is called,
                                  // and the cells it gets are only 0 or 1.
                                  std::vector<std::int8_t> cells = bits_from_py(a[1]);
                                  self.decoder->output_line(row, cells);
                                  return py::none();
                                });
  // Returns a copy of the decoder's buffer. The binding records no closed state, so it does not
  // itself refuse a later `feedbytes` or a second `close`.
  cls.def("close", [](PyCCITTFaxDecoder& self) { return to_py(self.decoder->buffer()); });
}

}  // namespace

void register_codec(py::module_& m) {
  def_function(m, "ascii85decode", Signature("ascii85decode", {"data"}), nullptr, [](const Args& a) {
    return run_codec(a[0], "ascii85decode", [](std::span<const std::uint8_t> d) { return ascii85decode(d); });
  });
  def_function(m, "asciihexdecode", Signature("asciihexdecode", {"data"}), nullptr, [](const Args& a) {
    return run_codec(a[0], "asciihexdecode", [](std::span<const std::uint8_t> d) { return asciihexdecode(d); });
  });
  def_function(m, "lzwdecode", Signature("lzwdecode", {"data"}), nullptr, [](const Args& a) {
    return run_codec(a[0], "lzwdecode", [](std::span<const std::uint8_t> d) { return lzwdecode(d); });
  });
  def_function(m, "lzwdecode_with_earlychange",
               Signature("lzwdecode_with_earlychange", {{"data"}, {"early_change", py::int_(1)}}),
               nullptr, [](const Args& a) {
                 // Converted here, not inside the codec lambda, because that lambda runs without
                 // the interpreter lock. It also means a bad `early_change` is reported before bad
                 // data.
                 const std::int32_t ec = arg_i32(a[1], "early_change");
                 return run_codec(a[0], "lzwdecode_with_earlychange",
                                  [ec](std::span<const std::uint8_t> d) { return lzwdecode_with_earlychange(d, ec); });
               });
  def_function(m, "rldecode", Signature("rldecode", {"data"}), nullptr, [](const Args& a) {
    return run_codec(a[0], "rldecode", [](std::span<const std::uint8_t> d) { return rldecode(d); });
  });

  auto arc = make_class<PyArcfour>(m, "Arcfour", nullptr);
  def_init<PyArcfour>(arc, Signature("Arcfour", {"key"}), [](const Args& a) {
    Bytes k = bytes_from_py(a[0], "Arcfour");
    auto made = Arcfour::create(k);
    if (!made) raise_value_error("RC4 key must be 1-256 bytes");
    auto p = std::make_unique<PyArcfour>();
    p->inner.emplace(std::move(*made));
    return p;
  });
  def_method<PyArcfour>(arc, "process", Signature("Arcfour.process", {"data"}), nullptr,
                        [](PyArcfour& self, const Args& a) {
                          // Copied before the cipher is marked as in use, so an argument of the
                          // wrong type raises without touching it. The copy is also the working
                          // space: the caller's buffer is not written to.
                          Bytes in = bytes_from_py(a[0], "Arcfour.process");
                          // RC4 changes its state with each byte, so two threads working on one
                          // cipher would mix their key streams. The mark must last for the whole
                          // time the lock is released, and goes when the scope ends, also on an
                          // exception.
                          BorrowFlag::Exclusive hold(self.borrow);
                          run_without_gil([&] { self.inner->process_in_place(in); });
                          return to_py(in);
                        });

  register_parser(m);
  register_decoder(m);
}

}  // namespace quarnel::python
