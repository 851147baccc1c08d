// TagExtractor: a device that writes marked-content tags as markup to a byte sink: an opening
// tag with the properties as attributes for begin_tag (keys in byte order, values in their text
// form), a closing tag for end_tag, an opening tag that is never closed for do_tag. Names, keys
// and values are escaped. Nothing separates the tags; callers add text with `write`.
//
// Generic over the sink (`write_all(bytes)`, `flush()`). A failed write loses that write only
// and is remembered (`write_failed`), so that the owner can report it. One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "interp/device.hpp"
#include "interp/stack_value.hpp"
#include "utils/geometry.hpp"
#include "utils/text.hpp"

namespace quarnel {

// The opening tag "<name key=\"value\" ...>" of a begin_tag or do_tag call.
std::string tag_open_markup(std::string_view tag, const PDFStackDict* props);

template <typename W>
class TagExtractor : public PDFDevice {
 public:
  TagExtractor(W outfp, std::string codec) : outfp(std::move(outfp)), codec(std::move(codec)) {}

  W outfp;
  std::string codec;  // stored only: the output is always UTF-8
  std::uint32_t pageno_ = 0;
  std::vector<std::string> stack;  // open tags, innermost last
  std::optional<Matrix> ctm;       // never set: the device keeps the default set_ctm

  void begin_tag(PDFTagName tag, const PDFStackDict* props) {
    write_bytes(tag_open_markup(tag, props));
    stack.emplace_back(tag);
  }
  void end_tag() {
    if (stack.empty()) return;
    std::string name = std::move(stack.back());
    stack.pop_back();
    std::string out = "</";
    enc_append(out, name);
    out += '>';
    write_bytes(out);
  }
  void do_tag(PDFTagName tag, const PDFStackDict* props) {
    begin_tag(tag, props);
    stack.pop_back();
  }

  // The text's bytes as they are, unescaped.
  void write(std::string_view text) { write_bytes(text); }
  void write_bytes(std::string_view text) {
    if (text.empty()) return;
    if (!sink().write_all(text)) write_failed_ = true;
  }
  std::uint32_t pageno() const { return pageno_; }
  void increment_pageno() { ++pageno_; }  // wraps to 0 past the largest value
  bool flush() {
    if (sink().flush()) return true;
    write_failed_ = true;
    return false;
  }
  bool write_failed() const { return write_failed_; }

 private:
  auto& sink() {
    if constexpr (std::is_pointer_v<W>) {
      return *outfp;
    } else {
      return outfp;
    }
  }
  bool write_failed_ = false;
};

}  // namespace quarnel
