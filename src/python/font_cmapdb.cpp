// `CMapDB`: predefined character maps read from gzip-compressed JSON data files, found by name
// in `$CMAP_PATH` and then in the `cmap` folder of the `vexolith` package. A name can never
// reach a file outside those folders (no `../`, no absolute name, no symbolic link out).
// Nothing is cached: every call reads the file again.
//
// A failed allocation anywhere in a call is MemoryError, never "not found" nor a parse error.
// So paths are plain strings resolved with realpath(), whose ENOMEM is seen, and the data is
// read into values of our own through the JSON library's event interface: its value type
// allocates in its destructor, where a failure cannot be reported.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <new>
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

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Inflates the first gzip member of a file as a stream of characters, 32 KiB at a time.
class GzipBuf : public std::streambuf {
 public:
  explicit GzipBuf(int fd) : fd_(fd), in_(kReadBuffer), out_(kReadBuffer) {
    std::memset(&z_, 0, sizeof z_);
    int rc = inflateInit2(&z_, 16 + MAX_WBITS);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw GzipError("cannot start gzip decoder");
    started_ = true;
  }
  ~GzipBuf() override {
    if (started_) inflateEnd(&z_);
  }
  GzipBuf(const GzipBuf&) = delete;
  GzipBuf& operator=(const GzipBuf&) = delete;

