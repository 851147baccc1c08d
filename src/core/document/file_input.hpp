// Document input from a file: a read-only memory map handed out as PdfBytes. The map is owned
// by the buffer and unmapped when the last slice of it is released.
#pragma once

#include <filesystem>

#include "error/pdf_error.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

// An empty file gives an empty buffer (nothing to map). Errors are Io with the system's code.
Result<PdfBytes> map_file_readonly(const std::filesystem::path& path);

}  // namespace quarnel
