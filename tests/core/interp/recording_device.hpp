// A device that writes one line per call, for tables of (content -> expected calls).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "interp/device.hpp"
#include "interp/interpreter.hpp"

namespace quarnel::test {

// Negative zero prints as 0: the page matrix carries -0 translations for a box at the origin.
inline std::string num(double v) {
  if (v == 0) v = 0.0;
  char buf[64];
  // %g keeps six significant digits and drops trailing zeros: 2.0 prints as 2 and 1234567 as
  // 1.23457e+06, so expected strings must use that form.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
inline std::string mat(const Matrix& m) {
  return "[" + num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.e) +
         " " + num(m.f) + "]";
}
inline std::string rect(const Rect& r) {
  return "[" + num(r.x0) + " " + num(r.y0) + " " + num(r.x1) + " " + num(r.y1) + "]";
}
inline std::string color(const Color& c) {
  std::string out;
  for (double v : c.to_vec()) out += (out.empty() ? "" : ",") + num(v);
  return out;
}
inline std::string printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as ffffffe9; the cast
    // keeps it to two digits.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}
// Recurses through arrays and dictionaries but prints a reference by number without following it,
// so objects that refer back to each other still end.
inline std::string object_text(const PDFObject& o) {
  switch (o.type()) {
    case PDFObject::Type::Null: return "null";
    case PDFObject::Type::Bool: return *o.if_bool() ? "true" : "false";
    case PDFObject::Type::Int: return std::to_string(*o.if_int());
    case PDFObject::Type::Real: return num(*o.if_real());
    case PDFObject::Type::Name: return "/" + *o.if_name();
    case PDFObject::Type::String: return "(" + printable(*o.if_string()) + ")";
    case PDFObject::Type::Array: {
      std::string s = "[";
      // A size above 1 means something already follows the opening bracket, so the first element
      // gets no space; the dictionary case tests against 2 for its two-character opener.
      for (const auto& e : *o.if_array()) s += (s.size() > 1 ? " " : "") + object_text(e);
      return s + "]";
    }
    case PDFObject::Type::Dict: {
      std::string s = "<<";
      for (const auto& [k, v] : *o.if_dict()) s += (s.size() > 2 ? " /" : "/") + k + " " + object_text(v);
      return s + ">>";
    }
    case PDFObject::Type::Stream: return "stream";
    case PDFObject::Type::Ref: return std::to_string(o.if_ref()->objid) + " R";
  }
  return "?";
}

// Turns each device call into one line of text at the moment it happens. Spans and references are
// copied or formatted during the call, so the log and the last states stay readable after the page
// is done.
struct RecordingDevice : PDFDevice {
  std::vector<std::string> log;
  // State seen by the last paint_path / render_string.
  PDFGraphicState last_gs;
  // Copied after the advance is applied, so its line matrix can be further along than the position
  // at which the string was shown.
  PDFTextState last_ts;
  // Advance of each shown byte, written back to the text state's line matrix like a real
  // text device does (0 leaves the position alone).
  double advance_per_byte = 0.0;

  void set_ctm(const Matrix& m) { log.push_back("set_ctm " + mat(m)); }
  void begin_page(std::uint32_t id, const Rect& box, const Matrix& m) {
    log.push_back("begin_page " + std::to_string(id) + " " + rect(box) + " " + mat(m));
  }
  void end_page(std::uint32_t id) { log.push_back("end_page " + std::to_string(id)); }
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& m) {
    log.push_back("begin_figure " + std::string(name) + " " + rect(bbox) + " " + mat(m));
  }
  void end_figure(std::string_view name) { log.push_back("end_figure " + std::string(name)); }
  // The three flag letters have fixed places, with a dash for an unset one: stroke and fill
  // without even-odd gives `SF-`. Coordinates are printed as received, with no matrix applied
  // here.
  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                  std::span<const PathSegment> path) {
    last_gs = gs;
    std::string s = "paint_path ";
    s += stroke ? "S" : "-";
    s += fill ? "F" : "-";
    s += evenodd ? "E" : "-";
    s += " lw=" + num(gs.linewidth);
    for (const auto& p : path) {
      switch (p.kind) {
        case PathSegment::Kind::MoveTo: s += " m " + num(p.x1) + " " + num(p.y1); break;
        case PathSegment::Kind::LineTo: s += " l " + num(p.x1) + " " + num(p.y1); break;
        case PathSegment::Kind::CurveTo:
          s += " c " + num(p.x1) + " " + num(p.y1) + " " + num(p.x2) + " " + num(p.y2) + " " +
               num(p.x3) + " " + num(p.y3);
          break;
        case PathSegment::Kind::ClosePath: s += " h"; break;
      }
    }
    log.push_back(s);
  }
  void render_image(std::string_view name, const PDFStream& stream, const PDFDict* /*resources*/,
                    const ObjectResolver& /*resolve*/, const ImagePlaces& /*places*/ = {}) {
    // Prints the raw bytes, so data under a filter shows undecoded; the resources, resolver and
    // places are left out of the line.
    log.push_back("render_image " + std::string(name) + " " + object_text(PDFObject::make_dict(stream.attrs)) +
                  " data=" + printable(stream.rawdata.view()));
  }
  void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                     const PDFGraphicState& gs) {
    // A missing font name prints as a dash, while an empty name leaves two spaces in a row, so the
    // two cases stay distinct in expected strings.
    std::string s = "render_string " + ts.fontname.value_or("-") + " " + num(ts.fontsize) + " [";
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < seq.size(); ++i) {
      if (i) s += " ";
      if (seq[i].is_number) {
        s += num(seq[i].number);
      } else {
        s += "(" + printable(seq[i].bytes) + ")";
        // Only string bytes count towards the advance; numeric adjustments are logged but move
        // nothing.
        bytes += seq[i].bytes.size();
      }
    }
    s += "] tm=" + mat(ts.matrix) + " ncs=" + ncs.name;
    log.push_back(s);
    // Writes through the caller's text state, so a later string can start further along. With
    // advance_per_byte 0.5, showing (abc) and (d) adds 4 x 0.5 = 2 to x. The line is logged before
    // this.
    ts.linematrix.x += advance_per_byte * static_cast<double>(bytes);
    last_ts = ts;
    last_gs = gs;
  }
  void begin_tag(PDFTagName tag, const PDFStackDict* props) {
    std::string s = "begin_tag " + std::string(tag);
    if (props) {
      // The map orders entries by key, so expected text doesn't depend on the order in which the
      // properties are stored.
      std::map<std::string, std::string> sorted;
      for (const auto& [k, v] : *props) sorted[k] = v.to_text();
      s += " {";
      bool first = true;
      for (const auto& [k, v] : sorted) {
        s += (first ? "" : ", ") + k + ": " + v;
        first = false;
      }
      s += "}";
    }
    log.push_back(s);
  }
  void end_tag() { log.push_back("end_tag"); }
};

}  // namespace quarnel::test
