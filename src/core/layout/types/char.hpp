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

namespace quarnel {

struct LTChar {
  LTComponent component;
  std::string text;
  std::string fontname;
  double size = 0.0;
  bool upright = true;
  double adv = 0.0;
  Matrix matrix;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;
  std::optional<std::string> ncs;
  std::optional<std::string> scs;
  std::optional<std::vector<double>> non_stroking_color;
  std::optional<std::vector<double>> stroking_color;

  static LTChar with_colors_matrix(Rect bbox, std::string text, std::string fontname, double size,
                                   bool upright, double adv, Matrix matrix,
                                   std::optional<std::int32_t> mcid, std::optional<std::string> tag,
                                   std::optional<std::vector<double>> non_stroking_color,
                                   std::optional<std::vector<double>> stroking_color);

  const std::string& get_text() const { return text; }
  void set_ncs(std::optional<std::string> v) { ncs = std::move(v); }
  void set_scs(std::optional<std::string> v) { scs = std::move(v); }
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

struct LTAnno {
  std::string text;
  const std::string& get_text() const { return text; }
};

}  // namespace quarnel
