#include "py_stream.hpp"

#include <memory>
#include <string>

#include "binding.hpp"
#include "convert.hpp"
#include "owned_instance.hpp"
#include "py_document.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

py::bytes raw_bytes(const PyPDFStream& self) {
  auto raw = self.stream.get_rawdata();
  return py::bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
}

std::unique_ptr<PyPDFStream> construct(const Args& a) {
  py::handle attrs = a[0];
  if (!PyDict_Check(attrs.ptr())) raise_argument_error(attrs, "attrs", "dict");
  // The attributes are converted before rawdata is looked at.
  std::vector<PDFDict::Entry> entries;
  for (auto item : py::reinterpret_borrow<py::dict>(attrs)) {
    std::string key = arg_str(item.first, "attrs");
    entries.emplace_back(std::move(key), py_to_pdf_object(item.second));
  }
  py::handle raw = a[1];
  std::vector<std::uint8_t> bytes;
  if (PyBytes_Check(raw.ptr())) {
    const char* p = PyBytes_AS_STRING(raw.ptr());
    bytes.assign(p, p + PyBytes_GET_SIZE(raw.ptr()));
  } else if (PyUnicode_Check(raw.ptr())) {
    Py_ssize_t size = 0;
    const char* p = PyUnicode_AsUTF8AndSize(raw.ptr(), &size);
    if (p == nullptr) throw py::error_already_set();
    bytes.assign(p, p + size);
  } else {
    raise_type_error("rawdata must be bytes or str");
  }
  PDFStream stream(PDFDict::from_entries(std::move(entries)), std::move(bytes));
  return std::make_unique<PyPDFStream>(std::move(stream), py::reinterpret_borrow<py::object>(attrs),
                                       py::reinterpret_borrow<py::object>(a[2]));
}

py::object get_data(const PyPDFStream& self) {
  if (self.doc.is_none()) return raw_bytes(self);
  PyPDFDocument& doc = document_arg(self.doc, "doc");
  BorrowFlag::Shared borrow(doc.borrow);
  auto decoded = doc.inner->decode_stream(self.stream);
  if (!decoded) raise_value_error(decoded.error(), "decode failed: ");
  return py::bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
}

}  // namespace

py::object make_py_stream(const PDFStream& stream, py::object attrs, py::handle doc) {
  py::object d = doc ? py::reinterpret_borrow<py::object>(doc) : py::none();
  return owned_instance(std::make_unique<PyPDFStream>(stream, std::move(attrs), std::move(d)));
}

void register_pdf_stream_class(py::module_& m) {
  auto cls = make_class<PyPDFStream>(m, "PDFStream", "PDF Stream - dictionary attributes + binary data.",
                                     gc_setup<PyPDFStream>());
  def_init<PyPDFStream>(cls, Signature("PDFStream", {"attrs", "rawdata", {"doc", py::none()}}), construct);
  cls.def_property_readonly("attrs", [](const PyPDFStream& self) { return self.attrs; });
  cls.def_property_readonly("rawdata", [](const PyPDFStream& self) { return raw_bytes(self); });
  cls.def_property_readonly("decipher", [](const PyPDFStream&) { return py::none(); });
  def_method<PyPDFStream>(cls, "get_data", Signature("PDFStream.get_data", {}), "",
                          [](PyPDFStream& self, const Args&) { return get_data(self); });
  def_method<PyPDFStream>(cls, "get_rawdata", Signature("PDFStream.get_rawdata", {}), "",
                          [](PyPDFStream& self, const Args&) { return raw_bytes(self); });
  cls.def("__repr__", [](const PyPDFStream& self) {
    return "PDFStream(" + std::to_string(self.stream.rawdata.size()) + " bytes)";
  });
}

}  // namespace quarnel::python
