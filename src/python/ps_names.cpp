#include "ps_names.hpp"

#include <memory>
#include <unordered_map>

#include "binding.hpp"
#include "input.hpp"
#include "owned_instance.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

// Name bytes to the interned object. Only touched with the interpreter lock held, which is the
// lock of the table: a separate mutex taken under the interpreter lock could deadlock, since
// creating an object may run Python code (the garbage collector) that lets another thread in.
// Never destroyed: the objects live until the process ends.
using InternTable = std::unordered_map<std::string, py::object>;

InternTable& literal_table() {
  static auto* table = new InternTable();
  return *table;
}

InternTable& keyword_table() {
  static auto* table = new InternTable();
  return *table;
}

template <typename T>
py::object intern(InternTable& table, std::string_view name) {
  std::string key(name);
  if (auto it = table.find(key); it != table.end()) return it->second;
  py::object obj = owned_instance(std::make_unique<T>(T{key}));
  // Creating the object may have run Python code that interned the same name meanwhile.
  auto [it, inserted] = table.try_emplace(std::move(key), obj);
  return it->second;
}

// The name decoded as UTF-8, each invalid sequence replaced by U+FFFD.
py::str decode_replace(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

std::string repr_of(const std::string& name) {
  // Appending keeps GCC 12's -Wrestrict false positive on "literal" + string away at -O3.
  std::string out(1, '/');
  out += decode_replace(name).cast<std::string>();
  return out;
}

}  // namespace

py::object intern_psliteral(std::string_view name) { return intern<PyPSLiteral>(literal_table(), name); }
py::object intern_pskeyword(std::string_view name) { return intern<PyPSKeyword>(keyword_table(), name); }

std::string name_bytes_arg(py::handle obj) {
  if (auto bytes = byte_sequence(obj)) return std::string(bytes->begin(), bytes->end());
  if (PyUnicode_Check(obj.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (text == nullptr) throw py::error_already_set();
    return std::string(text, static_cast<std::size_t>(size));
  }
  raise_argument_error(obj, "name", "str");
}

void register_ps_name_classes(py::module_& m) {
  auto lit = make_class<PyPSLiteral>(m, "PSLiteral", "PostScript literal name.");
  def_init<PyPSLiteral>(lit, Signature("PSLiteral", {"name"}), [](const Args& a) {
    return std::make_unique<PyPSLiteral>(PyPSLiteral{name_bytes_arg(a[0])});
  });
  lit.def_property_readonly("name", [](const PyPSLiteral& self) { return py::bytes(self.name); });
  lit.def("__repr__", [](const PyPSLiteral& self) { return repr_of(self.name); });

  auto kwd = make_class<PyPSKeyword>(m, "PSKeyword", "PostScript keyword.");
  def_init<PyPSKeyword>(kwd, Signature("PSKeyword", {"name"}), [](const Args& a) {
    return std::make_unique<PyPSKeyword>(PyPSKeyword{name_bytes_arg(a[0])});
  });
  kwd.def_property_readonly("name", [](const PyPSKeyword& self) { return py::bytes(self.name); });
  kwd.def("__repr__", [](const PyPSKeyword& self) { return repr_of(self.name); });
}

void register_ps_name_functions(py::module_& m) {
  def_function(m, "LIT", Signature("LIT", {"name"}), "LIT function - create an interned PSLiteral.",
               [](const Args& a) { return intern_psliteral(name_bytes_arg(a[0])); });
  def_function(m, "KWD", Signature("KWD", {"name"}), "KWD function - create an interned PSKeyword.",
               [](const Args& a) { return intern_pskeyword(name_bytes_arg(a[0])); });
}

}  // namespace quarnel::python
