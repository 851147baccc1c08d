// What the interpreter needs of a page and of its document, kept to a narrow interface so that
// the interpreter runs the same over a loaded document or over resources built in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/object.hpp"
#include "model/shared_dict.hpp"
#include "utils/geometry.hpp"
#include "utils/pdf_bytes.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class PDFCIDFont;
class FontObjectSource;
struct PropertyListCache;

class ContentDocument {
 public:
  virtual ~ContentDocument() = default;
  // The object an indirect reference names, following chains of references; nullptr when it
  // cannot be resolved.
  virtual std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const = 0;
  // The stream's data after decryption and decoding; nullopt when decoding fails.
  virtual std::optional<std::vector<std::uint8_t>> decode_stream(const PDFStream& stream) const = 0;
  // The page's decoded content streams, for a page that carries none of its own.
  virtual std::vector<PdfBytes> page_contents(std::uint32_t /*pageid*/) const { return {}; }
  // What font loading reads through (references, streams, shared encoding tables); none
  // means fonts are built from direct dictionaries alone.
  virtual const FontObjectSource* font_source() const { return nullptr; }
  // The document's converted marked-content property lists, shared by every page and run;
  // none means each interpreter converts its own.
  virtual PropertyListCache* property_lists() const { return nullptr; }
};

// One page as the interpreter runs it.
struct ContentPage {
  std::uint32_t pageid = 0;
  std::optional<Rect> mediabox;
  std::int64_t rotate = 0;
  double user_unit = 1.0;
  SharedDict resources;
  // The object number of the reference that gave the resources, when one did: a form naming
  // the same reference then finds what the page already found in them.
  std::optional<std::uint32_t> resources_objid;
  // Where the resource dictionary is written in the file; none for resources made in memory.
  std::optional<SourceKey> resources_place;
  std::vector<PdfBytes> contents;
};

// Builds the font of one entry of the resources' "Font" dictionary (`value` a dictionary or a
// reference to one, written at `place` when that is known); nullptr when the entry yields no
// font.
using FontFactory = std::function<std::shared_ptr<const PDFCIDFont>(
    std::string_view name, const PDFObject& value, const ContentDocument* doc,
    const std::optional<SourceKey>& place)>;

}  // namespace quarnel
