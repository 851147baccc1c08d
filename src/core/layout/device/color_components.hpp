// The components of a drawing colour as a span, without a heap allocation for the device
// colours (gray, RGB, CMYK); patterns fall back to Color::to_vec.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/state.hpp"

namespace quarnel {

class ColorComponents {
 public:
  explicit ColorComponents(const Color& c) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Color::Gray>) {
            set({v.g});
          } else if constexpr (std::is_same_v<T, Color::Rgb>) {
            set({v.r, v.g, v.b});
          } else if constexpr (std::is_same_v<T, Color::Cmyk>) {
            set({v.c, v.m, v.y, v.k});
          } else {
            heap_ = c.to_vec();
            span_ = heap_;
          }
        },
        c.value());
  }
  ColorComponents(const ColorComponents&) = delete;  // the span may point into this object
  ColorComponents& operator=(const ColorComponents&) = delete;
  std::span<const double> span() const { return span_; }

 private:
  void set(std::initializer_list<double> v) {
    std::copy(v.begin(), v.end(), buf_);
    span_ = std::span<const double>(buf_, v.size());
  }
  double buf_[4] = {};
  std::vector<double> heap_;
  std::span<const double> span_;
};

}  // namespace quarnel
