// Text-state, positioning and showing operators. Showing only prepares the sequence; the
// device advances the text position.
#include <cmath>

#include "interp/interpreter_core.hpp"

namespace quarnel {

void InterpreterCore::do_Tc(Operands& args) {
  if (auto v = args.pop_number()) textstate.charspace = *v;
}
void InterpreterCore::do_Tw(Operands& args) {
  if (auto v = args.pop_number()) textstate.wordspace = *v;
}
void InterpreterCore::do_Tz(Operands& args) {
  if (auto v = args.pop_number()) textstate.scaling = *v;
}
// Leading is kept negated, as the y offset that do_T_star adds: 14 TL stores -14. do_TD stores its
// y operand unchanged, so 0 -14 TD leaves the same value.
void InterpreterCore::do_TL(Operands& args) {
  if (auto v = args.pop_number()) textstate.leading = -*v;
}
void InterpreterCore::do_Tr(Operands& args) {
  if (auto v = args.pop_int()) textstate.render = *v;
}
void InterpreterCore::do_Ts(Operands& args) {
  if (auto v = args.pop_number()) textstate.rise = *v;
}

// With two operands present, name and size are set even when the font lookup fails; a size that is
// not a number becomes 12.
void InterpreterCore::do_Tf(Operands& args) {
  if (args.size() < 2) return;
  double size = args.pop_number().value_or(12.0);
  std::string_view name = args.pop_name().value_or(std::string_view());
  // A name that is not among the fonts keeps the previous font.
  if (auto font = find_font(name)) textstate.font = std::move(font);
  textstate.fontname = content_name_text(name);
  textstate.fontsize = size;
}

// The offset goes through the matrix's linear part before it is added. With a = d = 2, b = c = 0,
// e = 100 and f = 700, the operands 5 -10 give e = 110 and f = 680. The move is now held in the
// matrix, so linematrix restarts at zero.
void InterpreterCore::do_Td(Operands& args) {
  auto p = args.pop_point();
  if (!p) return;
  Matrix& m = textstate.matrix;
  m.e = std::fma(p->x, m.a, p->y * m.c) + m.e;
  m.f = std::fma(p->x, m.b, p->y * m.d) + m.f;
  textstate.linematrix = Point{};
}

void InterpreterCore::do_TD(Operands& args) {
  auto p = args.pop_point();
  if (!p) return;
  Matrix& m = textstate.matrix;
  m.e = std::fma(p->x, m.a, p->y * m.c) + m.e;
  m.f = std::fma(p->x, m.b, p->y * m.d) + m.f;
  textstate.linematrix = Point{};
  textstate.leading = p->y;
}

void InterpreterCore::do_Tm(Operands& args) {
  auto m = args.pop_matrix();
  if (!m) return;
  textstate.matrix = *m;
  textstate.linematrix = Point{};
}

// Moves by (0, leading) as do_Td would, but each fma rounds only once, so the last bit may differ.
void InterpreterCore::do_T_star() {
  Matrix& m = textstate.matrix;
  m.e = std::fma(textstate.leading, m.c, m.e);
  m.f = std::fma(textstate.leading, m.d, m.f);
  textstate.linematrix = Point{};
}

// On false, text_seq_ still holds the previous sequence, so it must not be shown.
bool InterpreterCore::prepare_Tj(Operands& args) {
  auto s = args.pop_string();
  if (!s) return false;
  text_seq_.clear();
  text_seq_.push_back(PDFTextSeqItem::make_bytes(*s));
  return true;
}

bool InterpreterCore::prepare_TJ(Operands& args) {
  auto a = args.pop_array_slot();
  if (!a) return false;
  const auto& tape = args.tape();
  text_seq_.clear();
  std::uint32_t end = *a + 1 + tape.slot(*a).len;
  // Strings and numbers keep their written order and anything else is left out: [(A) -120 /X (B)]
  // gives three items. A nested array is skipped whole, not flattened.
  for (std::uint32_t i = *a + 1; i < end; i = tape.skip(i)) {
    const auto& s = tape.slot(i);
    if (s.kind == OperandKind::String) {
      text_seq_.push_back(PDFTextSeqItem::make_bytes(tape.bytes(s)));
    } else if (auto n = args.number(i)) {
      text_seq_.push_back(PDFTextSeqItem::make_number(*n));
    }
  }
  return true;
}

bool InterpreterCore::prepare_quote(Operands& args) {
  auto s = args.pop_string();
  if (!s) return false;
  // The line move waits until the string is known to be good, so a refused operand leaves the text
  // position alone.
  do_T_star();
  text_seq_.clear();
  text_seq_.push_back(PDFTextSeqItem::make_bytes(*s));
  return true;
}

// Written order is word spacing, character spacing, string, so they are taken in reverse. Once
// three operands are present, a wrong kind does not stop the operator: spacings fall back to 0, a
// missing string to an empty one, and the line still advances.
bool InterpreterCore::prepare_doublequote(Operands& args) {
  if (args.size() < 3) return false;
  std::string_view s = args.pop_string().value_or(std::string_view());
  double ac = args.take_number_or_zero();
  double aw = args.take_number_or_zero();
  textstate.wordspace = aw;
  textstate.charspace = ac;
  do_T_star();
  text_seq_.clear();
  text_seq_.push_back(PDFTextSeqItem::make_bytes(s));
  return true;
}

}  // namespace quarnel
