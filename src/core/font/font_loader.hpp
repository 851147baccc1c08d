// Building the font of one entry of a resource dictionary's "Font" dictionary: the entries that
// matter (descendant font, Encoding, widths, descriptor) read through references where they
// stand, the ToUnicode and embedded TrueType data, and the font construction itself. Never
// fails: an entry that cannot be resolved or decoded is treated as absent.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "font/cid_font.hpp"
#include "font/font_source.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

// The data of the "ToUnicode" stream: decoded by the document, or without one the stream's own
// bytes; nothing for a name or anything else.
std::optional<PdfBytes> extract_tounicode(const PDFDict& font_dict, const FontObjectSource* doc);
// The data of the descriptor's "FontFile2" stream, read like "ToUnicode".
std::optional<PdfBytes> extract_fontfile2(const PDFDict& font_dict, const FontObjectSource* doc);

// The font of resource `name` whose value in the font dictionary is `value` (a dictionary or a
// reference to one); nullptr when the value is neither. Without a document no reference is
// followed. The font keeps no copy of what it reads: its width table is shared, through the
// document, with every font built from the same object.
// `place` is where `value` is written in the file (see model/object_place.hpp), when it is:
// the parts written in place in the font are then shared by it too.
std::shared_ptr<const PDFCIDFont> load_font(std::string_view name, const PDFObject& value,
                                            const FontObjectSource* doc,
                                            const std::optional<SourceKey>& place = std::nullopt);

}  // namespace quarnel
