// The Python parser classes PSBaseParser (tokens), PSStackParser (assembled PostScript values)
// and PDFParser (PDF objects), each over a private copy of its input.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "convert.hpp"
#include "fs_names.hpp"
#include "input.hpp"
#include "parser/pdf_parser.hpp"
#include "parser/ps_lexer.hpp"
#include "parser/ps_stack_parser.hpp"
#include "py_parsers.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

// What one call takes from its input: the token or object with its position, or the error to
// raise (nothing: the end of input, PSEOF).
template <typename Item>
using Taken = Result<std::optional<Item>>;

// Each parser keeps what a call took from its input until its Python object exists: when memory
// runs out making the value or the exception, the next call hands out the same one before
// reading on, so that a failed call neither skips an item nor passes over an error.
struct PyPSBaseParser {
  explicit PyPSBaseParser(PSBaseParser p) : parser(std::move(p)) {}
  PSBaseParser parser;
  std::optional<Taken<PositionedToken>> unsent;
  BorrowFlag borrow;
};

struct PyPSStackParser {
  explicit PyPSStackParser(PSStackParser p) : parser(std::move(p)) {}
  PSStackParser parser;
  std::optional<Taken<PositionedToken>> unsent;
  BorrowFlag borrow;
};

struct PositionedObject {
  std::size_t pos = 0;
  PDFObject object;
};

struct PyPDFParser {
  PyPDFParser(std::vector<std::uint8_t> d, std::optional<std::string> p, PDFParser parser_in)
      : data(std::move(d)), path(std::move(p)), parser(std::move(parser_in)) {}
  std::vector<std::uint8_t> data;
  std::optional<std::string> path;
  PDFParser parser;
  std::optional<Taken<PositionedObject>> unsent;
  // The position of the object a call that threw was reading. The parser reads it again from
  // its first token, which may lie before the position it stood at, read ahead already.
  std::optional<std::size_t> retried;
  BorrowFlag borrow;
};

constexpr const char* kEof = "Unexpected EOF";

// (position, value) of the kept item, or its exception raised: PSEOF at the end, PSSyntaxError
// on error. The kept outcome is let go only once that object is made.
template <typename Item, typename ToPy>
py::tuple hand_out(std::optional<Taken<Item>>& unsent, ToPy to_py) {
  const Taken<Item>& taken = *unsent;
  if (taken && *taken) {
    py::tuple out = to_py(**taken);
    unsent.reset();
    return out;
  }
  py::object error = taken ? ps_exception("PSEOF", kEof)
                           : ps_exception("PSSyntaxError", taken.error().to_string());
  // The exception is made whole here, pending and fetched into what carries it out of the
  // call; when memory runs out on the way, the error is still kept for the next call.
  py::error_already_set raised = exception_to_raise(error);
  unsent.reset();
  throw raised;
}

py::tuple token_tuple(const PositionedToken& t) {
  return py::make_tuple(t.pos, pstoken_to_py(t.token));
}

}  // namespace

void register_parser_classes(py::module_& m) {
  auto base = make_class<PyPSBaseParser>(m, "PSBaseParser", "PostScript base parser.");
  def_init<PyPSBaseParser>(base, Signature("PSBaseParser", {"fp"}), [](const Args& a) {
    auto input = read_bytes_and_path(a[0]);
    return std::make_unique<PyPSBaseParser>(PSBaseParser::from_bytes(std::span<const std::uint8_t>(input.first)));
  });
  def_method<PyPSBaseParser>(base, "nexttoken", Signature("PSBaseParser.nexttoken", {}), "",
                             [](PyPSBaseParser& self, const Args&) {
                               BorrowFlag::Exclusive borrow(self.borrow);
                               if (!self.unsent) self.unsent = self.parser.next_token();
                               return hand_out(self.unsent, token_tuple);
                             });
  def_method<PyPSBaseParser>(base, "tell", Signature("PSBaseParser.tell", {}), "",
                             [](PyPSBaseParser& self, const Args&) {
                               BorrowFlag::Shared borrow(self.borrow);
                               // A token kept for the next call counts as not read yet.
                               const auto* kept = self.unsent ? &*self.unsent : nullptr;
                               return py::int_(kept != nullptr && *kept && **kept
                                                   ? (**kept)->pos
                                                   : self.parser.tell());
                             });
  def_method<PyPSBaseParser>(base, "seek", Signature("PSBaseParser.seek", {"pos"}), "",
                             [](PyPSBaseParser& self, const Args& a) {
                               const std::uint64_t pos = arg_u64(a[0], "pos");
                               BorrowFlag::Exclusive borrow(self.borrow);
                               self.unsent.reset();
                               self.parser.set_pos(static_cast<std::size_t>(pos));
                               return py::none();
                             });

  auto stack = make_class<PyPSStackParser>(m, "PSStackParser", "PostScript stack parser.");
  def_init<PyPSStackParser>(stack, Signature("PSStackParser", {"fp"}), [](const Args& a) {
    auto input = read_bytes_and_path(a[0]);
    return std::make_unique<PyPSStackParser>(PSStackParser::from_bytes(std::span<const std::uint8_t>(input.first)));
  });
  def_method<PyPSStackParser>(stack, "nextobject", Signature("PSStackParser.nextobject", {}), "",
                              [](PyPSStackParser& self, const Args&) {
                                BorrowFlag::Exclusive borrow(self.borrow);
                                if (!self.unsent) self.unsent = self.parser.next_object();
                                return hand_out(self.unsent, token_tuple);
                              });

  auto pdf = make_class<PyPDFParser>(m, "PDFParser", "PDF object parser.");
  def_init<PyPDFParser>(pdf, Signature("PDFParser", {"fp"}), [](const Args& a) {
    auto [bytes, path] = read_bytes_and_path(a[0]);
    PDFParser parser = PDFParser::from_bytes(std::span<const std::uint8_t>(bytes));
    return std::make_unique<PyPDFParser>(std::move(bytes), std::move(path), std::move(parser));
  });
  def_method<PyPDFParser>(pdf, "nextobject", Signature("PDFParser.nextobject", {}), "",
                          [](PyPDFParser& self, const Args&) {
                            BorrowFlag::Exclusive borrow(self.borrow);
                            if (!self.unsent) {
                              const std::size_t pos = self.retried.value_or(self.parser.tell());
                              self.retried = pos;
                              auto obj = self.parser.parse_object();
                              self.retried.reset();
                              if (obj)
                                self.unsent = PositionedObject{pos, std::move(*obj)};
                              else
                                self.unsent = fail(std::move(obj).error());
                            }
                            return hand_out(self.unsent, [](const PositionedObject& o) {
                              return py::make_tuple(o.pos, pdf_object_to_py_simple(o.object));
                            });
                          });
  def_method<PyPDFParser>(pdf, "get_data", Signature("PDFParser.get_data", {}), "",
                          [](PyPDFParser& self, const Args&) {
                            return py::bytes(reinterpret_cast<const char*>(self.data.data()), self.data.size());
                          });
  def_method<PyPDFParser>(pdf, "get_path", Signature("PDFParser.get_path", {}), "",
                          [](PyPDFParser& self, const Args&) -> py::object {
                            if (!self.path) return py::none();
                            return fs_name_to_py(*self.path);
                          });
}

}  // namespace quarnel::python
