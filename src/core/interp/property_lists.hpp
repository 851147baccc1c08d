// Marked-content property lists named from the resources ("/Tag /Name BDC"), converted to the
// values devices receive. Each list is converted once per document from the place it is written
// (an object of its own: its number; in place in a Properties dictionary: that dictionary's
// place and the name) and shared by every page and run that names it. An object a list names by
// reference is converted once as well and shared by every list that names it, whenever its
// value reads the same wherever it is named: no reference cycle cut short inside it, nothing
// cut by nesting or by the bound. Otherwise it is read where it stands, as part of the list.
//
// A reference met again on the way from the list to it converts to nothing, so that lists that
// contain themselves end; so does a value nested past limits::kMaxNesting. One object converts
// to at most limits::kMaxPropertyValuesPerList values, those it shares counted in full: past
// that the rest of it converts to nothing, and a shared value that does not fit is left out
// whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "interp/page_input.hpp"
#include "interp/stack_value.hpp"
#include "model/object.hpp"
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

struct ConvertedValue {
  std::optional<PDFStackValue> value;  // none: it converts to nothing
  std::uint64_t values = 0;  // values it stands for, those it shares counted in full
  std::size_t height = 0;    // how many levels its values nest below it
  bool whole = true;         // nothing cut short: it reads the same wherever it is named
};

// A document's converted property lists and the objects they name, by place. Safe to use from
// any thread.
struct PropertyListCache : SharedCache<SourceKey, ConvertedValue, SourceKeyHash> {
  PropertyListCache();
};

// The property list `entry` (an entry of a Properties dictionary, a reference or a dictionary
// written in place at `place`; null: no place) converted: its dictionary's entries, empty when
// it is no dictionary or names nothing. With `cache`, made once per document.
std::shared_ptr<const ConvertedValue> convert_property_list(const PDFObject& entry,
                                                            const SourceKey* place,
                                                            const ContentDocument* doc,
                                                            PropertyListCache* cache);

}  // namespace quarnel
