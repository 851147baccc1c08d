/*
 * Turns the bytes of a shown string into character ids. A CMap files its codes by length, with
 * ranges beside them, and its decode_into runs a CMapDecoder that asks lookup for the longest code
 * at each position. The two identity maps need no tables and compute ids straight from the bytes.
 * DynCMap holds one of these three kinds and forwards calls to it, while CMapDB sorts map names
 * into the groups that decide which kind a font gets.
 */
#include "font/cmap.hpp"

#include <array>

namespace quarnel {

// Reads the bytes as a big-endian number: 0x12 0x34 gives 0x1234, and no bytes give 0. Beyond four
// bytes the leading ones are shifted out.
std::uint32_t bytes_to_u32(std::span<const std::uint8_t> bytes) {
  std::uint32_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

// The code's length picks the table, and lookup chooses by the same rule, so the two must change
// together. Adding a code again replaces its id.
void CMap::add_code2cid(std::string_view code, std::uint32_t cid) {
  if (code.size() == 1) {
    code1_to_cid[static_cast<std::uint8_t>(code[0])] = cid;
  } else if (code.size() == 2) {
    // Each char goes through uint8_t first; where char is signed, a byte such as 0x81 would
    // otherwise extend its sign over the high bits.
    const auto v = static_cast<std::uint16_t>((static_cast<std::uint8_t>(code[0]) << 8) |
                                              static_cast<std::uint8_t>(code[1]));
    code2_to_cid[v] = cid;
  } else {
    code_to_cid.insert_or_assign(std::string(code), cid);
  }
}

// Ranges are kept in the order added, and that order counts: where two overlap, lookup takes the
// earlier. A range whose start lies after its end is stored but matches nothing.
void CMap::add_cid_range(std::string start, std::string end, std::uint32_t cid_start) {
  ranges.push_back(CidRange{std::move(start), std::move(end), cid_start});
}

std::optional<std::string> CMap::name() const {
  const auto it = attrs.find("CMapName");
  if (it == attrs.end()) return std::nullopt;
  return it->second;
}

// Lists the codes added one by one, rebuilt as byte strings, shortest tables first. Ranges are not
// expanded into it.
std::vector<std::pair<std::string, std::uint32_t>> CMap::explicit_mappings() const {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  out.reserve(code1_to_cid.size() + code2_to_cid.size() + code_to_cid.size());
  for (const auto& [code, cid] : code1_to_cid)
    out.emplace_back(std::string(1, static_cast<char>(code)), cid);
  for (const auto& [code, cid] : code2_to_cid) {
    // High byte first, undoing the packing in add_code2cid: 0x8140 becomes the bytes 0x81 0x40.
    std::string bytes{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    out.emplace_back(std::move(bytes), cid);
  }
  for (const auto& [code, cid] : code_to_cid) out.emplace_back(code, cid);
  return out;
}

// A code added singly wins over a range that also covers it. Length is part of the code, so 0x41
// and 0x00 0x41 are different codes.
std::optional<std::uint32_t> CMap::lookup(std::span<const std::uint8_t> code) const {
  const std::size_t len = code.size();
  if (len == 1) {
    if (!code1_to_cid.empty()) {
      if (auto it = code1_to_cid.find(code[0]); it != code1_to_cid.end()) return it->second;
    }
  } else if (len == 2) {
    if (!code2_to_cid.empty()) {
      const auto v = static_cast<std::uint16_t>((code[0] << 8) | code[1]);
      if (auto it = code2_to_cid.find(v); it != code2_to_cid.end()) return it->second;
    }
  } else if (!code_to_cid.empty()) {
    const std::string_view key(reinterpret_cast<const char*>(code.data()), len);
    if (auto it = code_to_cid.find(key); it != code_to_cid.end()) return it->second;
  }
  const std::string_view key(reinterpret_cast<const char*>(code.data()), len);
  // A linear scan in which the first fitting range answers. string_view compares chars as unsigned
  // bytes, so 0x81 sorts above 0x40 as the codes require.
  for (const CidRange& r : ranges) {
    // `end` compares as a byte string of its own length, so a code that merely begins with a
    // shorter `end` lies beyond it.
    if (r.start.size() != len || key < std::string_view(r.start) || key > std::string_view(r.end)) {
      continue;
    }
    const auto start = std::span(reinterpret_cast<const std::uint8_t*>(r.start.data()), len);
    // The id is the distance from the start plus cid_start. With start 0x8140 and cid_start 100,
    // code 0x8145 gives 105. The distance is taken over the whole number, so 0x8240 in the same
    // range gives 356.
    return bytes_to_u32(code) - bytes_to_u32(start) + r.cid_start;
  }
  return std::nullopt;
}

// Gives the next id, or nothing once the data is used up. Bytes that match no code are skipped
// inside the loop, so they do not end the decoding early.
std::optional<std::uint32_t> CMapDecoder::next() {
  while (pos_ < data_.size()) {
    const std::size_t left = data_.size() - pos_;
    // Longest first, up to four bytes or what is left: if both 0x81 and 0x81 0x40 are codes, the
    // bytes 0x81 0x40 are read as the single longer one. The loop condition above ensures that at
    // least one byte is left.
    for (std::size_t len = left < 4 ? left : 4; len >= 1; --len) {
      if (auto cid = cmap_->lookup(data_.subspan(pos_, len))) {
        pos_ += len;
        return cid;
      }
    }
    ++pos_;  // no code of any length starts here: the byte is dropped
  }
  return std::nullopt;
}

void CMap::decode_into(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& out) const {
  // The decoder refers to this map and the caller's bytes, both of which outlive it here. Id 0 is
  // a value like the others and does not stop the loop.
  CMapDecoder dec(*this, data);
  while (auto cid = dec.next()) out.push_back(*cid);
}

void IdentityCMap::decode_into(std::span<const std::uint8_t> data,
                               std::vector<std::uint32_t>& out) const {
  out.reserve(out.size() + data.size() / 2);
  // Takes byte pairs, high byte first, and leaves out an odd last byte: 0x00 0x41 0x00 gives just
  // 65. Writing the test as i + 1 < size avoids the unsigned wrap that size - 1 would have on
  // empty data.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    out.push_back((std::uint32_t{data[i]} << 8) | data[i + 1]);
  }
}

void IdentityCMapByte::decode_into(std::span<const std::uint8_t> data,
                                   std::vector<std::uint32_t>& out) const {
  out.insert(out.end(), data.begin(), data.end());
}

bool DynCMap::is_vertical() const {
  return std::visit(
      [](const auto& m) {
        // The table-based map sits behind a unique_ptr, so it is reached through a pointer that
        // must not be null; the identity maps are held by value.
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, std::unique_ptr<CMap>>) {
          return m->vertical;
        } else {
          return m.vertical;
        }
      },
      v_);
}

void DynCMap::decode_into(std::span<const std::uint8_t> data,
                          std::vector<std::uint32_t>& out) const {
  // The case numbers are positions in the variant v_, as is the 0 in as_cmap, so reordering its
  // alternatives means changing both.
  switch (v_.index()) {
    case 0:
      std::get<0>(v_)->decode_into(data, out);
      break;
    case 1:
      std::get<1>(v_).decode_into(data, out);
      break;
    case 2:
      std::get<2>(v_).decode_into(data, out);
      break;
  }
}

// Gives null for the identity maps. The pointer is borrowed from this object, which keeps
// ownership.
const CMap* DynCMap::as_cmap() const {
  const auto* p = std::get_if<0>(&v_);
  return p ? p->get() : nullptr;
}

// Goes by the last letter alone, so "V", "Identity-V" and "OneByteIdentityV" all count as
// vertical. The empty check comes first because back() on an empty view is undefined.
bool CMapDB::is_vertical(std::string_view name) {
  return !name.empty() && name.back() == 'V';
}

// Matches whole names with case, for maps that read two bytes per id; the one-byte names have
// their own test below.
bool CMapDB::is_identity_cmap(std::string_view name) {
  return name == "Identity-H" || name == "Identity-V" || name == "DLIdent-H" || name == "DLIdent-V";
}

bool CMapDB::is_identity_cmap_byte(std::string_view name) {
  return name == "OneByteIdentityH" || name == "OneByteIdentityV";
}

bool CMapDB::is_cjk_2byte_cmap(std::string_view name) {
  // The size has to match the number of names: a larger one would leave empty entries at the end,
  // and an empty name would then be found.
  static constexpr std::array<std::string_view, 26> kNames = {"H",
                                                              "V",
                                                              "EUC-H",
                                                              "EUC-V",
                                                              "B5pc-H",
                                                              "B5pc-V",
                                                              "GBK-EUC-H",
                                                              "GBK-EUC-V",
                                                              "90ms-RKSJ-H",
                                                              "90ms-RKSJ-V",
                                                              "90pv-RKSJ-H",
                                                              "90pv-RKSJ-V",
                                                              "KSCms-UHC-H",
                                                              "KSCms-UHC-V",
                                                              "UniGB-UCS2-H",
                                                              "UniGB-UCS2-V",
                                                              "UniJIS-UCS2-H",
                                                              "UniJIS-UCS2-V",
                                                              "UniGB-UTF16-H",
                                                              "UniGB-UTF16-V",
                                                              "UniKS-UTF16-H",
                                                              "UniKS-UTF16-V",
                                                              "UniJIS-UTF16-H",
                                                              "UniJIS-UTF16-V",
                                                              "UniCNS-UTF16-H",
                                                              "UniCNS-UTF16-V"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace quarnel
