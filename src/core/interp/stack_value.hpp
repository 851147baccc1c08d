// PDFStackValue: a marked-content property value, as devices receive it with a tag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // A value written once in an object of its own and shared by every value that names it;
  // it reads as the value it holds (never itself a shared one).
  using Shared = std::shared_ptr<const PDFStackValue>;
  using Value = std::variant<std::int64_t, double, bool, Name, String, Array, Dict, Shared>;

  PDFStackValue() = default;
  PDFStackValue(Value v) : v_(std::move(v)) {}  // NOLINT: implicit from an alternative

  // What the value reads as: the value a shared one holds, else itself.
  const PDFStackValue& resolved() const {
    if (const Shared* s = std::get_if<Shared>(&v_)) return **s;
    return *this;
  }
  const Value& value() const { return resolved().v_; }
  const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&resolved().v_); }
  const Dict* if_dict() const { return std::get_if<Dict>(&resolved().v_); }
  Dict* if_dict() { return std::get_if<Dict>(&v_); }  // an own dictionary only

  // Text form: Int(-3), Real(0.5), Bool(true), Name("a\"b"), String([72, 105]),
  // Array([Int(1)]), Dict({"K": Int(1)}).
  std::string to_text() const;
  friend bool operator==(const PDFStackValue& a, const PDFStackValue& b) {
    return a.resolved().v_ == b.resolved().v_;
  }

 private:
  Value v_;
};

// Collects entries so that a later duplicate key replaces the earlier value, in linear time.
class StackDictBuilder {
 public:
  void add(std::string key, PDFStackValue v) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), std::move(v));
    } else {
      entries_[it->second].second = std::move(v);
    }
  }
  PDFStackDict take() { return std::move(entries_); }

 private:
  PDFStackDict entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The value stored under `key`, or nullptr.
const PDFStackValue* find_property(const PDFStackDict& dict, std::string_view key);
// Inserts or replaces.
void set_property(PDFStackDict& dict, std::string key, PDFStackValue value);

}  // namespace quarnel
