// Helpers for the font tests: byte spans from literals and small object builders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/object.hpp"

namespace quarnel::test {

// The span only views the characters, so the text behind it must outlive every use of the result;
// a temporary string would leave it dangling.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline PDFObject name(std::string n) {
  return PDFObject::make_name(std::move(n));
}
inline PDFObject str(std::string s) {
  return PDFObject::make_string(std::move(s));
}
inline PDFObject num(std::int64_t v) {
  return PDFObject::make_int(v);
}
inline PDFObject real(double v) {
  return PDFObject::make_real(v);
}
// The second member of the reference is fixed at 0, so objects built here differ by id alone.
inline PDFObject ref(std::uint32_t id) {
  return PDFObject::make_ref(PDFObjRef{id, 0});
}
inline PDFObject arr(std::vector<PDFObject> items) {
  return PDFObject::make_array(std::move(items));
}

inline PDFDict dict(std::vector<PDFDict::Entry> entries) {
  return PDFDict::from_entries(std::move(entries));
}
inline PDFObject dict_obj(std::vector<PDFDict::Entry> entries) {
  return PDFObject::make_dict(dict(std::move(entries)));
}
// The attributes are passed on as given: nothing is derived from the data, so a test that needs a
// length or filter entry must list it itself.
inline PDFObject stream_obj(std::vector<PDFDict::Entry> attrs, std::string data) {
  return PDFObject::make_stream(
      PDFStream(dict(std::move(attrs)), PdfBytes::from_string(std::move(data))));
}

}  // namespace quarnel::test
