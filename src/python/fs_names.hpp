// Names of files and folders between Python and the system. A `str` naming a file stands for the
// bytes the system would be given for it, as `open()` and `os.fsencode` make them: the file
// system encoding with surrogateescape, so a name that is not UTF-8, which `os.listdir` hands
// out with its odd bytes as U+DC80..U+DCFF, names the same file again. Every path argument goes
// through here; what a name is shown as in messages is `quote_path` (error/pdf_error.hpp).
//
// Interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::python {

// A `str` (not bytes, not a path object) as the system's name for it. TypeError naming the
// argument for another type; the encoder's UnicodeEncodeError, as open() raises it, for a
// character the name cannot hold (a lone surrogate outside U+DC80..U+DCFF). A NUL is kept: the
// callers refuse it with their own message.
std::string arg_path(pybind11::handle obj, const char* name);

// The same for a `str` found in a value, raising the encoder's error (TypeError for what is no
// str).
std::string fs_name(pybind11::handle str);

// The same for a `str` found in a value (os.fspath's result, a file object's `name`): nothing
// when it cannot be a name (the error is discarded; running out of memory is raised).
std::optional<std::string> fs_name_of_str(pybind11::handle str);

// A name the system gave, or one made by fs_name_of_str, as the `str` Python code uses for it.
pybind11::str fs_name_to_py(std::string_view name);

}  // namespace quarnel::python
