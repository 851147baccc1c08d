// What the HTML, hOCR and XML converters share: writing through a borrowed sink with failures
// remembered, the pixel-number form of coordinates, the removal of control characters, and the
// forms that keep a name from the file inside its place: characters XML can carry, a quoted CSS
// string, a relative URL path.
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
  // Writes the escaped text with every character XML cannot carry replaced (xml_chars).
  void write_xml_escaped(std::string_view text);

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

// The text with U+FFFD in place of every character XML 1.0 cannot carry in any form: C0 controls
// other than tab, line feed and carriage return, U+FFFE, U+FFFF, and each ill-formed UTF-8
// subpart (a surrogate among them). Views `text` when it is clean, otherwise `storage`.
std::string_view xml_chars(std::string_view text, std::string& storage);
// Appends xml_chars(text), escaped.
void xml_escape_append(std::string& out, std::string_view text);

// Appends the text as a CSS string in `quote` (the quote the surrounding attribute does not
// use). Both quotes, backslashes, angle brackets, ampersands and control characters become
// hexadecimal escapes ("\22 "), so nothing in the text can end the string, the declaration or
// the attribute, and the string needs no escaping for the markup around it.
void append_css_string(std::string& out, std::string_view text, char quote);

// Appends the name as one relative URL path segment: every byte outside [A-Za-z0-9._-]
// percent-encoded, so no name can give a scheme, a host, a query or another folder.
void append_url_segment(std::string& out, std::string_view name);

// True for a name an XML declaration or an HTML charset can carry as it is:
// [A-Za-z][A-Za-z0-9._-]*.
bool is_encoding_name(std::string_view name);

// True for "utf-8" and "utf8" in any letter case: the names the UTF-8 output is declared by.
bool is_utf8_name(std::string_view name);

}  // namespace quarnel
