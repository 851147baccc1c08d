// The device-independent half of the page interpreter: its state, resource loading and every
// operator handler that needs no device call. `PDFPageInterpreter<Device>` (interpreter.hpp)
// adds the dispatch and the device calls; the handlers live in ops/*.cpp by family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interp/device.hpp"
#include "interp/operands.hpp"
#include "interp/page_input.hpp"
#include "interp/resource_manager.hpp"
#include "limits.hpp"
#include "model/object.hpp"
#include "model/state.hpp"

namespace quarnel {

struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Resource maps are keyed by the bytes of the resource name, so that a name written in a
// content stream finds its resource whenever the bytes are equal.
using FontMap =
    std::unordered_map<std::string, std::shared_ptr<const PDFCIDFont>, BytesHash, std::equal_to<>>;

struct XObjectEntry {
  PDFStream stream;
  // The object number of the reference that named the stream in the resources; none when
  // the entry was a direct object.
  std::optional<std::uint32_t> ref_objid;
};
using XObjectMap = std::unordered_map<std::string, XObjectEntry, BytesHash, std::equal_to<>>;

// A form being run, for the recursion guard.
struct FormIdentity {
  std::optional<std::uint32_t> objid;
  std::string name;  // bytes
  bool same_as(const FormIdentity& o) const {
    if (objid || o.objid) return objid == o.objid;
    return name == o.name;
  }
};

struct SavedState {
  Matrix ctm;
  PDFTextState textstate;
  PDFGraphicState graphicstate;
};

struct InterpreterState {
  std::vector<SavedState> gstack;
  std::size_t ignored_saves = 0;
  Matrix ctm;
  PDFTextState textstate;
  PDFGraphicState graphicstate;
  std::vector<PathSegment> curpath;
  std::optional<Point> current_point;
  std::shared_ptr<const FontMap> fontmap;
  std::shared_ptr<const PDFDict> resources;
  XObjectMap xobjmap;
};

// What a resource dictionary's fonts can be found again by within a page: the reference of its
// "Font" dictionary, else the form stream or the reference that holds the resource dictionary.
struct FontMapKey {
  enum class Kind : std::uint8_t { FontDict, FormStream, ResourceDict } kind;
  std::uint32_t objid;
  friend auto operator<=>(const FontMapKey&, const FontMapKey&) = default;
};

struct InterpreterOptions {
  // Write the form-XObject trace to standard error. The caller reads QUARNEL_DEBUG_XOBJ once,
  // on its own thread (see `debug_xobj_from_environment`); the interpreter never reads it.
  bool debug_xobj = false;
  // Builds the font of one font resource; without it no fonts are loaded.
  FontFactory font_factory;
};

// True exactly when QUARNEL_DEBUG_XOBJ is set to "1". Call once per job, on the calling thread.
bool debug_xobj_from_environment();

class InterpreterCore {
 public:
  InterpreterCore(PDFResourceManager& rsrcmgr, InterpreterOptions options);

  PDFResourceManager& rsrcmgr;
  std::vector<SavedState> gstack;
  Matrix ctm;
  PDFTextState textstate;
  PDFGraphicState graphicstate;
  std::vector<PathSegment> curpath;
  std::optional<Point> current_point;
  std::shared_ptr<const FontMap> fontmap;   // never null
  std::shared_ptr<const PDFDict> resources;  // never null
  XObjectMap xobjmap;
  std::uint64_t inline_image_id = 0;
  std::vector<FormIdentity> xobj_stack;
  const ContentDocument* doc = nullptr;

  // Loads a resource dictionary as the current resources (fonts, XObjects, the dictionary).
  // `owner` names the form stream or reference the dictionary came from, so that its fonts are
  // loaded once per page however often the form runs; `fonts`, when given, are used as they are
  // (a form without resources of its own uses those of the content that runs it).
  void init_resources(const PDFDict& resources, const ContentDocument* doc) {
    init_resources(std::make_shared<const PDFDict>(resources), doc);
  }
  void init_resources(std::shared_ptr<const PDFDict> resources, const ContentDocument* doc,
                      std::optional<FontMapKey> owner = std::nullopt,
                      std::shared_ptr<const FontMap> fonts = nullptr);
  // Saved states, ctm, text and graphics state, path; the caller tells the device the ctm.
  void reset_state(const Matrix& ctm);

  SavedState get_current_state() const { return {ctm, textstate.copy(), graphicstate.copy()}; }
  void set_current_state(SavedState s);
  InterpreterState snapshot_state();
  void restore_state(InterpreterState saved);

  // The page matrix of process_page (rotation and user unit).
  static Matrix page_matrix(const Rect& mediabox, std::int64_t rotate, double user_unit);

