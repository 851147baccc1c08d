// What the HTML, hOCR and XML converters share: writing through a borrowed sink with failures
// remembered, the pixel-number form of coordinates, and the removal of control characters.
//
// A converter's public template (over its sink type W) binds its sink to the writer for the
// duration of each public call, so the converter stays movable and its body compiles once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "converter/byte_sink.hpp"

namespace quarnel {

class MarkupWriter {
 public:
  // True when some write failed since construction.
  bool write_failed() const { return write_failed_; }

 protected:
  // Binds a sink for one public call.
  class Session {
   public:
    Session(MarkupWriter& w, SinkRef sink) : w_(w) { w_.sink_ = sink; }
    ~Session() { w_.sink_ = SinkRef(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    MarkupWriter& w_;
  };

  // Empty pieces are not passed on. A failed write loses that piece only.
  void write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!sink_.write_all(bytes)) write_failed_ = true;
  }
  // Writes the escaped text (& < > " ').
  void write_escaped(std::string_view text);

 private:
  SinkRef sink_;
  bool write_failed_ = false;
};

// Appends a coordinate as a pixel number: truncated toward zero, clamped to the 32-bit signed
// range, NaN as 0.
void append_pixel(std::string& out, double v);

// The text without its C0 control characters other than tab, line feed and carriage return
// (U+0000..U+0008, U+000B, U+000C, U+000E..U+001F). Views `text` when nothing is removed,
// otherwise `storage`.
std::string_view strip_control(std::string_view text, std::string& storage);

}  // namespace quarnel
