// Marked-content property lists named from the resources ("/Tag /Name BDC"), converted to the
// values devices receive. Each list is converted once per document from the place it is written
// (an object of its own: its number; in place in a Properties dictionary: that dictionary's
// place and the name) and shared by every page and run that names it. An object a list names by
// reference is converted once per document as well, whatever its size, and shared by every
// list that names it.
//
// A reference met again on the way from the list to it converts to nothing, so that lists that
// contain themselves end; so does a value nested past limits::kMaxNesting. One object converts
// to at most limits::kMaxPropertyValuesPerList values, those it shares counted in full: an
// object named inside a list that does not fit what the list has left (one the bound cuts on
// its own never does) is left out whole. An object that goes round a reference cycle is read
// where it stands wherever the way to it passes through that cycle, so that the cycle is cut
// where it is met, as it would be if nothing were shared; everywhere else its one conversion is
// shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "interp/page_input.hpp"
#include "interp/stack_value.hpp"
#include "model/object.hpp"
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class CancelToken;

struct ConvertedValue {
  std::optional<PDFStackValue> value;  // none: it converts to nothing, or it is left out
  std::uint64_t values = 0;  // values it stands for, those it shares counted in full
  std::size_t height = 0;    // how many levels its values nest below it
  // Named inside a list it never fits (the bound or the nesting cut it): it is left out whole,
  // and only this is kept of it.
  bool left_out = false;
  // The objects of the reference cycles its conversion went round, sorted (null: none). Where
  // the way to it passes one of them, its shared conversion is not what it reads as there.
  std::shared_ptr<const std::vector<std::uint32_t>> cycle;
};

// A document's converted property lists and the objects they name, by place. Safe to use from
// any thread.
struct PropertyListCache : SharedCache<SourceKey, ConvertedValue, SourceKeyHash> {
  PropertyListCache();
};

// The property list `entry` (an entry of a Properties dictionary, a reference or a dictionary
// written in place at `place`; null: no place) converted: its dictionary's entries, empty when
// it is no dictionary or names nothing. With `cache`, made once per document.
// With `cancel`, a conversion stops part-way once it is set; what it made then is kept by no
// one but the caller, whose page is not one.
std::shared_ptr<const ConvertedValue> convert_property_list(const PDFObject& entry,
                                                            const SourceKey* place,
                                                            const ContentDocument* doc,
                                                            PropertyListCache* cache,
                                                            const CancelToken* cancel = nullptr);

// Values converted so far in this process, each value of a list or of an object it names
// counted once a conversion of it: tests count work with it.
std::uint64_t property_values_converted();

}  // namespace quarnel
