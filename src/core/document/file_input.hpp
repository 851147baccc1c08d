// Document input from a file: the whole file read with ordinary I/O into a buffer of our own,
// handed out as PdfBytes and freed with the last slice of it.
//
// Not a memory map: when another program shortens a mapped file, or saves a shorter file over it
// in place, the next read of a page past the new end raises SIGBUS, and a library that shares
// its process cannot catch that. A private map does not help (its pages never written follow
// the file). Read once at open, the bytes are what the file held then, whatever happens to the
// file afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "error/pdf_error.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

// Why a read gave no file: the system's code, or one of these.
enum class FileInputErrc {
  // The file ended before the length it had when it was opened: another program shortened it
  // or wrote another file over it in place while it was read.
  Shortened = 1,
};
const std::error_category& file_input_category();
inline std::error_code make_error_code(FileInputErrc e) {
  return {static_cast<int>(e), file_input_category()};
}

// An empty file gives an empty buffer. Errors are Io with the code and the path.
Result<PdfBytes> read_file_bytes(const std::filesystem::path& path);

// The same, saying which step failed, and asking `keep_going` between pieces of a large file
// whether to go on (false: the read fails with "Operation canceled").
struct FileReadError {
  enum class Step {
    Open,     // the name opens nothing: no such file, no permission, ...
    Inspect,  // it opens something other than a regular file: a folder, a device, a pipe
    Read,     // reading it failed, or it was shortened meanwhile
  } step;
  std::error_code code;
  bool not_regular_file = false;  // a device, pipe or socket (code: no_such_device)
  // The reason in plain words: the system's text ("No such file or directory", "Permission
  // denied", "Is a directory" for a folder), "Not a regular file", or "File shortened while it
  // was read".
  std::string reason() const;
};
std::expected<PdfBytes, FileReadError> read_file_bytes_by_step(
    const std::filesystem::path& path, const std::function<bool()>& keep_going = {});
// The same into a vector, for callers that want one.
std::expected<std::vector<std::uint8_t>, FileReadError> read_file_vector_by_step(
    const std::filesystem::path& path, const std::function<bool()>& keep_going = {});

// Bytes read by one system call, between two calls of `keep_going`: a few milliseconds.
inline constexpr std::size_t kFileReadPieceBytes = std::size_t{8} << 20;

}  // namespace quarnel

template <>
struct std::is_error_code_enum<quarnel::FileInputErrc> : std::true_type {};
