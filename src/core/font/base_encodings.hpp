// The tables of the base encodings, shared: every font whose Encoding is only a name reads the
// one table of that name instead of a copy of its own.
#pragma once

#include <memory>
#include <string_view>

#include "font/encoding_db.hpp"

namespace quarnel {

// The table EncodingDB::get_encoding(name, std::nullopt) gives, built once and never destroyed.
// Safe to call from any thread.
std::shared_ptr<const EncodingTable> shared_base_encoding(std::string_view name);

}  // namespace quarnel
