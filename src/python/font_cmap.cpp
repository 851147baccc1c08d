/*
 * Exposes character maps to Python, both those made there and those taken from a font. Decoding
 * copies the argument's bytes, runs the C++ decoder into a vector and turns that into a tuple. The
 * dict views of a map are built on first read and then kept in its wrapper object. The loops that
 * create one Python object per code or character id call park_if_exiting on each turn, so a long
 * conversion meets that check throughout and not just at its end.
 */
#include "font_cmap.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "interruptible.hpp"
#include "owned_instance.hpp"
#include "signature.hpp"

namespace quarnel::python {

// Accepts strided buffers as well as plain ones: view.len counts the bytes of the logical content,
// and the copy packs them in C order. memoryview(b"abcd")[::2] gives the two bytes "ac".
std::string cmap_bytes_from_py(py::handle obj, const char* label) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_FULL_RO) != 0) {
    clear_error_unless_out_of_memory();
    raise_type_error(std::string(label) + " expects a bytes-like object");
  }
  std::string out(static_cast<std::size_t>(view.len), '\0');
  int rc = PyBuffer_ToContiguous(out.data(), &view, view.len, 'C');
  // Released before rc is looked at, so a failed copy gives the buffer back too.
  PyBuffer_Release(&view);
  if (rc != 0) throw py::error_already_set();
  return out;
}

// Stores a code as a path of nested dicts, one level a byte, with the cid at the last byte: code
// 81 40 (hex) with cid 633 becomes root[0x81][0x40] = 633. The dict is passed as a reference to
// the same Python object, so the caller's dict is changed. An empty code is ignored.
void insert_code2cid(py::dict root, std::string_view code, std::uint32_t cid) {
  park_if_exiting();
  if (code.empty()) return;
  py::dict node = root;
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    // Without the cast, a byte such as 0x81 would become a negative key wherever char is signed.
    py::int_ key(static_cast<unsigned char>(code[i]));
    if (!node.contains(key)) node[key] = py::dict();
    py::object next = node[key];
    // A shorter code already ends at this byte: after 81 has a cid, 81 40 cannot be placed below
    // it.
    if (!PyDict_Check(next.ptr()))
      raise_type_error("code2cid: code runs through a key that holds a CID");
    node = py::reinterpret_borrow<py::dict>(next);
  }
  node[py::int_(static_cast<unsigned char>(code.back()))] = py::int_(cid);
}

namespace {

py::tuple cids_to_tuple(const std::vector<std::uint32_t>& cids) {
  py::tuple t(cids.size());
  for (std::size_t i = 0; i < cids.size(); ++i) {
    park_if_exiting();
    t[i] = py::int_(cids[i]);
  }
  return t;
}

// Only a view: the string must outlive the span and not change meanwhile.
std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The cached view, built by `build` the first time; a failed build caches nothing.
template <typename Build>
py::object cached_view(py::object& cache, Build build) {
  // Later reads return the same dict object, so an edit made to it from Python stays visible and
  // the C++ map is not read again.
  if (cache) return cache;
  py::dict d = build();
  cache = d;
  return cache;
}

py::dict build_code2cid(const CMap& map) {
  py::dict view;
  for (const auto& [code, cid] : map.explicit_mappings()) insert_code2cid(view, code, cid);
  // Ranges come after the single mappings, so where both give the same code the range's cid
  // replaces the earlier one.
  for (const CidRange& r : map.range_entries()) {
    if (r.start.size() != r.end.size()) {
      insert_code2cid(view, r.start, r.cid_start);
    } else if (r.start.size() == 1 || r.start.size() == 2) {
      std::uint32_t lo = bytes_to_u32(as_span(r.start));
      std::uint32_t hi = bytes_to_u32(as_span(r.end));
      std::uint32_t cid = r.cid_start;
      // A range 8140 to 8142 (hex) starting at cid 633 yields 633, 634 and 635. With at most two
      // bytes hi is no more than 0xffff, so v cannot wrap and the loop ends; a range whose start
      // is above its end adds nothing.
      for (std::uint32_t v = lo; v <= hi; ++v, ++cid) {
        std::string code;
        // One-byte codes must stay one level deep; a leading zero byte would put them under
        // root[0].
        if (r.start.size() == 2) code.push_back(static_cast<char>(v >> 8));
        code.push_back(static_cast<char>(v & 0xff));
        insert_code2cid(view, code, cid);
      }
    } else {
      // Longer codes enter with their first code only: a four-byte range can span more than four
      // billion codes, too many to list in a dict.
      insert_code2cid(view, r.start, r.cid_start);
    }
  }
  return view;
}

py::dict attrs_to_dict(const std::map<std::string, std::string>& attrs) {
  py::dict d;
  // py::str decodes UTF-8 and raises on bytes that are not valid, in which case no dict is
  // returned.
  for (const auto& [k, v] : attrs) d[py::str(k)] = py::str(v);
  return d;
}

// Gives "<CMap: H>" for a map whose CMapName is H, and "<CMap: ?>" when the attribute is absent.
std::string repr_of(const char* cls, const std::map<std::string, std::string>& attrs) {
  auto it = attrs.find("CMapName");
  return std::string("<") + cls + ": " + (it == attrs.end() ? "?" : it->second) + ">";
}

}  // namespace

