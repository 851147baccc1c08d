// What loading a page's fonts needs from the document: following references, decoding streams
// and the shared encoding tables. The document implements it; tests use in-memory objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "font/encoding_db.hpp"
#include "model/object.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

class FontObjectSource {
 public:
  virtual ~FontObjectSource() = default;
  // The object a reference leads to, following chains of references; nullptr when it cannot
  // be resolved. Safe to call from any thread.
  virtual std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const = 0;
  // The decrypted and decoded data of a stream; nothing when decoding fails.
  virtual std::optional<PdfBytes> decode_stream(const PDFStream& stream) const = 0;
  // The encoding table of the indirect Encoding object `objid` for a font of `kind`, shared
  // through the document's cache; nullptr when none can be built.
  virtual std::shared_ptr<const EncodingTable> get_or_build_font_encoding(
      std::uint32_t objid, const PDFObject& encoding, EncodingFontKind kind) const = 0;
};

}  // namespace quarnel
