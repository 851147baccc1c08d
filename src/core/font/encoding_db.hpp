// Simple-font encodings (ISO 32000-1, 9.6.6): the four base encodings of the Latin character
// set and the Differences that a font's Encoding dictionary lays over them. An encoding here is
// already text: each one-byte code maps to the text of its glyph name.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "font/generated/latin_charset_data.hpp"
#include "model/color_space.hpp"  // ObjectResolver, follow_refs
#include "model/object.hpp"

namespace quarnel {

// Map from one-byte code to text: the codes a table sets or erases itself, over a base table
// it reads every other code from (one of the base encodings, which live as long as the
// process) or over nothing. A font's table made from a base encoding and a few Differences
// holds those few codes rather than 256 texts, so that making one per font costs little.
class EncodingTable {
 public:
  EncodingTable() = default;
  // A table that reads as `base` until a code is set or erased; `base` must outlive it and
  // every copy of it.
  explicit EncodingTable(const EncodingTable* base) : base_(base) {}

  const std::string* get(std::uint8_t code) const {
    // A loop rather than a call on the base, so that the lookup stays inline where fonts read it.
    for (const EncodingTable* t = this; t != nullptr; t = t->base_) {
      if (t->own_[code]) return t->present_[code] ? &t->texts_[t->slot_[code]] : nullptr;
    }
    return nullptr;
  }
  void set(std::uint8_t code, std::string text) {
    own_text(code) = std::move(text);
    present_[code] = true;
  }
  void erase(std::uint8_t code) {
    own_text(code).clear();
    present_[code] = false;
  }
  // Room for `n` codes of the table's own.
  void reserve(std::size_t n) { texts_.reserve(std::min<std::size_t>(n, 256)); }
  std::size_t size() const {
    std::size_t n = 0;
    for (std::size_t c = 0; c < 256; ++c) n += get(static_cast<std::uint8_t>(c)) != nullptr;
    return n;
  }
  // Calls f(code, text) for every present code in ascending order.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t c = 0; c < 256; ++c) {
      if (const std::string* text = get(static_cast<std::uint8_t>(c)))
        f(static_cast<std::uint8_t>(c), *text);
    }
  }
  // About what the table holds itself, in bytes (its base not counted).
  std::size_t size_estimate() const {
    std::size_t bytes = sizeof(EncodingTable) + texts_.capacity() * sizeof(std::string);
    for (const std::string& t : texts_) {
      if (t.capacity() > std::string().capacity()) bytes += t.capacity() + 1;
    }
    return bytes;
  }
  // Equal when every code reads the same, however each table holds it.
  friend bool operator==(const EncodingTable& a, const EncodingTable& b) {
    for (std::size_t c = 0; c < 256; ++c) {
      const std::string* x = a.get(static_cast<std::uint8_t>(c));
      const std::string* y = b.get(static_cast<std::uint8_t>(c));
      if ((x == nullptr) != (y == nullptr) || (x != nullptr && *x != *y)) return false;
    }
    return true;
  }

 private:
  // The text slot of a code the table holds itself, given one the first time: at most 256.
  std::string& own_text(std::uint8_t code) {
    if (!own_[code]) {
      texts_.emplace_back();
      own_[code] = true;
      slot_[code] = static_cast<std::uint8_t>(texts_.size() - 1);
    }
    return texts_[slot_[code]];
  }

  const EncodingTable* base_ = nullptr;
  // The codes this table sets or erases itself, and of those the ones with text.
  std::bitset<256> own_;
  std::bitset<256> present_;
  // The text of an own code is texts_[slot_[code]].
  std::array<std::uint8_t, 256> slot_{};
  std::vector<std::string> texts_;
};

// One element of a Differences array: a code (the next code to assign) or a glyph name.
class DiffEntry {
 public:
  enum class Kind : std::uint8_t { Code, Name };
  static DiffEntry code(std::uint8_t c) { return DiffEntry(Kind::Code, c, {}); }
  static DiffEntry name(std::string n) { return DiffEntry(Kind::Name, 0, std::move(n)); }