 protected:
  int_type underflow() override {
    while (!done_) {
      if (z_.avail_in == 0) {
        ssize_t n;
        do {
          n = ::read(fd_, in_.data(), in_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          if (errno == ENOMEM) throw std::bad_alloc();
          throw GzipError("read error");
        }
        if (n == 0) throw GzipError("unexpected end of gzip data");
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;  // a second member is never read
      } else if (rc == Z_MEM_ERROR) {
        // The window is allocated at the first call; inflating again would only fail again.
        throw std::bad_alloc();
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
  int fd_;
  z_stream z_;
  bool started_ = false;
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

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// `dir` joined with `name` as the system reads it: an absolute name stands alone.
std::string joined_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || is_absolute(name)) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The folder holding `file`: "" for a bare name.
std::string parent_folder(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::vector<std::string> cmap_directories(const std::string& package_file) {
  std::vector<std::string> dirs;
  const char* env = std::getenv("CMAP_PATH");
  dirs.emplace_back(env != nullptr && valid_utf8(env) ? env : "/usr/share/vexolith/");
  dirs.push_back(joined_path(parent_folder(package_file), "cmap"));
  return dirs;
}

// The path with every symbolic link, "." and ".." resolved; nothing when it does not exist or
// cannot be reached. Running out of memory is thrown, not taken for a missing file.
std::optional<std::string> resolved_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return std::nullopt;
  }
  return std::string(buf);
}

// Both paths resolved: `file` lies below `dir`, not at it.
bool lies_inside(const std::string& file, const std::string& dir) {
  if (dir == "/") return file.size() > 1;
  return file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
         file[dir.size()] == '/';
}

std::optional<std::string> find_cmap_json_path(const std::string& file_name,
                                               const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    auto cfile = resolved_path(joined_path(dir, file_name));
    if (!cfile) continue;
    auto cdir = resolved_path(dir);
    if (!cdir) continue;
    if (!lies_inside(*cfile, *cdir)) continue;
    return cfile;
  }
  return std::nullopt;
}

std::string vexolith_file() {
  auto mod = py::reinterpret_steal<py::object>(vexolith_module());
  // The package may lie in a folder whose name is not UTF-8.
  return fs_name(mod.attr("__file__"));
}

// A value of a data file, as far as it is kept. Destroying one frees and allocates nothing.
struct DataObject;
struct DataValue {
  enum class Kind : std::uint8_t {
    kDropped,   // an array, or a value under a key that is read past: never kept
    kNull,
    kBool,
    kUnsigned,  // a non-negative integer that fits 64 bits
    kOther,     // a negative or fractional number
    kString,
    kObject,
  };
  Kind kind = Kind::kDropped;
  bool flag = false;
  std::uint64_t number = 0;
  std::string text;
  std::unique_ptr<DataObject> object;
};
// Keys in ascending byte order, the order the font code visits them in; a repeated key keeps its
// last value.
struct DataObject {
  std::map<std::string, DataValue> items;
};

// Receives the parser's events and keeps what a data file may hold: its known top-level keys,
// objects, and scalars. Everything under another top-level key is read past without being kept,
// arrays are never kept (no data file has one, and a short run of gzip can hold millions of
// elements), and the kept values are counted, so a hostile file costs memory in proportion to
// what a real one holds.
class DataReader : public nlohmann::json_sax<json> {
 public:
  explicit DataReader(std::initializer_list<const char*> keys) : keys_(keys) {}

  DataValue& root() { return root_; }

  bool null() override { return scalar(DataValue::Kind::kNull); }
  bool boolean(bool v) override {
    if (DataValue* slot = scalar_slot()) {
      slot->kind = DataValue::Kind::kBool;
      slot->flag = v;
    }
    return true;
  }
  bool number_integer(number_integer_t v) override {
    if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
    return scalar(DataValue::Kind::kOther);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (DataValue* slot = scalar_slot()) {
      slot->kind = DataValue::Kind::kUnsigned;
      slot->number = v;
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(DataValue::Kind::kOther);
  }
  bool string(string_t& v) override {
    if (DataValue* slot = scalar_slot()) {
      slot->text.swap(v);
      slot->kind = DataValue::Kind::kString;
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar(DataValue::Kind::kOther); }

  bool start_object(std::size_t) override {
    check_depth();
    DataValue* slot = scalar_slot();
    if (slot == nullptr) {
      open_.push_back(nullptr);
      return true;
    }
    // Made before it is pushed: a failure leaves the stack as it was.
    auto made = std::make_unique<DataObject>();
    open_.push_back(made.get());
    slot->object = std::move(made);
    slot->kind = DataValue::Kind::kObject;
    return true;
  }
  bool key(string_t& k) override {
    slot_ = nullptr;
    DataObject* obj = open_.back();
    if (obj == nullptr) return true;
    if (open_.size() == 1) {
      bool known = false;
      for (const char* name : keys_) known = known || k == name;
      if (!known) return true;
    }
    // A repeated key starts again from nothing, as the last of its values is kept.
    DataValue& v = obj->items[k];
    v = DataValue();
    slot_ = &v;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    slot_ = nullptr;
    return true;
  }
  bool start_array(std::size_t) override {
    check_depth();
    scalar_slot();  // the array's place stays dropped
    open_.push_back(nullptr);
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    slot_ = nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw GzipError(e.what());
  }

 private:
  void check_depth() const {
    if (open_.size() >= limits::kMaxNesting) throw GzipError("nested too deeply");
  }
  // Where the value now read goes, counted; nothing when it is not kept.
  DataValue* scalar_slot() {
    DataValue* slot = nullptr;
    if (open_.empty()) {
      slot = &root_;
    } else {
      slot = slot_;
      slot_ = nullptr;
    }
    if (slot != nullptr && ++kept_ > limits::kMaxCMapDataValues) {
      throw GzipError("too many values");
    }
    return slot;
  }
  bool scalar(DataValue::Kind kind) {
    if (DataValue* slot = scalar_slot()) slot->kind = kind;
    return true;
  }

  std::initializer_list<const char*> keys_;
  DataValue root_;
  // The objects open, innermost last; nullptr for an array or an object read past.
  std::vector<DataObject*> open_;
  // Where the next value goes: the entry of the key just read, when it is kept.
  DataValue* slot_ = nullptr;
  std::size_t kept_ = 0;
};

DataValue load_cmap_json(const std::string& name, std::initializer_list<const char*> keys) {
  std::string file_name = name + ".json.gz";
  std::string package_file = vexolith_file();
  auto path = find_cmap_json_path(file_name, cmap_directories(package_file));
  if (!path) raise_key_error("CMap not found: " + name);
  const std::string& shown = *path;
  Fd fd(::open(shown.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ENOMEM) throw std::bad_alloc();
    raise_value_error("failed to open " + path_text(shown) + ": " + std::strerror(err));
  }
  DataReader reader(keys);
  try {
    GzipBuf buf(fd.get());
    std::istream in(&buf);
    json::sax_parse(in, &reader);
  } catch (const GzipError& e) {
    raise_value_error("failed to parse " + path_text(shown) + ": " + e.what());
  } catch (const json::exception& e) {
    raise_value_error("failed to parse " + path_text(shown) + ": " + e.what());
  }
  return std::move(reader.root());
}

// The entry `key` of an object value; nullptr when there is none.
const DataValue* member(const DataValue& doc, const std::string& key) {
  if (doc.kind != DataValue::Kind::kObject) return nullptr;
  auto it = doc.object->items.find(key);
  return it == doc.object->items.end() ? nullptr : &it->second;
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
void parse_code2cid_json(const DataValue& node, std::string& prefix, CMap& cmap) {
  if (node.kind != DataValue::Kind::kObject) raise_value_error("CODE2CID must be an object");
  if (prefix.size() >= limits::kMaxNesting) raise_value_error("CODE2CID nested too deeply");
  for (const auto& [key, value] : node.object->items) {
    auto k = parse_decimal(key, 0xffff);
    if (!k) raise_value_error("CODE2CID key is not int: " + key);
    if (*k > 255) raise_value_error("CODE2CID key out of range: " + key);
    prefix.push_back(static_cast<char>(*k));
    if (value.kind == DataValue::Kind::kUnsigned) {
      if (value.number > 0xffffffffULL) raise_value_error("CODE2CID cid out of range");
      cmap.add_code2cid(prefix, static_cast<std::uint32_t>(value.number));
    } else if (value.kind == DataValue::Kind::kObject) {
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
  DataValue doc = load_cmap_json(name, {"CODE2CID", "IS_VERTICAL"});
  const DataValue* code2cid = member(doc, "CODE2CID");
  if (code2cid == nullptr) raise_value_error("CODE2CID missing from CMap data");
  bool vertical = CMapDB::is_vertical(name);
  const DataValue* is_vertical = member(doc, "IS_VERTICAL");
  if (is_vertical != nullptr && is_vertical->kind == DataValue::Kind::kBool)
    vertical = is_vertical->flag;
  auto p = std::make_unique<PyCMap>();
  p->inner.attrs["CMapName"] = name;
  if (vertical) {
    p->inner.set_vertical(true);
    p->inner.attrs["WMode"] = "1";
  }
  std::string prefix;
  parse_code2cid_json(*code2cid, prefix, p->inner);
  return owned_instance(std::move(p));
}

py::object get_unicode_map(const std::string& raw, bool vertical) {
  std::string name = strip_nul(raw);
  const char* key = vertical ? "CID2UNICHR_V" : "CID2UNICHR_H";
  DataValue doc = load_cmap_json("to-unicode-" + name, {"CID2UNICHR_H", "CID2UNICHR_V"});
  const DataValue* table = member(doc, key);
  if (table == nullptr) raise_value_error(std::string(key) + " missing from Unicode map");
  if (table->kind != DataValue::Kind::kObject) raise_value_error("CID2UNICHR must be an object");
  std::map<std::uint32_t, std::string> pairs;
  for (const auto& [k, v] : table->object->items) {
    auto cid = parse_decimal(k, 0xffffffffULL);
    if (!cid) raise_value_error("CID2UNICHR key is not int: " + k);
    if (v.kind != DataValue::Kind::kString) raise_value_error("CID2UNICHR values must be strings");
    pairs[static_cast<std::uint32_t>(*cid)] = v.text;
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
