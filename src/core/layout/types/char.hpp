// Characters (one glyph drawn on the page) and virtual text (word spaces and line ends that no
// glyph drew).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/types/component.hpp"
#include "utils/geometry.hpp"
#include "utils/shared_value.hpp"

namespace quarnel {

// Characters are the bulk of a laid-out page, so the style they share (font name, tag, colour
// spaces and colours; one of each per drawing style on a page) is one shared immutable record that
// every character drawn in that style points to, not copied into every character.
using SharedText = SharedValue<std::string>;
using SharedColor = SharedValue<std::vector<double>>;

struct LTCharStyle {
  SharedString fontname;
  SharedText tag;
  SharedText ncs;
  SharedText scs;
  SharedColor non_stroking_color;
  SharedColor stroking_color;

  friend bool operator==(const LTCharStyle&, const LTCharStyle&) = default;
};
using SharedCharStyle = SharedValue<LTCharStyle>;

struct LTChar {
  LTComponent component;
  SharedString text;
  double size = 0.0;
  double adv = 0.0;
  Matrix matrix;
  std::optional<std::int32_t> mcid;
  bool upright = true;
  // Absent reads as the empty style: empty font name, no tag, no colour spaces, no colours.
  SharedCharStyle style;

  static LTChar with_style(Rect bbox, SharedString text, double size, bool upright, double adv,
                           Matrix matrix, std::optional<std::int32_t> mcid, SharedCharStyle style);

  const std::string& get_text() const { return text; }
  const LTCharStyle& style_record() const noexcept { return style.get(); }
  const SharedString& fontname() const noexcept { return style_record().fontname; }
  const SharedText& tag() const noexcept { return style_record().tag; }
  const SharedText& ncs() const noexcept { return style_record().ncs; }
  const SharedText& scs() const noexcept { return style_record().scs; }
  const SharedColor& non_stroking_color() const noexcept {
    return style_record().non_stroking_color;
  }
  const SharedColor& stroking_color() const noexcept { return style_record().stroking_color; }

  // The record is shared, so a change gives this character a changed copy of its own.
  template <typename F>
  void edit_style(F&& f) {
    LTCharStyle s = style_record();
    std::forward<F>(f)(s);
    style = SharedCharStyle(std::move(s));
  }
};

struct LTCharBuilder {
  Rect bbox;
  std::string text;
  std::string fontname;
  double size = 0.0;
  bool upright_ = true;
  double adv = 0.0;
  Matrix matrix;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag_;
  std::optional<std::string> ncs_;
  std::optional<std::string> scs_;
  std::optional<std::vector<double>> non_stroking_color_;
  std::optional<std::vector<double>> stroking_color_;

  static LTCharBuilder create(Rect bbox, std::string text, std::string fontname, double size) {
    LTCharBuilder b;
    b.bbox = bbox;
    b.text = std::move(text);
    b.fontname = std::move(fontname);
    b.size = size;
    return b;
  }
  LTCharBuilder& upright(bool v) {
    upright_ = v;
    return *this;
  }
  LTCharBuilder& tag(std::optional<std::string> v) {
    tag_ = std::move(v);
    return *this;
  }
  LTCharBuilder& ncs(std::optional<std::string> v) {
    ncs_ = std::move(v);
    return *this;
  }
  LTCharBuilder& scs(std::optional<std::string> v) {
    scs_ = std::move(v);
    return *this;
  }
  LTCharBuilder& non_stroking_color(std::optional<std::vector<double>> v) {
    non_stroking_color_ = std::move(v);
    return *this;
  }
  LTCharBuilder& stroking_color(std::optional<std::vector<double>> v) {
    stroking_color_ = std::move(v);
    return *this;
  }
  // The box is kept as given: a reversed box stays reversed.
  LTChar build() const;
};

// The text of a word space or a line end is one shared constant, so an element of a text line
// stays the size of a pointer and a tag.
struct LTAnno {
  SharedString text;
  const std::string& get_text() const { return text; }
  static LTAnno space();
  static LTAnno newline();
};

}  // namespace quarnel
