// Where a structure made from the file is written, so that it is made once per document however
// it is named: the number of the object that holds it, the way from that object to the value
// (empty when the object is the value), and what was made of it (one array can be read as a
// simple font's widths or a composite font's; one encoding as a Type 3 font's table or another
// font's). A value given by reference starts a new key at the object it names; a value written
// in place extends the key of the value it is written in. A value inside a content stream has
// no such place: it has no key, and is read where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarnel {

struct SourceKey {
  std::uint32_t objid = 0;
  // Steps from the object to the value, each a tag byte and a length-prefixed name ('k') or an
  // index ('i'), so that no name, whatever bytes it holds, can look like two steps.
  std::string path;
  // What is made from the value; the caches' own tags (kinds of font, a first code).
  std::uint64_t variant = 0;

  static SourceKey object(std::uint32_t objid) { return SourceKey{objid, {}, 0}; }

  // The key of the value written under `name` in the dictionary this key names.
  SourceKey key(std::string_view name) const {
    SourceKey out{objid, path, variant};
    out.path += 'k';
    append_number(out.path, name.size());
    out.path.append(name);
    return out;
  }
  // The key of item `index` of the array this key names.
  SourceKey item(std::size_t index) const {
    SourceKey out{objid, path, variant};
    out.path += 'i';
    append_number(out.path, index);
    return out;
  }
  SourceKey with_variant(std::uint64_t v) const { return SourceKey{objid, path, v}; }

  // What a key costs where it is held.
  std::size_t bytes() const { return sizeof(SourceKey) + path.capacity(); }

  friend bool operator==(const SourceKey&, const SourceKey&) = default;

 private:
  static void append_number(std::string& out, std::uint64_t n) {
    // Seven bits a byte, the high bit set on every byte but the last.
    do {
      const auto low = static_cast<unsigned char>(n & 0x7f);
      n >>= 7;
      out += static_cast<char>(n ? (low | 0x80) : low);
    } while (n);
  }
};

struct SourceKeyHash {
  std::size_t operator()(const SourceKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.path);
    const std::uint64_t id = (std::uint64_t{k.objid} << 32) ^ k.variant;
    h ^= std::hash<std::uint64_t>{}(id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

}  // namespace quarnel
