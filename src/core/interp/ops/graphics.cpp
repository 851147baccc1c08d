// Graphics-state and path operators.
#include <cmath>

#include "interp/interpreter_core.hpp"

namespace quarnel {

// Each save that is stored here or counted in ignored_saves_ is undone by one do_Q.
void InterpreterCore::do_q() {
  // Past the limit a save is only counted, so that its restore stays balanced.
  if (gstack.size() >= limits::kMaxSavedStates) {
    ++ignored_saves_;
    return;
  }
  gstack.push_back(get_current_state());
}

bool InterpreterCore::do_Q() {
  // Counted saves are the innermost ones, so they are undone before the stack is touched. After
  // two saves past the limit, the first two restores only lower the counter and the third pops a
  // state. False tells the caller that no state was put back.
  if (ignored_saves_ > 0) {
    --ignored_saves_;
    return false;
  }
  if (gstack.empty()) return false;
  SavedState s = std::move(gstack.back());
  gstack.pop_back();
  set_current_state(std::move(s));
  return true;
}

bool InterpreterCore::do_cm(Operands& args) {
  auto m = args.pop_matrix();
  if (!m) return false;
  ctm = mult_matrix(*m, ctm);
  return true;
}

// The width is scaled once, by the ctm in force now, so a later cm does not alter it. With a = 3
// and b = 4 the factor is 5, and a width of 2 is stored as 10.
void InterpreterCore::do_w(Operands& args) {
  if (auto w = args.pop_number()) graphicstate.linewidth = *w * std::hypot(ctm.a, ctm.b);
}

void InterpreterCore::do_J(Operands& args) {
  if (auto v = args.pop_int()) graphicstate.linecap = *v;
}

void InterpreterCore::do_j(Operands& args) {
  if (auto v = args.pop_int()) graphicstate.linejoin = *v;
}

void InterpreterCore::do_M(Operands& args) {
  if (auto v = args.pop_number()) graphicstate.miterlimit = *v;
}

// The phase is written last and so taken first. A phase that is not a number becomes 0, and an
// operand that is not an array gives an empty dash list.
void InterpreterCore::do_d(Operands& args) {
  if (args.size() < 2) return;
  double phase = args.take_number_or_zero();
  std::vector<double> dash;
  if (auto a = args.pop_array_slot()) {
    const auto& tape = args.tape();
    std::uint32_t end = *a + 1 + tape.slot(*a).len;
    // The elements lie in the slots after the array's own: an array at slot 4 with len 3 covers
    // slots 5 to 7. Stepping with skip passes over a nested value whole, and elements that are not
    // numbers are dropped.
    for (std::uint32_t i = *a + 1; i < end; i = tape.skip(i)) {
      if (auto n = args.number(i)) dash.push_back(*n);
    }
  }
  graphicstate.dash = std::make_pair(std::move(dash), phase);
}

void InterpreterCore::do_ri(Operands& args) {
  if (auto v = args.pop_name()) graphicstate.intent = content_name_text(*v);
}

void InterpreterCore::do_i(Operands& args) {
  if (auto v = args.pop_number()) graphicstate.flatness = *v;
}

void InterpreterCore::do_m(Operands& args) {
  if (auto p = args.pop_point()) {
    curpath.push_back(PathSegment::move_to(p->x, p->y));
    current_point = p;
  }
}

void InterpreterCore::do_l(Operands& args) {
  if (auto p = args.pop_point()) {
    curpath.push_back(PathSegment::line_to(p->x, p->y));
    current_point = p;
  }
}

// Unlike m and l, which do nothing on a bad operand, a curve with enough operands is added with 0
// in place of each one that is not a number. Filling v from the top restores the written order.
void InterpreterCore::do_c(Operands& args) {
  if (args.size() < 6) return;
  double v[6];
  for (int k = 5; k >= 0; --k) v[k] = args.take_number_or_zero();
  curpath.push_back(PathSegment::curve_to(v[0], v[1], v[2], v[3], v[4], v[5]));
  current_point = Point{v[4], v[5]};
}

void InterpreterCore::do_v(Operands& args) {
  if (args.size() < 4) return;
  double v[4];
  for (int k = 3; k >= 0; --k) v[k] = args.take_number_or_zero();
  // The current point serves as the first control point, or the origin when there is none yet.
  Point p0 = current_point.value_or(Point{0, 0});
  curpath.push_back(PathSegment::curve_to(p0.x, p0.y, v[0], v[1], v[2], v[3]));
  current_point = Point{v[2], v[3]};
}

void InterpreterCore::do_y(Operands& args) {
  if (args.size() < 4) return;
  double v[4];
  for (int k = 3; k >= 0; --k) v[k] = args.take_number_or_zero();
  // The end point is passed twice, since it is also the second control point.
  curpath.push_back(PathSegment::curve_to(v[0], v[1], v[2], v[3], v[2], v[3]));
  current_point = Point{v[2], v[3]};
}

void InterpreterCore::do_h() { curpath.push_back(PathSegment::close_path()); }

void InterpreterCore::do_re(Operands& args) {
  if (args.size() < 4) return;
  double v[4];
  for (int k = 3; k >= 0; --k) v[k] = args.take_number_or_zero();
  // For 10 20 30 40 the corners are (10,20), (40,20), (40,60) and (10,60).
  const double x = v[0], y = v[1], w = v[2], h = v[3];
  curpath.push_back(PathSegment::move_to(x, y));
  curpath.push_back(PathSegment::line_to(x + w, y));
  curpath.push_back(PathSegment::line_to(x + w, y + h));
  curpath.push_back(PathSegment::line_to(x, y + h));
  curpath.push_back(PathSegment::close_path());
  current_point = Point{x, y};
}

}  // namespace quarnel
