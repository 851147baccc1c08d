// Colour operators. Only the three device colour spaces are tracked: CS and cs change nothing,
// and SC/SCN/sc/scn choose the kind of colour from the number of components alone.
#include "interp/interpreter_core.hpp"

namespace quarnel {

namespace {

const PDFColorSpace& device_space(std::string_view name) {
  // The three device rows are always in the fixed table.
  return *PREDEFINED_COLORSPACE.find(name);
}

}  // namespace

void InterpreterCore::do_G(Operands& args, bool stroking) {
  auto g = args.pop_number();
  if (!g) return;
  (stroking ? graphicstate.scs : graphicstate.ncs) = device_space("DeviceGray");
  (stroking ? graphicstate.scolor : graphicstate.ncolor) = Color::gray(*g);
}

void InterpreterCore::do_RG(Operands& args, bool stroking) {
  if (args.size() < 3) return;
  double b = args.take_number_or_zero();
  double g = args.take_number_or_zero();
  double r = args.take_number_or_zero();
  (stroking ? graphicstate.scs : graphicstate.ncs) = device_space("DeviceRGB");
  (stroking ? graphicstate.scolor : graphicstate.ncolor) = Color::rgb(r, g, b);
}

void InterpreterCore::do_K(Operands& args, bool stroking) {
  if (args.size() < 4) return;
  double k = args.take_number_or_zero();
  double y = args.take_number_or_zero();
  double m = args.take_number_or_zero();
  double c = args.take_number_or_zero();
  (stroking ? graphicstate.scs : graphicstate.ncs) = device_space("DeviceCMYK");
  (stroking ? graphicstate.scolor : graphicstate.ncolor) = Color::cmyk(c, m, y, k);
}

void InterpreterCore::do_SC(Operands& args, bool stroking) {
  // Every number among all the operands, in written order; the operands are only read.
  double v[4];
  std::size_t count = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto n = args.number(args.at(i))) {
      if (count < 4) v[count] = *n;
      ++count;
    }
  }
  Color c;
  if (count == 1) {
    c = Color::gray(v[0]);
  } else if (count == 3) {
    c = Color::rgb(v[0], v[1], v[2]);
  } else if (count == 4) {
    c = Color::cmyk(v[0], v[1], v[2], v[3]);
  } else {
    return;
  }
  (stroking ? graphicstate.scolor : graphicstate.ncolor) = std::move(c);
}

}  // namespace quarnel
