// Character maps (ISO 32000-1, 9.7.5): they split the bytes of a shown string into character
// ids. `CMap` holds explicit codes of every length plus ranges; the identity maps read two-byte
// or one-byte codes as the ids themselves. Built once, then only read; shareable across threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel {

struct CidRange {
  std::string start;  // code bytes
  std::string end;
  std::uint32_t cid_start = 0;
};

class CMap;

// Lazy decoding state of a `CMap`: one character id per `next()`, longest code first.
// Borrows the map and the data.
class CMapDecoder {
 public:
  CMapDecoder(const CMap& cmap, std::span<const std::uint8_t> data) : cmap_(&cmap), data_(data) {}
  std::optional<std::uint32_t> next();
  std::size_t pos() const { return pos_; }

 private:
  const CMap* cmap_;
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class CMap {
 public:
  std::map<std::string, std::string> attrs;
  bool vertical = false;
  std::unordered_map<std::uint8_t, std::uint32_t> code1_to_cid;
  std::unordered_map<std::uint16_t, std::uint32_t> code2_to_cid;
  std::map<std::string, std::uint32_t, std::less<>> code_to_cid;  // every other length
  std::vector<CidRange> ranges;                                   // insertion order

  CMap() = default;

  void add_code2cid(std::string_view code, std::uint32_t cid);
  void add_cid_range(std::string start, std::string end, std::uint32_t cid_start);
  void set_vertical(bool v) { vertical = v; }
  std::optional<std::string> name() const;
  std::vector<std::pair<std::string, std::uint32_t>> explicit_mappings() const;
  std::vector<CidRange> range_entries() const { return ranges; }

  CMapDecoder decode(std::span<const std::uint8_t> data) const { return CMapDecoder(*this, data); }
  void decode_into(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& out) const;

  // The id of exactly this code (1 to 4 bytes), or nothing.
  std::optional<std::uint32_t> lookup(std::span<const std::uint8_t> code) const;
};

struct IdentityCMap {
  bool vertical = false;
  // Two bytes a id, big-endian; an odd trailing byte yields nothing.
  void decode_into(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& out) const;
};

struct IdentityCMapByte {
  bool vertical = false;
  void decode_into(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& out) const;
};

// The character map a font holds.
class DynCMap {
 public:
  using Value = std::variant<std::unique_ptr<CMap>, IdentityCMap, IdentityCMapByte>;

  DynCMap() : v_(std::make_unique<CMap>()) {}
  explicit DynCMap(CMap m) : v_(std::make_unique<CMap>(std::move(m))) {}
  explicit DynCMap(IdentityCMap m) : v_(m) {}
  explicit DynCMap(IdentityCMapByte m) : v_(m) {}

  bool is_vertical() const;
  void decode_into(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> decode(std::span<const std::uint8_t> data) const {
    std::vector<std::uint32_t> out;
    decode_into(data, out);
    return out;
  }
  // The `CMap` variant, or nullptr for the identity maps.
  const CMap* as_cmap() const;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Predicates on the names of predefined character maps.
struct CMapDB {
  static bool is_vertical(std::string_view name);
  static bool is_identity_cmap(std::string_view name);
  static bool is_identity_cmap_byte(std::string_view name);
  static bool is_cjk_2byte_cmap(std::string_view name);
};

// Big-endian value of up to four bytes.
std::uint32_t bytes_to_u32(std::span<const std::uint8_t> bytes);

}  // namespace quarnel
