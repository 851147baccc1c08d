// `CMapDB`: predefined character maps read from gzip-compressed JSON data files, found by name
// in `$CMAP_PATH` and then in the `cmap` folder of the `vexolith` package. A name can never
// reach a file outside those folders (no `../`, no absolute name, no symbolic link out).
// Nothing is cached: every call reads the file again.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "font_cmap.hpp"
#include "error/path_text.hpp"
#include "fs_names.hpp"
#include "process_objects.hpp"
#include "limits.hpp"
#include "owned_instance.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;

[[noreturn]] void raise_key_error(const std::string& msg) {
  PyErr_SetObject(PyExc_KeyError, py::str(msg).ptr());
  throw py::error_already_set();
}

struct GzipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Inflates the first gzip member of a file as a stream of characters, 32 KiB at a time.
class GzipBuf : public std::streambuf {
 public:
  explicit GzipBuf(std::FILE* f) : file_(f), in_(kReadBuffer), out_(kReadBuffer) {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw GzipError("cannot start gzip decoder");
  }
  ~GzipBuf() override { inflateEnd(&z_); }
  GzipBuf(const GzipBuf&) = delete;
  GzipBuf& operator=(const GzipBuf&) = delete;

 protected:
  int_type underflow() override {
    while (!done_) {
      if (z_.avail_in == 0) {
        std::size_t n = std::fread(in_.data(), 1, in_.size(), file_);
        if (n == 0) {
          if (std::ferror(file_)) throw GzipError("read error");
          throw GzipError("unexpected end of gzip data");
        }
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;  // a second member is never read
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        throw GzipError(z_.msg ? z_.msg : "invalid gzip data");
      }
      std::size_t got = out_.size() - z_.avail_out;
      total_ += got;
      // A few kilobytes of gzip can inflate to gigabytes of JSON held in memory.
      if (total_ > limits::kMaxDecodedStreamBytes) throw GzipError("data larger than 256 MiB");
      if (got > 0) {
        setg(out_.data(), out_.data(), out_.data() + got);
        return traits_type::to_int_type(out_[0]);
      }
    }
    return traits_type::eof();
  }

 private:
  std::FILE* file_;
  z_stream z_;
  std::vector<Bytef> in_;
  std::vector<char> out_;
  bool done_ = false;
  std::size_t total_ = 0;
};

bool valid_utf8(const char* s) {
  PyObject* u = PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(std::strlen(s)), "strict");
  if (u == nullptr) {
    clear_error_unless_out_of_memory();
    return false;
  }
  Py_DECREF(u);
  return true;
}

std::vector<fs::path> cmap_directories(const std::string& package_file) {
  std::vector<fs::path> dirs;
  const char* env = std::getenv("CMAP_PATH");
  dirs.emplace_back(env != nullptr && valid_utf8(env) ? env : "/usr/share/vexolith/");
  dirs.push_back(fs::path(package_file).parent_path() / "cmap");
  return dirs;
}

bool lies_inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (d->empty()) continue;  // the empty last component of a trailing slash
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

std::optional<fs::path> find_cmap_json_path(const std::string& file_name,
                                            const std::vector<fs::path>& dirs) {
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    fs::path joined = dir / file_name;
    if (!fs::exists(joined, ec) || ec) continue;
    fs::path cdir = fs::canonical(dir, ec);
    if (ec) continue;
    fs::path cfile = fs::canonical(joined, ec);
    if (ec) continue;
    if (!lies_inside(cfile, cdir) || cfile == cdir) continue;
    return cfile;
  }
  return std::nullopt;
}

std::string vexolith_file() {
  auto mod = py::reinterpret_steal<py::object>(vexolith_module());
  // The package may lie in a folder whose name is not UTF-8.
  return fs_name(mod.attr("__file__"));
}

