// The Python class LAParams: a plain holder of the seven layout-analysis parameters, and the
// reader that every function with a `laparams` argument uses.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "binding.hpp"
#include "layout/params.hpp"

namespace quarnel::python {

struct PyLAParams {
  double line_overlap = 0.5;
  double char_margin = 2.0;
  double line_margin = 0.5;
  double word_margin = 0.1;
  std::optional<double> boxes_flow = 0.5;
  bool detect_vertical = false;
  bool all_texts = false;
  // Held shared by every call that received the object as `laparams`, for the whole call.
  BorrowFlag borrow;
};

// A `laparams` argument: nullptr for None, the instance for an LAParams object; any other
// object raises TypeError naming "laparams".
PyLAParams* laparams_arg(py::handle obj);

// The core parameters of an instance. A boxes_flow outside -1..+1 (or NaN) is refused with the
// internal-failure exception, carrying the core's text.
LAParams to_core_laparams(const PyLAParams& p);

// A `laparams` argument, read once and kept borrowed (shared) while the call works.
class LAParamsArg {
 public:
  explicit LAParamsArg(py::handle obj) : params_(laparams_arg(obj)) {
    if (params_ != nullptr) borrow_.emplace(params_->borrow);
  }
  // The core value, or nothing for None; refuses a bad boxes_flow (see to_core_laparams).
  std::optional<LAParams> to_core() const {
    if (params_ == nullptr) return std::nullopt;
    return to_core_laparams(*params_);
  }

 private:
  PyLAParams* params_;
  std::optional<BorrowFlag::Shared> borrow_;
};

}  // namespace quarnel::python
