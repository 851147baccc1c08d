#include "font/encoding_db.hpp"

#include "font/glyph_list.hpp"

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

}  // namespace

EncodingTable EncodingDB::get_encoding(std::string_view name,
                                       std::optional<std::span<const DiffEntry>> differences) {
  EncodingTable table = base_table(column_of(name));
  if (!differences) return table;
  std::optional<std::uint32_t> current;
  for (const DiffEntry& entry : *differences) {
    if (entry.kind() == DiffEntry::Kind::Code) {
      current = entry.code_value();
      continue;
    }
    if (!current) continue;  // a name before any code, or past code 255
    if (auto text = name2unicode(entry.name_text())) {
      table.set(static_cast<std::uint8_t>(*current), std::move(*text));
    }
    ++*current;
    if (*current > 255) current.reset();
  }
  return table;
}

std::optional<std::vector<DiffEntry>> parse_encoding_differences(const PDFObject& value) {
  const PDFArray* arr = value.if_array();
  if (!arr) return std::nullopt;
  std::vector<DiffEntry> out;
  out.reserve(arr->size());
  for (const PDFObject& item : *arr) {
    if (const std::int64_t* i = item.if_int()) {
      if (*i >= 0 && *i <= 255) out.push_back(DiffEntry::code(static_cast<std::uint8_t>(*i)));
    } else if (const std::string* n = item.if_name()) {
      out.push_back(DiffEntry::name(*n));
    }
  }
  return out;
}

std::optional<EncodingTable> build_font_encoding(const PDFObject& encoding) {
  if (const std::string* name = encoding.if_name()) {
    return EncodingDB::get_encoding(*name, std::nullopt);
  }
  const PDFDict* dict = encoding.if_dict();
  if (!dict) return std::nullopt;
  std::string_view base = "StandardEncoding";
  if (const PDFObject* b = dict->get("BaseEncoding")) {
    if (const std::string* n = b->if_name()) base = *n;
  }
  std::optional<std::vector<DiffEntry>> diffs;
  if (const PDFObject* d = dict->get("Differences")) diffs = parse_encoding_differences(*d);
  if (!diffs) return EncodingDB::get_encoding(base, std::nullopt);
  return EncodingDB::get_encoding(base, std::span<const DiffEntry>(*diffs));
}

}  // namespace quarnel