py::object dyn_cmap_to_py(const DynCMap& cmap) {
  const auto& v = cmap.value();
  if (const auto* m = std::get_if<std::unique_ptr<CMap>>(&v)) {
    auto p = std::make_unique<PyCMap>();
    // Copies the map itself, not the pointer, so the Python object stays valid after the font is
    // gone. The pointer is not tested and must not be null.
    p->inner = **m;
    return owned_instance(std::move(p));
  }
  if (const auto* m = std::get_if<IdentityCMap>(&v)) {
    auto p = std::make_unique<PyIdentityCMap>();
    p->inner = *m;
    return owned_instance(std::move(p));
  }
  auto p = std::make_unique<PyIdentityCMapByte>();
  // The last alternative is taken without a test: if the variant gains another type, std::get
  // throws here until a branch is added above.
  p->inner = std::get<IdentityCMapByte>(v);
  return owned_instance(std::move(p));
}

void register_cmap_classes(py::module_& m) {
  // The classes with cached dict views take gc_setup, because Python code can make such a dict
  // refer back to its owner. The identity maps have no such view.
  auto cmap = make_class<PyCMap>(m, "CMap", "A character map: code bytes to character ids.",
                                 gc_setup<PyCMap>());
  def_init<PyCMap>(cmap, Signature("CMap", {}), [](const Args&) {
    return std::make_unique<PyCMap>();
  });
  def_method<PyCMap>(cmap, "decode", Signature("CMap.decode", {{"data"}}),
                     "Decodes bytes into a tuple of character ids.",
                     [](PyCMap& self, const Args& a) -> py::object {
                       std::string data = cmap_bytes_from_py(a[0], "CMap.decode");
                       std::vector<std::uint32_t> cids;
                       self.inner.decode_into(as_span(data), cids);
                       return cids_to_tuple(cids);
                     });
  cmap.def_property_readonly("attrs", [](PyCMap& self) {
    return guard_internal([&] {
      return cached_view(self.attrs_cache, [&] { return attrs_to_dict(self.inner.attrs); });
    });
  });
  cmap.def_property_readonly("code2cid", [](PyCMap& self) {
    return guard_internal([&] {
      return cached_view(self.code2cid_cache, [&] { return build_code2cid(self.inner); });
    });
  });
  cmap.def("__repr__", [](const PyCMap& self) { return repr_of("CMap", self.inner.attrs); });

  auto ident = make_class<PyIdentityCMap>(m, "IdentityCMap",
                                          "Two bytes a character id, big-endian.");
  def_init<PyIdentityCMap>(ident, Signature("IdentityCMap", {{"vertical", py::bool_(false)}}),
                           [](const Args& a) {
                             auto p = std::make_unique<PyIdentityCMap>();
                             p->inner.vertical = arg_bool(a[0], "vertical");
                             return p;
                           });
  def_method<PyIdentityCMap>(ident, "decode", Signature("IdentityCMap.decode", {{"data"}}),
                             "Decodes bytes into a tuple of character ids.",
                             [](PyIdentityCMap& self, const Args& a) -> py::object {
                               std::string data = cmap_bytes_from_py(a[0], "IdentityCMap.decode");
                               std::vector<std::uint32_t> cids;
                               self.inner.decode_into(as_span(data), cids);
                               return cids_to_tuple(cids);
                             });

  auto ident1 = make_class<PyIdentityCMapByte>(m, "IdentityCMapByte",
                                               "One byte a character id.");
  def_init<PyIdentityCMapByte>(
      ident1, Signature("IdentityCMapByte", {{"vertical", py::bool_(false)}}), [](const Args& a) {
        auto p = std::make_unique<PyIdentityCMapByte>();
        p->inner.vertical = arg_bool(a[0], "vertical");
        return p;
      });
  def_method<PyIdentityCMapByte>(
      ident1, "decode", Signature("IdentityCMapByte.decode", {{"data"}}),
      "Decodes bytes into a tuple of character ids.",
      [](PyIdentityCMapByte& self, const Args& a) -> py::object {
        std::string data = cmap_bytes_from_py(a[0], "IdentityCMapByte.decode");
        std::vector<std::uint32_t> cids;
        self.inner.decode_into(as_span(data), cids);
        return cids_to_tuple(cids);
      });

  auto umap = make_class<PyUnicodeMap>(m, "UnicodeMap", "A map from character id to text.",
                                       gc_setup<PyUnicodeMap>());
  def_init<PyUnicodeMap>(umap, Signature("UnicodeMap", {}), [](const Args&) {
    return std::make_unique<PyUnicodeMap>();
  });
  def_method<PyUnicodeMap>(umap, "get_unichr", Signature("UnicodeMap.get_unichr", {{"cid"}}),
                           "The text of a character id, or None.",
                           [](PyUnicodeMap& self, const Args& a) -> py::object {
                             auto text = self.inner.get_unichr(arg_u32(a[0], "cid"));
                             if (!text) return py::none();
                             return py::str(*text);
                           });
  umap.def_property_readonly("cid2unichr", [](PyUnicodeMap& self) {
    return guard_internal([&] {
      return cached_view(self.cid2unichr_cache, [&] {
        py::dict d;
        // Built from cid2unichr_data, while get_unichr looks in inner; code that fills a wrapper
        // has to fill both, or the view and the lookups disagree.
        for (const auto& [cid, text] : self.cid2unichr_data) {
          park_if_exiting();
          d[py::int_(cid)] = py::str(text);
        }
        return d;
      });
    });
  });
  umap.def("__repr__",
           [](const PyUnicodeMap& self) { return repr_of("UnicodeMap", self.inner.attrs); });
}

}  // namespace quarnel::python
