#include "font/encoding_db.hpp"

#include <algorithm>

#include "font/base_encodings.hpp"
#include "font/glyph_list.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

std::size_t column_of(std::string_view name) {
  if (name == "MacRomanEncoding") return 1;
  if (name == "WinAnsiEncoding") return 2;
  if (name == "PDFDocEncoding") return 3;
  return 0;  // StandardEncoding, also for every unknown name
}

EncodingTable build_base(std::size_t column) {
  EncodingTable table;
  for (const LatinCharsetRow& row : LATIN_CHARSET) {
    const auto code = row.code(column);
    if (!code) continue;
    if (auto text = name2unicode(row.name)) table.set(*code, std::move(*text));
  }
  return table;
}

// The four base tables are fixed; building them once saves 230 glyph-name conversions for
// every font.
const EncodingTable& base_table(std::size_t column) {
  // Never destroyed (as every table the workers read): a page may still be laid out on a
  // stream's thread while the process ends.
  static const std::array<EncodingTable, 4>& tables = *new std::array<EncodingTable, 4>{
      build_base(0), build_base(1), build_base(2), build_base(3)};
  return tables[column];
}

// Calls f(code, name) for each glyph name of a Differences list at the code it is assigned.
template <typename F>
void for_each_difference(std::span<const DiffEntry> differences, F&& f) {
  constexpr std::uint32_t kUnset = 256;  // before any code, or past code 255
  std::uint32_t current = kUnset;
  for (const DiffEntry& entry : differences) {
    if (entry.kind() == DiffEntry::Kind::Code) {
      current = entry.code_value();
      continue;
    }
    if (current == kUnset) continue;
    f(static_cast<std::uint8_t>(current), entry.name_text());
    ++current;
  }
}

constexpr std::string_view kNotdef = ".notdef";

// The number of a name made of one ASCII letter and decimal digits ("a192"); numbers past 255
// all read as 256, which no rule gives text.
std::optional<std::uint32_t> glyph_name_number(std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  const char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(c - '0'), 256);
  }
  return n;
}

// Every name (but .notdef) numbered, and every number the code its name is given at.
bool names_number_their_codes(std::span<const DiffEntry> differences) {
  bool any = false;
  for (const DiffEntry& entry : differences) {
    if (entry.kind() != DiffEntry::Kind::Name || entry.name_text() == kNotdef) continue;
    if (!glyph_name_number(entry.name_text())) return false;
    any = true;
  }
  bool match = true;
  for_each_difference(differences, [&](std::uint8_t code, const std::string& name) {
    if (name == kNotdef) return;
    if (glyph_name_number(name) != code) match = false;
  });
  return any && match;
}

std::string latin1_text(std::uint32_t code) {
  // U+0080..U+00FF in UTF-8.
  return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

// The codes given a name other than .notdef take the character their own number gives: every
// such name numbers its code, or the rule does not apply.
void apply_numbered_names(EncodingTable& table, const std::bitset<256>& named) {
  const EncodingTable& standard = base_table(0);
  for (std::uint32_t n = 0; n < 256; ++n) {
    if (!named[n]) continue;
    const auto code = static_cast<std::uint8_t>(n);
    if (n >= 32 && n <= 126) {
      if (const std::string* text = standard.get(code)) {
        table.set(code, *text);
        continue;
      }
    } else if (n >= 160) {
      table.set(code, latin1_text(n));
      continue;
    }
    table.erase(code);
  }
}

}  // namespace

std::shared_ptr<const EncodingTable> shared_base_encoding(std::string_view name) {
  // No owner: the base tables live as long as the process.
  return std::shared_ptr<const EncodingTable>(std::shared_ptr<const EncodingTable>(),
                                              &base_table(column_of(name)));
}

EncodingTable EncodingDB::get_encoding(std::string_view name,
                                       std::optional<std::span<const DiffEntry>> differences) {
  EncodingTable table(&base_table(column_of(name)));
  if (!differences) return table;
  for_each_difference(*differences, [&](std::uint8_t code, const std::string& glyph) {
    if (auto text = name2unicode(glyph)) table.set(code, std::move(*text));
  });
  return table;
}

EncodingFontKind encoding_font_kind(const PDFDict& font_dict) {
  const PDFObject* subtype = font_dict.get("Subtype");
  const std::string* name = subtype != nullptr ? subtype->if_name() : nullptr;
  return name != nullptr && *name == "Type3" ? EncodingFontKind::Type3 : EncodingFontKind::Simple;
}

