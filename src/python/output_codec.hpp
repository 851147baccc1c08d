// The output encoding of the markup converters (HTML, XML, hOCR), from the `codec` name a Python
// caller gives: the name the markup declares, the incremental encoder the core's UTF-8 pieces go
// through, and the byte-order mark that starts the output where the encoding needs one.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "py_writer.hpp"

namespace quarnel::python {

namespace py = pybind11;

struct OutputCodec {
  // What the markup declares: the registered (IANA) name of the character set where it has one,
  // else Python's own name for it; "" declares nothing and keeps UTF-8.
  std::string declared;
  // Python's incremental encoder with character references for what the set lacks; None keeps
  // the UTF-8 pieces as they are.
  py::object encoder;
  // U+FEFF as UTF-8 when the output starts with a byte-order mark, else "". It goes through the
  // encoder like any piece, so it comes out in the output's own byte order.
  std::string bom;

  // Sets the writer's encoder and writes the byte-order mark, before anything else is written.
  void start(PyWriter& w) const;
};

// Looks `name` up among Python's codecs. Raises LookupError for a name Python does not know or
// knows only as a bytes-to-bytes or text-to-text transform (as str.encode does), and ValueError
// for a text codec that is no character set a document can declare (escape forms, IDNA,
// punycode). Nothing is written either way.
OutputCodec output_codec(const std::string& name);

}  // namespace quarnel::python