  // Work done on this page, against the per-page budgets.
  std::uint64_t operators_run() const { return operators_run_; }
  std::size_t form_runs() const { return form_runs_; }
  bool budget_exhausted() const { return budget_exhausted_; }
  std::size_t cached_fonts() const { return font_cache_.size(); }
  // Font dictionaries walked (each entry given to the font factory) on this page.
  std::size_t font_dictionary_walks() const { return font_dictionary_walks_; }
  std::size_t ignored_saves() const { return ignored_saves_; }

 protected:
  // ---- graphics state and paths (ops/graphics.cpp) ----
  void do_q();
  bool do_Q();  // true when a state was restored
  bool do_cm(Operands& args);
  void do_w(Operands& args);
  void do_J(Operands& args);
  void do_j(Operands& args);
  void do_M(Operands& args);
  void do_d(Operands& args);
  void do_ri(Operands& args);
  void do_i(Operands& args);
  void do_m(Operands& args);
  void do_l(Operands& args);
  void do_c(Operands& args);
  void do_v(Operands& args);
  void do_y(Operands& args);
  void do_h();
  void do_re(Operands& args);
  void end_path() {
    curpath.clear();
    current_point.reset();
  }

  // ---- colour (ops/color.cpp) ----
  void do_G(Operands& args, bool stroking);
  void do_RG(Operands& args, bool stroking);
  void do_K(Operands& args, bool stroking);
  void do_SC(Operands& args, bool stroking);

  // ---- text (ops/text.cpp) ----
  void do_BT() { textstate.reset(); }
  void do_Tc(Operands& args);
  void do_Tw(Operands& args);
  void do_Tz(Operands& args);
  void do_TL(Operands& args);
  void do_Tf(Operands& args);
  void do_Tr(Operands& args);
  void do_Ts(Operands& args);
  void do_Td(Operands& args);
  void do_TD(Operands& args);
  void do_Tm(Operands& args);
  void do_T_star();
  // The sequence to show for Tj, TJ, ' and ", in `text_seq_`; false when nothing is shown.
  bool prepare_Tj(Operands& args);
  bool prepare_TJ(Operands& args);
  bool prepare_quote(Operands& args);
  bool prepare_doublequote(Operands& args);

  // ---- XObjects and inline images (ops/xobject.cpp) ----
  struct FormRun {
    FormIdentity identity;
    std::string name;  // text
    Rect bbox;
    Matrix matrix;
    std::shared_ptr<const PDFDict> resources;
    std::optional<FontMapKey> resources_owner;
    std::shared_ptr<const FontMap> inherited_fonts;  // the form has no resources of its own
    PdfBytes content;
  };
  enum class DoKind : std::uint8_t { Nothing, Image, Form };
  // Looks the XObject up and, for a form, checks the guards and gathers what the run needs.
  DoKind prepare_Do(std::string_view name_bytes, const XObjectEntry** image, FormRun* form);
  // The stream and name of an inline image (the parser's tape holds its dictionary).
  PDFStream make_inline_image(const OperandTape& tape, std::vector<std::uint8_t>&& data,
                              std::string* name);
  void trace(std::string_view line) const;
  // Components of the colour space a resource name gives (0 when unknown), for inline images.
  int inline_colorspace_components(std::string_view name_bytes) const;

  // ---- marked content (ops/marked.cpp) ----
  // The tag and properties of BDC; false when there is no tag.
  bool prepare_BDC(Operands& args, std::string* tag, PDFStackDict* props);
  std::optional<PDFStackValue> pdfobject_to_stackvalue(const PDFObject& obj);

  // Counts one operator; false once a per-page budget is spent.
  bool count_operator() {
    if (++operators_run_ > limits::kMaxOperatorsPerPage) budget_exhausted_ = true;
    return !budget_exhausted_;
  }

  InterpreterOptions options_;
  // Fonts given by reference, kept for the page by (object number, resource name): a form run
  // many times would otherwise build the same fonts again each time. Fonts are immutable, so
  // sharing one changes nothing that a device sees.
  std::map<std::pair<std::uint32_t, std::string>, std::shared_ptr<const PDFCIDFont>> font_cache_;
  // Font maps of resource dictionaries met before on this page: a form run many times with
  // thousands of fonts would otherwise walk them all on every run.
  std::map<FontMapKey, std::shared_ptr<const FontMap>> fontmaps_;
  // Resource dictionaries of forms, by the same keys, so that a run does not copy them again.
  std::map<FontMapKey, std::shared_ptr<const PDFDict>> form_resources_;
  std::size_t font_dictionary_walks_ = 0;
  std::shared_ptr<const FontMap> load_fonts(const PDFDict& res, const ContentDocument* d,
                                            std::optional<FontMapKey> owner);
  std::vector<PDFTextSeqItem> text_seq_;
  std::size_t ignored_saves_ = 0;
  std::uint64_t operators_run_ = 0;
  std::size_t form_runs_ = 0;
  bool budget_exhausted_ = false;

 private:
  std::optional<PDFStackValue> object_to_stackvalue(const PDFObject& obj, std::size_t depth,
                                                    std::vector<std::uint32_t>& path);
};

}  // namespace quarnel
