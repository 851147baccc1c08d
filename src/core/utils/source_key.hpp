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
  // A hash of `path`, carried along as steps are added, so that a key is hashed by the bytes of
  // its last step once rather than by its whole path at every lookup.
  std::uint64_t path_hash = kEmptyPathHash;

  static SourceKey object(std::uint32_t objid) { return SourceKey{objid, {}, 0}; }

  // The key of the value written under `name` in the dictionary this key names.
  SourceKey key(std::string_view name) const {
    SourceKey out = *this;
    out.path.reserve(path.size() + name.size() + 11);
    out.append('k');
    out.append_number(name.size());
    for (char c : name) out.append(c);
    return out;
  }
  // The key of item `index` of the array this key names.
  SourceKey item(std::size_t index) const {
    SourceKey out = *this;
    out.append('i');
    out.append_number(index);
    return out;
  }
  SourceKey with_variant(std::uint64_t v) const {
    SourceKey out = *this;
    out.variant = v;
    return out;
  }

  // What a key costs where it is held.
  std::size_t bytes() const { return sizeof(SourceKey) + path.capacity(); }

  // The hash goes first: keys that differ mostly differ there, without comparing paths.
  friend bool operator==(const SourceKey& a, const SourceKey& b) {
    return a.path_hash == b.path_hash && a.objid == b.objid && a.variant == b.variant &&
           a.path == b.path;
  }

 private:
  // FNV-1a, a byte at a time.
  static constexpr std::uint64_t kEmptyPathHash = 0xcbf29ce484222325ULL;
  void append(char c) {
    path += c;
    path_hash = (path_hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  void append_number(std::uint64_t n) {
    // Seven bits a byte, the high bit set on every byte but the last.
    do {
      const auto low = static_cast<unsigned char>(n & 0x7f);
      n >>= 7;
      append(static_cast<char>(n ? (low | 0x80) : low));
    } while (n);
  }
};

struct SourceKeyHash {
  std::size_t operator()(const SourceKey& k) const noexcept {
    std::uint64_t h = k.path_hash;
    const std::uint64_t id = (std::uint64_t{k.objid} << 32) ^ k.variant;
    h ^= id + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    // Mixed, so that keys differing in low bits alone spread over the buckets.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};

}  // namespace quarnel
