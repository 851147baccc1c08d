// What loading a page's fonts needs from the document: following references, decoding streams
// and the shared encoding tables and font parts. The document implements it; tests use in-memory
// objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "font/encoding_db.hpp"
#include "font/font_part_cache.hpp"
#include "model/object.hpp"
#include "utils/pdf_bytes.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class FontObjectSource {
 public:
  virtual ~FontObjectSource() = default;
  // The object a reference leads to, following chains of references; nullptr when it cannot
  // be resolved. Safe to call from any thread.
  virtual std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const = 0;
  // The decrypted and decoded data of a stream; nothing when decoding fails.
  virtual std::optional<PdfBytes> decode_stream(const PDFStream& stream) const = 0;
  // The encoding table of the Encoding value written at `place` for a font of `kind`, shared
  // through the document's cache; nullptr when none can be built.
  // References inside `encoding` are followed as the table is built, so the caller hands over
  // the object it resolved as it stands.
  virtual std::shared_ptr<const EncodingTable> get_or_build_font_encoding(
      const SourceKey& place, const PDFObject& encoding, EncodingFontKind kind) const = 0;
  // The document's cache of font parts (width tables, text maps), through which every font
  // built from one object shares them; nullptr when there is none. Safe to use from any thread.
  virtual FontPartCache* part_cache() const = 0;
};

}  // namespace quarnel
