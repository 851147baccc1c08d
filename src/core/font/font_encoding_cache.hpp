// The per-document cache of encoding tables and of the tables of Differences arrays, keyed by
// where each is written (see utils/source_key.hpp): an Encoding given by reference by its object,
// one written in place by the font dictionary that holds it and the way there. An encoding's
// key also tells the kind of font it was built for (one Encoding can serve a Type 3 and a Type 1
// font, whose tables differ). A Differences array is read once however many encodings name it,
// each of them then costing the codes it changes. The document holds one; fonts of every page share
// the tables it hands out.
#pragma once

#include <cstddef>
#include <memory>

#include "font/encoding_db.hpp"
#include "model/object.hpp"
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class FontEncodingCache {
 public:
  FontEncodingCache();

  // The table of the Encoding value written at `place` (`encoding`, resolved), built on a miss
  // with references inside it read through `resolve`; null when nothing can be built (which is
  // remembered). Safe to call from any thread; no lock is held while a table is built.
  std::shared_ptr<const EncodingTable> get_or_build(
      const SourceKey& place, const PDFObject& encoding,
      EncodingFontKind kind = EncodingFontKind::Simple, const ObjectResolver& resolve = {});

  // The table of the Differences value `value` written at `place`; null when it gives none.
  std::shared_ptr<const DifferencesTable> differences(const SourceKey& place,
                                                      const PDFObject& value,
                                                      const ObjectResolver& resolve = {});

  // Encoding tables that can be found without building them.
  std::size_t size() const { return tables_.size(); }

 private:
  SharedCache<SourceKey, EncodingTable, SourceKeyHash> tables_;
  SharedCache<SourceKey, DifferencesTable, SourceKeyHash> differences_;
};

}  // namespace quarnel