// What a data file may hold: its known top-level keys, objects, and scalars. Everything under
// another top-level key is read past without being kept, arrays are never kept (no data file
// has one, and a short run of gzip can hold millions of elements), and the kept values are
// counted, so a hostile file costs memory in proportion to what a real one holds.
class DataFilter {
 public:
  explicit DataFilter(std::initializer_list<const char*> keys) : keys_(keys.begin(), keys.end()) {}

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) &&
        static_cast<std::size_t>(depth) >= limits::kMaxNesting) {
      throw GzipError("nested too deeply");
    }
    if (depth == 1 && event == E::key) {
      keep_ = false;
      if (parsed.is_string()) {
        for (const std::string& k : keys_) {
          keep_ = keep_ || parsed.get_ref<const std::string&>() == k;
        }
      }
      return keep_;
    }
    if (event == E::array_start) return false;
    if (depth >= 1 && keep_ && (event == E::value || event == E::object_start)) {
      if (++kept_ > limits::kMaxCMapDataValues) throw GzipError("too many values");
    }
    return true;
  }

 private:
  std::vector<std::string> keys_;
  bool keep_ = false;
  std::size_t kept_ = 0;
};

json load_cmap_json(const std::string& name, std::initializer_list<const char*> keys) {
  std::string file_name = name + ".json.gz";
  std::string package_file = vexolith_file();
  auto path = find_cmap_json_path(file_name, cmap_directories(package_file));
  if (!path) raise_key_error("CMap not found: " + name);
  std::string shown = path->string();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(shown.c_str(), "rb"),
                                                    &std::fclose);
  if (!f) raise_value_error("failed to open " + path_text(shown) + ": " + std::strerror(errno));
  try {
    GzipBuf buf(f.get());
    std::istream in(&buf);
    DataFilter filter(keys);
    return json::parse(in, [&filter](int depth, json::parse_event_t event, json& parsed) {
      return filter(depth, event, parsed);
    });
  } catch (const GzipError& e) {
    raise_value_error("failed to parse " + path_text(shown) + ": " + e.what());
  } catch (const json::exception& e) {
    raise_value_error("failed to parse " + path_text(shown) + ": " + e.what());
  }
}