std::optional<std::vector<DiffEntry>> parse_encoding_differences(const PDFObject& value,
                                                                 const ObjectResolver& resolve) {
  std::vector<std::shared_ptr<const PDFObject>> hold;
  const PDFObject* v = follow_refs(&value, resolve, hold, limits::kMaxResolveDepth);
  const PDFArray* arr = v ? v->if_array() : nullptr;
  if (!arr) return std::nullopt;
  std::vector<DiffEntry> out;
  out.reserve(arr->size());
  for (const PDFObject& element : *arr) {
    const PDFObject* item = &element;
    std::vector<std::shared_ptr<const PDFObject>> item_hold;
    if (item->if_ref()) item = follow_refs(item, resolve, item_hold, limits::kMaxResolveDepth);
    if (!item) continue;
    if (const std::int64_t* i = item->if_int()) {
      if (*i >= 0 && *i <= 255) out.push_back(DiffEntry::code(static_cast<std::uint8_t>(*i)));
    } else if (const std::string* n = item->if_name()) {
      out.push_back(DiffEntry::name(*n));
    }
  }
  return out;
}

std::shared_ptr<const EncodingTable> make_font_encoding(const PDFObject& encoding,
                                                        EncodingFontKind kind,
                                                        const ObjectResolver& resolve,
                                                        const DifferencesSource& differences) {
  if (const std::string* name = encoding.if_name())
    return std::make_shared<const EncodingTable>(&base_table(column_of(*name)));
  const PDFDict* dict = encoding.if_dict();
  if (!dict) return nullptr;
  std::string_view base = "StandardEncoding";
  std::vector<std::shared_ptr<const PDFObject>> hold;
  if (const PDFObject* b = follow_refs(dict->get("BaseEncoding"), resolve, hold,
                                       limits::kMaxResolveDepth)) {
    if (const std::string* n = b->if_name()) base = *n;
  }
  std::shared_ptr<const DifferencesTable> diffs;
  if (const PDFObject* d = dict->get("Differences")) {
    if (differences) {
      diffs = differences(*d);
    } else if (auto parsed = parse_encoding_differences(*d, resolve)) {
      diffs = std::make_shared<const DifferencesTable>(differences_table(*parsed));
    }
  }
  // Over the base table, holding only the codes the Differences change.
  auto table = std::make_shared<EncodingTable>(&base_table(column_of(base)));
  if (diffs) {
    table->reserve(diffs->text.size());
    for (const auto& [code, text] : diffs->text) table->set(code, text);
    if (kind == EncodingFontKind::Type3 && diffs->numbered)
      apply_numbered_names(*table, diffs->named);
  }
  return table;
}

std::optional<EncodingTable> build_font_encoding(const PDFObject& encoding,
                                                 EncodingFontKind kind,
                                                 const ObjectResolver& resolve,
                                                 const DifferencesSource& differences) {
  std::shared_ptr<const EncodingTable> table =
      make_font_encoding(encoding, kind, resolve, differences);
  if (!table) return std::nullopt;
  return *table;
}

DifferencesTable differences_table(std::span<const DiffEntry> differences) {
  DifferencesTable out;
  // Where each code's text stands in out.text, or kNone.
  constexpr std::uint16_t kNone = 0xFFFF;
  std::array<std::uint16_t, 256> at;
  at.fill(kNone);
  // A later name at a code replaces an earlier one only when it converts to text.
  for_each_difference(differences, [&](std::uint8_t code, const std::string& glyph) {
    if (auto text = name2unicode(glyph)) {
      if (at[code] == kNone) {
        at[code] = static_cast<std::uint16_t>(out.text.size());
        out.text.emplace_back(code, std::move(*text));
      } else {
        out.text[at[code]].second = std::move(*text);
      }
    }
    if (glyph != kNotdef) out.named.set(code);
  });
  out.numbered = names_number_their_codes(differences);
  return out;
}

std::size_t DifferencesTable::size_estimate() const {
  std::size_t bytes = sizeof(DifferencesTable) + text.capacity() * sizeof(text[0]);
  for (const auto& entry : text) {
    // Text longer than a string holds in place has a buffer of its own.
    if (entry.second.capacity() > std::string().capacity()) bytes += entry.second.capacity() + 1;
  }
  return bytes;
}

}  // namespace quarnel
