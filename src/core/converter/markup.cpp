#include "converter/markup.hpp"

#include "utils/number_format.hpp"
#include "utils/text.hpp"

namespace quarnel {

void MarkupWriter::write_escaped(std::string_view text) {
  std::string storage;
  write(enc(text, storage));
}

void append_pixel(std::string& out, double v) {
  out += std::to_string(to_pixel_int(v));
}

namespace {

bool is_stripped_control(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

}  // namespace

std::string_view strip_control(std::string_view text, std::string& storage) {
  std::size_t i = 0;
  while (i < text.size() && !is_stripped_control(text[i])) ++i;
  if (i == text.size()) return text;
  // Control characters are single bytes in UTF-8 and never occur inside a longer sequence.
  storage.assign(text.substr(0, i));
  for (; i < text.size(); ++i) {
    if (!is_stripped_control(text[i])) storage.push_back(text[i]);
  }
  return storage;
}

}  // namespace quarnel