// An unsigned decimal number: one optional leading "+", then ASCII digits only.
std::optional<std::uint64_t> parse_decimal(const std::string& text, std::uint64_t max) {
  std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// Each level of the tree adds one byte to the code; the depth is bounded so that a deeply
// nested file cannot exhaust the stack.
void parse_code2cid_json(const json& node, std::string& prefix, CMap& cmap) {
  if (!node.is_object()) raise_value_error("CODE2CID must be an object");
  if (prefix.size() >= limits::kMaxNesting) raise_value_error("CODE2CID nested too deeply");
  for (const auto& [key, value] : node.items()) {
    auto k = parse_decimal(key, 0xffff);
    if (!k) raise_value_error("CODE2CID key is not int: " + key);
    if (*k > 255) raise_value_error("CODE2CID key out of range: " + key);
    prefix.push_back(static_cast<char>(*k));
    if (value.is_number_unsigned() ||
        (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      std::uint64_t cid = value.get<std::uint64_t>();
      if (cid > 0xffffffffULL) raise_value_error("CODE2CID cid out of range");
      cmap.add_code2cid(prefix, static_cast<std::uint32_t>(cid));
    } else if (value.is_object()) {
      parse_code2cid_json(value, prefix, cmap);
    } else {
      raise_value_error("CODE2CID values must be objects or integers");
    }
    prefix.pop_back();
  }
}

std::string strip_nul(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

py::object get_cmap(const std::string& raw) {
  std::string name = strip_nul(raw);
  if (CMapDB::is_identity_cmap(name)) {
    auto p = std::make_unique<PyIdentityCMap>();
    p->inner.vertical = CMapDB::is_vertical(name);
    return owned_instance(std::move(p));
  }
  if (CMapDB::is_identity_cmap_byte(name)) {
    auto p = std::make_unique<PyIdentityCMapByte>();
    p->inner.vertical = CMapDB::is_vertical(name);
    return owned_instance(std::move(p));
  }
  json doc = load_cmap_json(name, {"CODE2CID", "IS_VERTICAL"});
  if (!doc.is_object() || !doc.contains("CODE2CID"))
    raise_value_error("CODE2CID missing from CMap data");
  bool vertical = CMapDB::is_vertical(name);
  auto it = doc.find("IS_VERTICAL");
  if (it != doc.end() && it->is_boolean()) vertical = it->get<bool>();
  auto p = std::make_unique<PyCMap>();
  p->inner.attrs["CMapName"] = name;
  if (vertical) {
    p->inner.set_vertical(true);
    p->inner.attrs["WMode"] = "1";
  }
  std::string prefix;
  parse_code2cid_json(doc["CODE2CID"], prefix, p->inner);
  return owned_instance(std::move(p));
}

py::object get_unicode_map(const std::string& raw, bool vertical) {
  std::string name = strip_nul(raw);
  json doc = load_cmap_json("to-unicode-" + name, {"CID2UNICHR_H", "CID2UNICHR_V"});
  const char* key = vertical ? "CID2UNICHR_V" : "CID2UNICHR_H";
  if (!doc.is_object() || !doc.contains(key))
    raise_value_error(std::string(key) + " missing from Unicode map");
  const json& table = doc[key];
  if (!table.is_object()) raise_value_error("CID2UNICHR must be an object");
  std::map<std::uint32_t, std::string> pairs;
  for (const auto& [k, v] : table.items()) {
    auto cid = parse_decimal(k, 0xffffffffULL);
    if (!cid) raise_value_error("CID2UNICHR key is not int: " + k);
    if (!v.is_string()) raise_value_error("CID2UNICHR values must be strings");
    pairs[static_cast<std::uint32_t>(*cid)] = v.get<std::string>();
  }
  auto p = std::make_unique<PyUnicodeMap>();
  p->inner.attrs["CMapName"] = name;
  if (vertical) {
    p->inner.set_vertical(true);
    p->inner.attrs["WMode"] = "1";
  }
  for (const auto& [cid, text] : pairs) p->inner.add_cid2unichr(cid, text);
  p->cid2unichr_data = std::move(pairs);
  return owned_instance(std::move(p));
}

struct PyCMapDB {};

}  // namespace

void register_cmapdb(py::module_& m) {
  auto cls = make_class<PyCMapDB>(m, "CMapDB", "Predefined character maps by name.");
  def_classmethod(cls, "get_cmap", Signature("CMapDB.get_cmap", {{"name"}}),
                  "The predefined character map of this name.",
                  [](py::handle, const Args& a) { return get_cmap(arg_str(a[0], "name")); });
  def_classmethod(cls, "get_unicode_map",
                  Signature("CMapDB.get_unicode_map", {{"name"}, {"vertical", py::bool_(false)}}),
                  "The map from character id to text of a character collection.",
                  [](py::handle, const Args& a) {
                    std::string name = arg_str(a[0], "name");
                    return get_unicode_map(name, arg_bool(a[1], "vertical"));
                  });
  struct Pred {
    const char* name;
    const char* sig;
    bool (*fn)(std::string_view);
    const char* doc;
  };
  static const Pred preds[] = {
      {"is_vertical", "CMapDB.is_vertical", &CMapDB::is_vertical,
       "True when the name ends in V."},
      {"is_identity_cmap", "CMapDB.is_identity_cmap", &CMapDB::is_identity_cmap,
       "True for the two-byte identity map names."},
      {"is_identity_cmap_byte", "CMapDB.is_identity_cmap_byte", &CMapDB::is_identity_cmap_byte,
       "True for the one-byte identity map names."},
      {"is_cjk_2byte_cmap", "CMapDB.is_cjk_2byte_cmap", &CMapDB::is_cjk_2byte_cmap,
       "True for the predefined two-byte CJK map names."},
  };
  for (const Pred& p : preds) {
    auto fn = p.fn;
    def_classmethod(cls, p.name, Signature(p.sig, {{"name"}}), p.doc,
                    [fn](py::handle, const Args& a) {
                      return py::bool_(fn(arg_str(a[0], "name")));
                    });
  }
}

}  // namespace quarnel::python
