// extract_tables_stream_from_document and PyTableStream: the tables of the selected pages, page
// by page in page order, from a for loop, while the later pages are still being worked on.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "api/table_stream.hpp"
#include "binding.hpp"
#include "convert.hpp"
#include "extract_args.hpp"
#include "interruptible.hpp"
#include "owned_instance.hpp"
#include "params.hpp"
#include "params_tables.hpp"
#include "py_document.hpp"
#include "signature.hpp"
#include "stream_register.hpp"
#include "table_functions.hpp"

namespace quarnel::python {

namespace {

struct PyTableStream {
  explicit PyTableStream(TableStream s) : stream(std::move(s)) {}
  PyTableStream(const PyTableStream&) = delete;
  PyTableStream& operator=(const PyTableStream&) = delete;
  ~PyTableStream() {
    // A forked child's copy: the stream's channel lock may be held by a thread that did not
    // come along, so the stream is left untouched, never destroyed (and nothing is allocated
    // to keep it: a failure here could not be reported).
    if (owner != getpid()) return;
    stream.~optional();
  }

  const pid_t owner = getpid();

  // Empty while a __next__ waits on the stream. In a union, so that the destructor can leave it
  // undestroyed.
  std::mutex mu;
  union {
    std::optional<TableStream> stream;
  };
  // A page taken from the stream whose tables, or an error whose exception, could not be
  // handed out (memory ran out making their Python objects): the next call hands it out before
  // taking another.
  std::optional<Result<TableStream::Item>> unsent;
  BorrowFlag borrow;
};

py::object hand_out(PyTableStream& self) {
  if (!*self.unsent) {
    py::object error = error_object(self.unsent->error(), "Failed to extract tables: ");
    // Raised whole before the error is let go: when memory runs out on the way, the next call
    // raises it again.
    py::error_already_set raised = exception_to_raise(error);
    self.unsent.reset();
    throw raised;
  }
  const auto& [page, tables] = **self.unsent;
  py::object out = py::make_tuple(py::int_(page), tables_to_py(tables));
  self.unsent.reset();
  return out;
}

py::object table_stream_next(PyTableStream& self) {
  // Held through the wait: a second caller on another thread fails at once instead of waiting.
  BorrowFlag::Exclusive hold(self.borrow);
  // Its workers live in the process that started it.
  if (self.owner != getpid()) {
    PyErr_SetString(PyExc_RuntimeError, "the stream was started in another process");
    throw py::error_already_set();
  }
  if (self.unsent) return hand_out(self);
  // The stream is out of `self` while this call waits on it, and goes back on every way out:
  // a call that fails (memory running out) leaves it for the next one.
  struct Taken {
    PyTableStream& self;
    std::optional<TableStream> stream;
    ~Taken() {
      std::lock_guard lock(self.mu);
      self.stream.swap(stream);
    }
  } taken{self, std::nullopt};
  {
    std::lock_guard lock(self.mu);
    if (!self.stream) raise_value_error("table stream closed");
    taken.stream.swap(self.stream);
  }
  // The wait wakes now and then to run signal handlers: Ctrl-C ends the call, and the page
  // waited for stays in the stream for the next call.
  std::optional<Result<TableStream::Item>> result;
  for (;;) {
    std::optional<std::optional<Result<TableStream::Item>>> got =
        run_without_gil([&] { return taken.stream->next_within(kSignalPollInterval); });
    if (got) {
      result = std::move(*got);
      break;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  if (!result) throw py::stop_iteration();
  self.unsent = std::move(*result);
  return hand_out(self);
}

py::object extract_tables_stream_from_document(const Args& a) {
  PyPDFDocument& doc = document_arg(a[0], "doc");
  const TableSettings settings = parse_table_settings(a[2]);
  std::vector<PageGeometry> geometries = parse_page_geometries(a[1]);
  TextArgs args(py::str(""), a[4], a[5], a[6], a[3]);
  ExtractOptions options = args.options();
  // Starting indexes the page tree.
  std::shared_ptr<const PDFDocument> document = doc.inner;
  Result<TableStream> started = run_interruptible([&] {
    return extract_tables_stream_from_doc_with_geometries(std::move(document), options, settings,
                                                          std::move(geometries));
  });
  if (!started) raise_value_error(started.error(), "Failed to extract tables: ");
  return owned_instance(std::make_unique<PyTableStream>(std::move(*started)));
}

}  // namespace

void register_table_stream(py::module_& m) {
  auto cls = make_class<PyTableStream>(m, "PyTableStream", nullptr, py::is_final());
  cls.def("__iter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); });
  cls.def("__next__", [](PyTableStream& self) {
    return guard_internal([&] { return table_stream_next(self); });
  });
  def_function(
      m, "extract_tables_stream_from_document",
      Signature("extract_tables_stream_from_document",
                {"doc", "geometries", {"table_settings", py::none()}, {"laparams", py::none()},
                 {"page_numbers", py::none()}, {"maxpages", py::int_(0)},
                 {"caching", py::bool_(true)}}),
      "extract_tables_stream_from_document(doc, geometries, table_settings=None, laparams=None, "
      "page_numbers=None, maxpages=0, caching=True)\n--\n\n"
      "Extract tables as a blocking stream from an existing PDFDocument.",
      [](const Args& a) { return extract_tables_stream_from_document(a); });
}

}  // namespace quarnel::python
