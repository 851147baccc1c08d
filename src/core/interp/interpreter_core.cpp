/*
 * Resets, saves and restores the interpreter's state, and derives a page's starting matrix.
 * reset_state clears the way for a new run, snapshot_state and restore_state bracket a form's run,
 * and set_current_state puts back a single saved state. None of them calls the device, so the
 * caller passes on the ctm.
 */
#include "interp/interpreter_core.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "interp/interpreter.hpp"

namespace quarnel {

bool debug_xobj_from_environment() {
  const char* v = std::getenv("QUARNEL_DEBUG_XOBJ");
  return v && std::strcmp(v, "1") == 0;
}

InterpreterCore::InterpreterCore(PDFResourceManager& mgr, InterpreterOptions options)
    : rsrcmgr(mgr), resources(std::make_shared<const PDFDict>()), options_(std::move(options)) {
  scope = std::make_shared<ResourceScope>();
  scope->dict = resources;
}

void InterpreterCore::reset_state(const Matrix& m) {
  gstack.clear();
  ignored_saves_ = 0;
  ctm = m;
  textstate = PDFTextState{};
  graphicstate = PDFGraphicState{};
  end_path();
}

void InterpreterCore::set_current_state(SavedState s) {
  ctm = s.ctm;
  textstate = std::move(s.textstate);
  graphicstate = std::move(s.graphicstate);
}

// Leaves the saved-state stack, the ignored count and the path empty, but the ctm, text and
// graphics state in place; the caller resets those.
InterpreterState InterpreterCore::snapshot_state() {
  InterpreterState s;
  s.gstack = std::move(gstack);
  gstack = {};
  s.ignored_saves = ignored_saves_;
  ignored_saves_ = 0;
  s.ctm = ctm;
  s.textstate = textstate.copy();
  s.graphicstate = graphicstate.copy();
  s.curpath = std::move(curpath);
  curpath = {};
  s.current_point = current_point;
  s.scope = scope;
  s.resources = resources;
  return s;
}

void InterpreterCore::restore_state(InterpreterState saved) {
  gstack = std::move(saved.gstack);
  ignored_saves_ = saved.ignored_saves;
  ctm = saved.ctm;
  textstate = std::move(saved.textstate);
  graphicstate = std::move(saved.graphicstate);
  curpath = std::move(saved.curpath);
  current_point = saved.current_point;
  scope = std::move(saved.scope);
  resources = std::move(saved.resources);
}

// For a box of 0, 0, 612, 792 turned by 90, (x, y) goes to (y, 612 - x), so (612, 792) lands on
// (792, 0). Values other than 90, 180 and 270 give no rotation.
Matrix InterpreterCore::page_matrix(const Rect& mb, std::int64_t rotate, double u) {
  Matrix m;
  switch (rotate) {
    case 90: m = {0, -1, 1, 0, -mb.y0, mb.x1}; break;
    case 180: m = {-1, 0, 0, -1, mb.x1, mb.y1}; break;
    case 270: m = {0, 1, -1, 0, mb.y1, -mb.x0}; break;
    default: m = {1, 0, 0, 1, -mb.x0, -mb.y0}; break;
  }
  // The user unit scales before the rotation and translation (a NaN counts as a change).
  if (!(u == 1.0)) m = {u * m.a, u * m.b, u * m.c, u * m.d, m.e, m.f};
  return m;
}

// The devices of this folder; other devices instantiate the template where they are defined.
template class PDFPageInterpreter<PDFDevice>;
template class PDFPageInterpreter<PDFEdgeProbe>;

}  // namespace quarnel
