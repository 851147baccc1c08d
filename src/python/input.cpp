#include "input.hpp"

#include <atomic>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <vector>
#include <system_error>

#include "binding.hpp"
#include "document/file_input.hpp"
#include "fork_handlers.hpp"
#include "error/path_text.hpp"
#include "fs_names.hpp"
#include "interruptible.hpp"
#include "utils/process_wide.hpp"

namespace quarnel::python {

namespace {

// Holds a buffer export. Its last holder may be a thread without the interpreter lock (a
// stream's own thread outlives the call that started it), and such a thread must never take the
// lock: during the interpreter's exit the lock cannot be taken back safely. So it only hands the
// export over to a list that the next thread holding the lock empties (every call does, on its
// way back into Python, and so does the exit hook).
struct PyBufferOwner {
  Py_buffer buffer;
  ~PyBufferOwner() {
    if (buffer.obj == nullptr || interpreter_finalizing()) return;
    PyBuffer_Release(&buffer);
  }
};

struct DeferredBuffers {
  std::atomic<bool> any{false};  // lets every call look without taking the mutex
  std::mutex mu;
  std::vector<PyBufferOwner*> owners;
};

// Never destroyed: used while the process ends.
std::atomic<DeferredBuffers*> g_deferred_buffers{nullptr};

DeferredBuffers& deferred_buffers() { return process_wide(g_deferred_buffers); }

void drop_buffer_owner(PyBufferOwner* owner) {
  if (owner->buffer.obj == nullptr) {
    delete owner;
    return;
  }
  if (PyGILState_Check() != 0) {
    delete owner;
    release_deferred_buffers();
    return;
  }
  DeferredBuffers& deferred = deferred_buffers();
  std::lock_guard lock(deferred.mu);
  try {
    deferred.owners.push_back(owner);
    deferred.any.store(true, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    // Kept for the life of the process rather than released without the lock.
  }
}

// Items of one unsigned byte: format "B" (or "c"), with an optional byte-order prefix; no format
// means "B". Signed bytes ("b") are bytes only where `signed_ok`.
bool bytes_items(const Py_buffer* view, bool signed_ok) {
  if (view->itemsize != 1) return false;
  if (view->format == nullptr) return true;
  const char* f = view->format;
  if (*f == '@' || *f == '=' || *f == '<' || *f == '>' || *f == '!') ++f;
  return std::strcmp(f, "B") == 0 || std::strcmp(f, "c") == 0 ||
         (signed_ok && std::strcmp(f, "b") == 0);
}

bool get_byte_buffer(py::handle obj, Py_buffer* view, bool signed_ok = false) {
  if (PyObject_GetBuffer(obj.ptr(), view, PyBUF_FULL_RO) != 0) {
    clear_error_unless_out_of_memory();
    return false;
  }
  if (!bytes_items(view, signed_ok)) {
    PyBuffer_Release(view);
    return false;
  }
  return true;
}

// Copies the buffer's contents in C order and releases the export, also when the copy fails.
std::vector<std::uint8_t> copy_buffer(Py_buffer* view) {
  std::vector<std::uint8_t> out;
  try {
    out.resize(static_cast<std::size_t>(view->len));
  } catch (...) {
    PyBuffer_Release(view);
    throw;
  }
  if (!out.empty() && PyBuffer_ToContiguous(out.data(), view, view->len, 'C') != 0) {
    PyBuffer_Release(view);
    throw py::error_already_set();
  }
  PyBuffer_Release(view);
  return out;
}

bool is_regular_file(const std::string& path) {
  // A name with a NUL would be read only up to it by the system: another file.
  if (path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Long enough for any real path; a str of other text taken for a path is not repeated whole.
constexpr std::size_t kShownPathChars = 200;

// Why `path` names no regular file, with the path: "No such file or directory: 'a.pdf'".
std::string not_a_file_reason(const std::string& path) {
  std::string reason;
  if (path.find('\0') != std::string::npos) {
    reason = "path contains a NUL character";
  } else {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec)
      reason = ec.message();
    else if (status.type() == std::filesystem::file_type::directory)
      reason = std::make_error_code(std::errc::is_a_directory).message();
    else
      reason = "Not a regular file";
  }
  if (path.size() <= kShownPathChars) return reason + ": " + quote_path(path);
  // Cut before a character, never inside one: the message must stay UTF-8.
  std::size_t cut = kShownPathChars;
  while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
  return reason + ": " + quote_path(path.substr(0, cut)) + "...";
}

struct FsPath {
  std::optional<std::string> regular_file;  // the path, when it names a regular file
  std::string problem;  // otherwise, for a str path: why it cannot be read
};

FsPath fspath_of_regular_file(py::handle obj) {
  PyObject* fspath = PyOS_FSPath(obj.ptr());
  if (fspath == nullptr) {
    clear_error_unless_out_of_memory();
    return {};
  }
  py::object path_obj = py::reinterpret_steal<py::object>(fspath);
  std::optional<std::string> path = fs_name_of_str(path_obj);
  if (!path) return {};
  if (!is_regular_file(*path)) return {std::nullopt, not_a_file_reason(*path)};
  return {std::move(path), {}};
}

// The whole file by `read` (a reader of file_input.hpp), with the interpreter lock released;
// between its pieces Ctrl-C stops the read (KeyboardInterrupt), as it stops the work after it.
template <typename Read>
auto read_file_interruptibly(const std::string& path, Read read) {
  return run_interruptible([&] {
    const CancelToken* cancel = current_cancel_token();
    return read(path, [cancel] {
      if (cancel == nullptr) return true;
      cancel->poll_if_due();
      return !cancel->requested();
    });
  });
}

// ValueError "failed to read {path}: {reason}" when the file cannot be read.
std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  auto read = read_file_interruptibly(path, read_file_vector_by_step);
  if (!read) raise_value_error("failed to read " + path_text(path) + ": " + read.error().reason());
  return std::move(*read);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> one_byte_items(py::handle obj) {
  Py_buffer view;
  if (!get_byte_buffer(obj, &view, /*signed_ok=*/true)) return std::nullopt;
  return copy_buffer(&view);
}

void deferred_buffers_after_fork_in_child() {
  DeferredBuffers* deferred = g_deferred_buffers.load(std::memory_order_acquire);
  if (deferred == nullptr || deferred->mu.try_lock()) {
    if (deferred != nullptr) deferred->mu.unlock();
    return;
  }
  // Held by a parent's thread the child does not have, maybe halfway through adding an entry:
  // the list is left as it is (its exports stay unreleased) and the child starts a new one.
  g_deferred_buffers.store(new DeferredBuffers(), std::memory_order_release);
}

void release_deferred_buffers() {
  DeferredBuffers& deferred = deferred_buffers();
  if (!deferred.any.load(std::memory_order_acquire)) return;
  std::vector<PyBufferOwner*> owners;
  {
    std::lock_guard lock(deferred.mu);
    owners.swap(deferred.owners);
    deferred.any.store(false, std::memory_order_relaxed);
  }
  for (PyBufferOwner* owner : owners) delete owner;
}

PdfInput pdf_input_from_py(py::handle data) {
  std::shared_ptr<PyBufferOwner> owner(new PyBufferOwner{}, drop_buffer_owner);
  if (!get_byte_buffer(data, &owner->buffer)) {
    // The owner holds no export: make sure its destructor releases nothing.
    owner->buffer.obj = nullptr;
    std::memset(&owner->buffer, 0, sizeof(owner->buffer));
    raise_type_error("data must be a bytes-like object");
  }
  Py_buffer& view = owner->buffer;
  if (view.readonly && PyBuffer_IsContiguous(&view, 'C')) {
    auto* ptr = static_cast<const std::uint8_t*>(view.buf);
    std::size_t len = static_cast<std::size_t>(view.len);
    return PdfInput{PdfBytes::from_owner(std::move(owner), ptr, len), true};
  }
  // Copied in place: an exporter may point the view's shape or strides into the view itself
  // (array.array points `strides` at `itemsize`), so a moved copy of the struct reads garbage.
  // The release inside copy_buffer clears `obj`, so the owner releases nothing again.
  std::vector<std::uint8_t> copy = copy_buffer(&view);
  std::memset(&owner->buffer, 0, sizeof(owner->buffer));
  return PdfInput{PdfBytes::from_vector(std::move(copy)), false};
}

std::optional<std::vector<std::uint8_t>> byte_sequence(py::handle obj) {
  Py_buffer view;
  if (get_byte_buffer(obj, &view)) return copy_buffer(&view);
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) return std::nullopt;
  PyObject* fast = PySequence_Fast(obj.ptr(), "");
  if (fast == nullptr) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  py::object held = py::reinterpret_steal<py::object>(fast);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast, i);
    if (!PyLong_Check(item)) return std::nullopt;
    long v = PyLong_AsLong(item);
    if (PyErr_Occurred()) {
      clear_error_unless_out_of_memory();
      return std::nullopt;
    }
    if (v < 0 || v > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::pair<std::vector<std::uint8_t>, std::optional<std::string>> read_bytes_and_path(
    py::handle obj) {
  Py_buffer view;
  if (get_byte_buffer(obj, &view)) return {copy_buffer(&view), std::nullopt};

  // Path-like: os.fspath must give a str naming a regular file; anything else goes on to the
  // next form.
  FsPath fs = fspath_of_regular_file(obj);
  if (fs.regular_file) return {read_whole_file(*fs.regular_file), *fs.regular_file};

  // File-like.
  PyObject* read = PyObject_GetAttrString(obj.ptr(), "read");
  if (read == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // A path that names no file says why, after the words callers match on.
    std::string msg = "expected bytes-like object, file-like object, or path-like";
    if (!fs.problem.empty()) msg += "; " + fs.problem;
    raise_type_error(msg);
  }
  py::object read_fn = py::reinterpret_steal<py::object>(read);
  std::optional<unsigned long long> saved;
  try {
    py::object pos = obj.attr("tell")();
    unsigned long long p = PyLong_AsUnsignedLongLong(pos.ptr());
    if (PyErr_Occurred())
      clear_error_unless_out_of_memory();
    else
      saved = p;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_MemoryError)) throw;
  }
  py::object result = read_fn();
  std::vector<std::uint8_t> data;
  if (PyBytes_Check(result.ptr())) {
    char* p = PyBytes_AS_STRING(result.ptr());
    data.assign(p, p + PyBytes_GET_SIZE(result.ptr()));
  } else if (PyUnicode_Check(result.ptr())) {
    raise_type_error("read() returned str, expected bytes");
  } else if (auto bytes = byte_sequence(result)) {
    data = std::move(*bytes);
  } else {
    raise_type_error(std::string("read() returned ") + Py_TYPE(result.ptr())->tp_name +
                     ", expected bytes");
  }
  if (saved) {
    try {
      obj.attr("seek")(*saved);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_MemoryError)) throw;
    }
  }
  std::optional<std::string> path;
  try {
    if (py::hasattr(obj, "name")) {
      py::object name = obj.attr("name");
      std::optional<std::string> n = fs_name_of_str(name);
      if (n && is_regular_file(*n)) path = std::move(n);
    }
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_MemoryError)) throw;
  }
  return {std::move(data), path};
}

std::shared_ptr<PDFDocument> open_file_document(const std::string& path,
                                                std::string_view password,
                                                std::size_t cache_capacity) {
  const std::string named = ": " + quote_path(path);
  // The system would read the name only up to an embedded NUL: another file.
  if (path.find('\0') != std::string::npos)
    raise_value_error("Failed to open PDF: path contains a NUL character" + named);
  auto read = read_file_interruptibly(path, read_file_bytes_by_step);
  if (!read) {
    using Step = FileReadError::Step;
    const Step step = read.error().step;
    raise_value_error(std::string(step == Step::Open      ? "Failed to open PDF: "
                                  : step == Step::Inspect ? "Failed to mmap PDF: "
                                                          : "Failed to read PDF: ") +
                      read.error().reason() + named);
  }
  const bool empty = read->empty();
  auto doc = run_interruptible([&] {
    return PDFDocument::new_from_bytes_with_cache(std::move(*read), password, cache_capacity);
  });
  if (!doc) {
    if (empty) raise_value_error("Failed to parse PDF: Empty file" + named);
    raise_value_error(doc.error(), "Failed to parse PDF: ");
  }
  return std::move(*doc);
}

}  // namespace quarnel::python
