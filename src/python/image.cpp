// The Python class ImageWriter: one core image writer behind a mutex, so that Python code can
// export the image streams it holds into a directory. Exports run with the interpreter lock
// held (so two Python threads never export at once on any writer).
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "fs_names.hpp"
#include "signature.hpp"
#include "image/image_writer.hpp"
#include "py_document.hpp"
#include "py_stream.hpp"
#include "registry.hpp"

namespace quarnel::python {

namespace {

struct PyImageWriter {
  std::mutex mutex;
  std::optional<ImageWriter> inner;
};

// The core stream behind a Python PDFStream object; null for anything else.
PyPDFStream* stream_from_py(py::handle obj) {
  if (!py::isinstance<PyPDFStream>(obj)) return nullptr;
  return &obj.cast<PyPDFStream&>();
}

ImageSize srcsize_arg(py::handle obj) {
  if (obj.is_none()) return {};
  if (!PyTuple_Check(obj.ptr()) || PyTuple_GET_SIZE(obj.ptr()) != 2)
    raise_type_error(std::string("argument 'srcsize': expected a tuple of two ints or None, not ") +
                     Py_TYPE(obj.ptr())->tp_name);
  py::tuple t = py::reinterpret_borrow<py::tuple>(obj);
  return {arg_i32(t[0], "srcsize"), arg_i32(t[1], "srcsize")};
}

std::vector<std::string> colorspace_arg(py::handle obj) {
  std::vector<std::string> out;
  if (obj.is_none()) return out;
  if (PyUnicode_Check(obj.ptr()))
    raise_type_error("argument 'colorspace': expected a sequence of str, not str");
  if (!PySequence_Check(obj.ptr()))
    raise_type_error(std::string("argument 'colorspace': expected a sequence of str, not ") +
                     Py_TYPE(obj.ptr())->tp_name);
  for (py::handle item : py::reinterpret_borrow<py::sequence>(obj)) out.push_back(arg_str(item, "colorspace"));
  return out;
}

}  // namespace

void register_image_writer(py::module_& m) {
  auto cls = make_class<PyImageWriter>(m, "ImageWriter", nullptr);
  def_init<PyImageWriter>(cls, Signature("ImageWriter", {"output_dir"}), [](const Args& a) {
    const std::string dir = arg_path(a[0], "output_dir");
    if (dir.find('\0') != std::string::npos)
      raise_value_error("Failed to create ImageWriter: path contains a NUL character");
    auto w = ImageWriter::create(dir);
    if (!w) raise_value_error(w.error(), "Failed to create ImageWriter: ");
    auto p = std::make_unique<PyImageWriter>();
    p->inner.emplace(std::move(*w));
    return p;
  });
  def_method<PyImageWriter>(
      cls, "export_image",
      Signature("ImageWriter.export_image", {{"name"}, {"stream"}, {"srcsize", py::none()},
                                             {"bits", py::int_(8)}, {"colorspace", py::none()}}),
      nullptr, [](PyImageWriter& self, const Args& a) {
        py::handle name = a[0], stream = a[1], srcsize = a[2], bits = a[3], colorspace = a[4];
        {
          const std::string n = arg_str(name, "name");
          PyPDFStream* py_stream = stream_from_py(stream);
          if (py_stream == nullptr)
            raise_type_error(std::string("argument 'stream': expected PDFStream, not ") +
                             Py_TYPE(stream.ptr())->tp_name);
          const ImageSize size = srcsize_arg(srcsize);
          const std::int32_t b = arg_i32(bits, "bits");
          const std::vector<std::string> cs = colorspace_arg(colorspace);
          std::lock_guard<std::mutex> lock(self.mutex);
          // A stream bound to its document names its JBIG2Globals through it; held for the call.
          std::shared_ptr<const PDFDocument> doc;
          if (!py_stream->doc.is_none()) doc = document_arg(py_stream->doc, "doc").inner;
          if (doc) {
            const PDFDocument* raw = doc.get();
            self.inner->set_resolver(
                [raw](const PDFObjRef& ref) -> std::shared_ptr<const PDFObject> {
                  auto r = raw->getobj_shared(ref.objid);
                  return r ? *r : nullptr;
                },
                &raw->layer_cache<ColorCaches>());
          } else {
            self.inner->set_resolver({});
          }
          self.inner->reset_padding_budget();  // each export is a call of its own
          self.inner->set_output_budget(py_stream->stream.get_rawdata().size());
          auto r = self.inner->export_image(n, py_stream->stream, size, b, cs);
          self.inner->set_resolver({});
          if (!r) raise_value_error(r.error(), "Failed to export image: ");
          return py::str(*r);
        }
      });
}

}  // namespace quarnel::python
