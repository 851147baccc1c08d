// The PDF object model (ISO 32000-1, 7.3): the parsed value `PDFObject`, the indirect reference
// `PDFObjRef`, dictionaries `PDFDict` and stream objects `PDFStream`.
//
// Objects are plain values: copying one is a deep copy, except that a stream's raw bytes and an
// array's numbers kept as numbers (`PDFNumbers`) are shared immutable buffers. Once parsed they
// are only read, so threads share them through the document's reference-counted caches without
// locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/pdf_error.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

struct PDFObjRef {
  std::uint32_t objid = 0;
  std::uint32_t genno = 0;
  friend bool operator==(const PDFObjRef&, const PDFObjRef&) = default;
};

class PDFObject;
class PDFStream;
class PDFNumbers;
using PDFArray = std::vector<PDFObject>;

// Map from name text to object. Kept as a vector sorted by key: PDF dictionaries are small, so
// a binary search over contiguous entries beats a hash map, and building one from parsed
// entries is a single sort. Iteration order is by key bytes; callers must not rely on it.
class PDFDict {
 public:
  using Entry = std::pair<std::string, PDFObject>;

  PDFDict() = default;
  // Builds from entries in file order; for a repeated key the later value wins.
  static PDFDict from_entries(std::vector<Entry>&& entries);

  const PDFObject* get(std::string_view key) const;
  // The entry under `key`, with the key as stored; nullptr when absent.
  const Entry* entry(std::string_view key) const;
  PDFObject* get_mut(std::string_view key);
  // The value of the first key of `keys` that is present ("Width" before "W").
  const PDFObject* get_any(std::initializer_list<std::string_view> keys) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  void set(std::string key, PDFObject value);
  bool erase(std::string_view key);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::size_t lower_bound(std::string_view key) const;
  std::vector<Entry> entries_;
};

class PDFObject {
 public:
  enum class Type : std::uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict, Stream, Ref };

  PDFObject() = default;
  PDFObject(const PDFObject&) = default;
  PDFObject(PDFObject&&) noexcept = default;
  PDFObject& operator=(const PDFObject&) = default;
  PDFObject& operator=(PDFObject&&) noexcept = default;
  ~PDFObject() = default;

  static PDFObject null() { return PDFObject(); }
  static PDFObject make_bool(bool v) { return PDFObject(Value(std::in_place_index<1>, v)); }
  static PDFObject make_int(std::int64_t v) { return PDFObject(Value(std::in_place_index<2>, v)); }
  static PDFObject make_real(double v) { return PDFObject(Value(std::in_place_index<3>, v)); }
  static PDFObject make_name(std::string text) {
    return PDFObject(Value(std::in_place_index<4>, NameText{std::move(text)}));
  }
  static PDFObject make_string(std::string bytes) {
    return PDFObject(Value(std::in_place_index<5>, StringBytes{std::move(bytes)}));
  }
  static PDFObject make_array(PDFArray items) {
    return PDFObject(Value(std::in_place_index<6>, std::move(items)));
  }
  static PDFObject make_dict(PDFDict dict) {
    return PDFObject(Value(std::in_place_index<7>, std::move(dict)));
  }
  static PDFObject make_stream(PDFStream stream);
  static PDFObject make_ref(PDFObjRef ref) { return PDFObject(Value(std::in_place_index<9>, ref)); }
  // An array of the numbers `numbers` holds (never null).
  static PDFObject make_numbers(std::shared_ptr<const PDFNumbers> numbers) {
    return PDFObject(Value(std::in_place_index<kNumbersIndex>, std::move(numbers)));
  }

  // An array kept as numbers is an Array like any other.
  Type type() const {
    const std::size_t i = v_.index();
    return i == kNumbersIndex ? Type::Array : static_cast<Type>(i);
  }
  // Lower-case variant name used in error texts ("int", "dict", ...).
  const char* type_name() const;
  PDFObject clone() const { return *this; }

  bool is_null() const { return type() == Type::Null; }

  // Typed accessors: the payload, or TypeError(expected, type_name()).
  Result<bool> as_bool() const;
  Result<std::int64_t> as_int() const;  // a Real is refused
  Result<double> as_num() const;        // Int or Real
  Result<std::string_view> as_name() const;
  Result<std::string_view> as_string() const;
  Result<const PDFArray*> as_array() const;
  Result<const PDFDict*> as_dict() const;
  Result<const PDFStream*> as_stream() const;
  Result<PDFObjRef> as_ref() const;

  // Non-failing peeks for hot paths: nullptr when the variant differs.
  const bool* if_bool() const { return std::get_if<1>(&v_); }
  const std::int64_t* if_int() const { return std::get_if<2>(&v_); }
  const double* if_real() const { return std::get_if<3>(&v_); }
  const std::string* if_name() const {
    auto* p = std::get_if<4>(&v_);
    return p ? &p->text : nullptr;
  }
  const std::string* if_string() const {
    auto* p = std::get_if<5>(&v_);
    return p ? &p->bytes : nullptr;
  }
  // An array kept as numbers hands out its items as objects, made on the first asking and kept
  // with the numbers; readers of numbers take if_numbers() first and never make them.
  const PDFArray* if_array() const;
  // A writer's array: one kept as numbers becomes an array of objects of its own first.
  PDFArray* if_array();
  // The numbers of an array the parser kept as numbers; nullptr for any other value, arrays of
  // objects included.
  const PDFNumbers* if_numbers() const {
    auto* p = std::get_if<kNumbersIndex>(&v_);
    return p ? p->get() : nullptr;
  }
  // The same, for a reader that keeps the numbers past the object.
  std::shared_ptr<const PDFNumbers> shared_numbers() const {
    auto* p = std::get_if<kNumbersIndex>(&v_);
    return p ? *p : nullptr;
  }
  const PDFDict* if_dict() const { return std::get_if<7>(&v_); }
  PDFDict* if_dict() { return std::get_if<7>(&v_); }
  const PDFStream* if_stream() const;
  PDFStream* if_stream();
  const PDFObjRef* if_ref() const { return std::get_if<9>(&v_); }
  // Int or Real as a double.
  std::optional<double> number() const;

 private:
  struct NameText {
    std::string text;
  };
  struct StringBytes {
    std::string bytes;
  };
  // Owning pointer with deep-copy semantics, so that objects stay regular values.
  struct StreamBox {
    std::unique_ptr<PDFStream> ptr;
    StreamBox() = default;
    explicit StreamBox(std::unique_ptr<PDFStream> p) : ptr(std::move(p)) {}
    StreamBox(const StreamBox& other);
    StreamBox(StreamBox&&) noexcept = default;
    StreamBox& operator=(const StreamBox& other);
    StreamBox& operator=(StreamBox&&) noexcept = default;
    ~StreamBox();
  };
  using Value = std::variant<std::monostate, bool, std::int64_t, double, NameText, StringBytes,
                             PDFArray, PDFDict, StreamBox, PDFObjRef,
                             std::shared_ptr<const PDFNumbers>>;
  static constexpr std::size_t kNumbersIndex = 10;
  explicit PDFObject(Value v) : v_(std::move(v)) {}

  Value v_;
};

