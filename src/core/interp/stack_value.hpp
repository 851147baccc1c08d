// PDFStackValue: a marked-content property value, as devices receive it with a tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel {

class PDFStackValue;
// Property maps: keys are unique; the order of entries carries no meaning.
using PDFStackDict = std::vector<std::pair<std::string, PDFStackValue>>;
using PDFStackArray = std::vector<PDFStackValue>;

class PDFStackValue {
 public:
  struct Name {
    std::string text;
    friend bool operator==(const Name&, const Name&) = default;
  };
  struct String {
    std::string bytes;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Array {
    PDFStackArray items;
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct Dict {
    PDFStackDict entries;
    friend bool operator==(const Dict&, const Dict&) = default;
  };
  using Value = std::variant<std::int64_t, double, bool, Name, String, Array, Dict>;

  PDFStackValue() = default;
  PDFStackValue(Value v) : v_(std::move(v)) {}  // NOLINT: implicit from an alternative

  const Value& value() const { return v_; }
  Value& value() { return v_; }
  const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&v_); }
  const Dict* if_dict() const { return std::get_if<Dict>(&v_); }
  Dict* if_dict() { return std::get_if<Dict>(&v_); }

  // Text form: Int(-3), Real(0.5), Bool(true), Name("a\"b"), String([72, 105]),
  // Array([Int(1)]), Dict({"K": Int(1)}).
  std::string to_text() const;
  friend bool operator==(const PDFStackValue&, const PDFStackValue&) = default;

 private:
  Value v_;
};

// The value stored under `key`, or nullptr.
const PDFStackValue* find_property(const PDFStackDict& dict, std::string_view key);
// Inserts or replaces.
void set_property(PDFStackDict& dict, std::string key, PDFStackValue value);

}  // namespace quarnel
