// Document input from Python values: zero-copy sharing of read-only contiguous buffers, and
// the always-copying reader of bytes, paths and file objects used by the parsers and repair;
// files named by a path are read whole into memory of our own, never mapped.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/pdf_document.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel::python {

struct PdfInput {
  PdfBytes bytes;
  bool shared = false;  // true: the bytes are the Python object's own buffer
};

// TypeError "data must be a bytes-like object" when `data` has no buffer of unsigned bytes.
PdfInput pdf_input_from_py(pybind11::handle data);

// A buffer of unsigned bytes, or a sequence (not a str) of ints 0..255, as bytes; nothing when
// `obj` is neither (the error is discarded).
std::optional<std::vector<std::uint8_t>> byte_sequence(pybind11::handle obj);

// The contents of a buffer of one-byte items (unsigned, signed or char); nothing when `obj` has
// no such buffer (the error is discarded). An array of wider items is no text: its items would
// be cut into the bytes of their machine form.
std::optional<std::vector<std::uint8_t>> one_byte_items(pybind11::handle obj);

// Bytes, a path (a str or path object naming a regular file) or a file object, copied; with the
// file's name as the system has it (fs_names.hpp) when one is known.
std::pair<std::vector<std::uint8_t>, std::optional<std::string>> read_bytes_and_path(
    pybind11::handle obj);

// The document in the file `path` (the system's name, fs_names.hpp), read whole into memory as
// it opens (Ctrl-C stops a long read). Errors name the file after a plain reason, as repr()
// shows its str: ValueError "Failed to open PDF: No such file or directory: 'a.pdf'" (or the
// system's other reasons, such as "Permission denied"), "Failed to mmap PDF: Is a directory:
// 'a'" (or "Not a regular file" for a device or pipe; the words callers matched on when the file
// was mapped), "Failed to read PDF: File shortened while it was read: 'a.pdf'" (or the system's
// reason, such as "Input/output error"), "Failed to parse PDF: Empty file: 'a.pdf'"; a file that
// is there but does not open as a document fails as its bytes would, "Failed to parse PDF: {}",
// which callers match on (a wrong password).
std::shared_ptr<PDFDocument> open_file_document(const std::string& path,
                                                  std::string_view password,
                                                  std::size_t cache_capacity);

}  // namespace quarnel::python
