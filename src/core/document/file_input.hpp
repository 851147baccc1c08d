// Document input from a file: a read-only memory map handed out as PdfBytes. The map is owned
// by the buffer and unmapped when the last slice of it is released.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "error/pdf_error.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

// An empty file gives an empty buffer (nothing to map). Errors are Io with the system's code
// and the path.
Result<PdfBytes> map_file_readonly(const std::filesystem::path& path);

// The same, saying which step failed: opening the file, or mapping it (a folder, a device or a
// pipe cannot be mapped; none of them is waited on).
struct MapFileError {
  enum class Step { Open, Map } step;
  std::error_code code;
  bool not_regular_file = false;  // a device, pipe or socket (code: no_such_device)
  // The reason in plain words: the system's text ("No such file or directory", "Permission
  // denied", "Is a directory" for a folder) or "Not a regular file".
  std::string reason() const;
};
std::expected<PdfBytes, MapFileError> map_file_readonly_by_step(const std::filesystem::path& path);

}  // namespace quarnel