// One stream object (ISO 32000-1, 7.3.8). As read, `rawdata` holds the bytes between "stream"
// and "endstream"; object resolution may replace them once by their decrypted form.
class PDFStream {
 public:
  PDFDict attrs;
  PdfBytes rawdata;
  bool rawdata_decrypted = false;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::uint32_t> objid;
  std::optional<std::uint32_t> genno;

  PDFStream(PDFDict attrs_in, PdfBytes raw) : attrs(std::move(attrs_in)), rawdata(std::move(raw)) {}
  PDFStream(PDFDict attrs_in, std::vector<std::uint8_t>&& raw)
      : attrs(std::move(attrs_in)), rawdata(PdfBytes::from_vector(std::move(raw))) {}

  void set_objid(std::uint32_t id, std::uint32_t gen) {
    objid = id;
    genno = gen;
  }
  std::span<const std::uint8_t> get_rawdata() const { return rawdata.span(); }
  PdfBytes rawdata_bytes() const { return rawdata; }
  void set_rawdata_decrypted(std::vector<std::uint8_t>&& bytes) {
    rawdata = PdfBytes::from_vector(std::move(bytes));
    rawdata_decrypted = true;
    data.reset();
  }
  // Decoded bytes when a reader stored them, else the raw bytes.
  std::span<const std::uint8_t> get_data() const {
    if (data) return {data->data(), data->size()};
    return rawdata.span();
  }
  const PDFObject* get(std::string_view key) const { return attrs.get(key); }
  const PDFObject* get_any(std::initializer_list<std::string_view> keys) const {
    return attrs.get_any(keys);
  }
};

// The items of an array of numbers alone, as the parser keeps a long one (a font's widths run to
// millions): a double an item, with a bit telling integers from reals, where the items as objects
// take 40 bytes each. Every integer is exact as a double, so each item reads back as the object
// the parser would have made of it.
class PDFNumbers {
 public:
  // Arrays shorter than this stay arrays of objects: few bytes to save, and every reader of
  // arrays reads them.
  static constexpr std::size_t kMinItems = 64;

  // `ints`: bit i % 64 of word i / 64 is set when item i is an integer; at least one word for
  // every 64 items.
  PDFNumbers(std::vector<double> values, std::vector<std::uint64_t> ints)
      : values_(std::move(values)), ints_(std::move(ints)) {}
  PDFNumbers(const PDFNumbers&) = delete;
  PDFNumbers& operator=(const PDFNumbers&) = delete;
  ~PDFNumbers();

  std::size_t size() const { return values_.size(); }
  // Item i as PDFObject::number gives it.
  double operator[](std::size_t i) const { return values_[i]; }
  const std::vector<double>& values() const { return values_; }
  bool is_int(std::size_t i) const { return ((ints_[i / 64] >> (i % 64)) & 1) != 0; }
  // Item i as the parser would have made it.
  PDFObject item(std::size_t i) const;
  // The items as objects, made by the first caller of any thread and kept.
  const PDFArray& items() const;
  // About what the numbers take, with the items as objects, made or not.
  std::uint64_t bytes() const;

 private:
  std::vector<double> values_;
  std::vector<std::uint64_t> ints_;
  mutable std::atomic<const PDFArray*> items_{nullptr};
};

inline const PDFArray* PDFObject::if_array() const {
  if (auto* p = std::get_if<6>(&v_)) return p;
  if (auto* p = std::get_if<kNumbersIndex>(&v_)) return &(*p)->items();
  return nullptr;
}

inline PDFObject PDFObject::make_stream(PDFStream stream) {
  return PDFObject(
      Value(std::in_place_index<8>, StreamBox(std::make_unique<PDFStream>(std::move(stream)))));
}
inline const PDFStream* PDFObject::if_stream() const {
  auto* p = std::get_if<8>(&v_);
  return p ? p->ptr.get() : nullptr;
}
inline PDFStream* PDFObject::if_stream() {
  auto* p = std::get_if<8>(&v_);
  return p ? p->ptr.get() : nullptr;
}

}  // namespace quarnel