  Kind kind() const { return kind_; }
  std::uint8_t code_value() const { return code_; }
  const std::string& name_text() const { return name_; }
  friend bool operator==(const DiffEntry&, const DiffEntry&) = default;

 private:
  DiffEntry(Kind k, std::uint8_t c, std::string n) : kind_(k), code_(c), name_(std::move(n)) {}
  Kind kind_;
  std::uint8_t code_;
  std::string name_;
};

class EncodingDB {
 public:
  // The table of a base encoding ("StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding",
  // "PDFDocEncoding"; any other name means StandardEncoding) with the differences applied in
  // order. Glyph names that do not convert leave their code out. Never fails.
  static EncodingTable get_encoding(std::string_view name,
                                    std::optional<std::span<const DiffEntry>> differences);
};

// The Differences of an Encoding dictionary: integers 0..255 become codes, names become glyph
// names, every other element is skipped. References (to the array, or to its elements) are
// read where they lead through `resolve`, and skipped without one. Nothing when `value` is not
// an array.
std::optional<std::vector<DiffEntry>> parse_encoding_differences(
    const PDFObject& value, const ObjectResolver& resolve = {});

// The kind of font an encoding table is built for. Type 3 fonts made from bitmaps name every
// glyph by a letter and its code ("a192" for À, "g7"): when every Differences name of a Type 3
// font has that form, and each number is the code the name is given at, each reads as its
// number, not as the base encoding's character. Other producers name glyphs by glyph index
// ("g3" at code 72): there the numbers say nothing of the text.
enum class EncodingFontKind : std::uint8_t { Simple, Type3 };

// What a Differences array does to any base encoding, one entry a code, so that a large array
// shared by many encodings is read once and each encoding built from it costs its codes:
// the text of the last name given at each code that converts to text (only the codes given
// one, each once, in the order first given: most arrays name a few codes), the codes given a
// name other than .notdef, and whether every name numbers the code it is given at (Type 3
// fonts, see build_font_encoding).
struct DifferencesTable {
  std::vector<std::pair<std::uint8_t, std::string>> text;
  std::bitset<256> named;
  bool numbered = false;

  // About what the table holds, in bytes.
  std::size_t size_estimate() const;
};
DifferencesTable differences_table(std::span<const DiffEntry> differences);

// The table of a Differences value (an array, or a reference to one): what a caller shares by
// the place the value is written. Null when the value gives no array.
using DifferencesSource =
    std::function<std::shared_ptr<const DifferencesTable>(const PDFObject& differences)>;

// The table of an Encoding value as a font dictionary holds it: a name selects a base encoding;
// a dictionary gives its BaseEncoding (a name, else StandardEncoding) with its Differences.
// Entries given by reference are read through `resolve` (without one they count as absent).
// Nothing for other types.
// For a Type 3 font whose Differences names (but .notdef) are all a letter and a decimal
// number, each equal to the code it is given at (names given no code are not compared), each
// such name gives its number's character: 32..126 as StandardEncoding reads that code,
// 160..255 as Latin-1, and no text for any other number.
// The table of the Differences comes from `differences` when given (else it is read here).
std::optional<EncodingTable> build_font_encoding(
    const PDFObject& encoding, EncodingFontKind kind = EncodingFontKind::Simple,
    const ObjectResolver& resolve = {}, const DifferencesSource& differences = {});
// The same table, made where it is held: null where build_font_encoding gives nothing.
std::shared_ptr<const EncodingTable> make_font_encoding(
    const PDFObject& encoding, EncodingFontKind kind = EncodingFontKind::Simple,
    const ObjectResolver& resolve = {}, const DifferencesSource& differences = {});

// The kind of a font dictionary: Type3 by its Subtype, every other font Simple.
EncodingFontKind encoding_font_kind(const PDFDict& font_dict);

}  // namespace quarnel
