/*
 * Builds a tag's opening markup in one string, sorting pointers to the properties so that the
 * caller's dictionary is neither copied nor reordered; null or empty properties give just the name
 * in angle brackets.
 */
#include "interp/tag_extractor.hpp"

namespace quarnel {

std::string tag_open_markup(std::string_view tag, const PDFStackDict* props) {
  std::string out = "<";
  enc_append(out, tag);
  if (props != nullptr && !props->empty()) {
    std::vector<const std::pair<std::string, PDFStackValue>*> entries;
    entries.reserve(props->size());
    for (const auto& e : *props) entries.push_back(&e);
    // Byte order of the keys (std::string compares as unsigned bytes).
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* e : entries) {
      out += ' ';
      enc_append(out, e->first);
      out += "=\"";
      // Escaped after conversion, since the text form of a name brings quotes of its own.
      enc_append(out, e->second.to_text());
      out += '"';
    }
  }
  out += '>';
  return out;
}

}  // namespace quarnel
