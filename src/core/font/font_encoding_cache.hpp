// The per-document cache of encoding tables, keyed by the object number of a font's indirect
// Encoding object and the kind of font it was built for (one Encoding object can serve a Type 3
// and a Type 1 font, whose tables differ). The document holds one; fonts of every page share
// the tables it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "font/encoding_db.hpp"
#include "model/object.hpp"

namespace quarnel {

class FontEncodingCache {
 public:
  // The table for `objid`, built from `encoding` on a miss. The lock is held only for the
  // lookup and the insertion, never while building, so two threads may build the same table;
  // both get a correct one and the later insert stays. Nothing is cached when nothing can be
  // built. Safe to call from any thread.
  // References inside `encoding` are read through `resolve` when the table is built.
  std::shared_ptr<const EncodingTable> get_or_build(
      std::uint32_t objid, const PDFObject& encoding,
      EncodingFontKind kind = EncodingFontKind::Simple, const ObjectResolver& resolve = {});

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  // (objid << 1) | 1 for a Type 3 font's table.
  std::unordered_map<std::uint64_t, std::shared_ptr<const EncodingTable>> tables_;
};

}  // namespace quarnel
