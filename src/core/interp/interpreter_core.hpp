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
#include "interp/form_program.hpp"
#include "interp/operands.hpp"
#include "interp/page_input.hpp"
#include "interp/property_lists.hpp"
#include "interp/resource_manager.hpp"
#include "limits.hpp"
#include "model/object.hpp"
#include "model/object_place.hpp"
#include "model/state.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Fonts found by the bytes of the resource name, so that a name written in a content stream
// finds its resource whenever the bytes are equal; null where the name gives no font.
using FontMap =
    std::unordered_map<std::string, std::shared_ptr<const PDFCIDFont>, BytesHash, std::equal_to<>>;

struct XObjectEntry {
  std::shared_ptr<const PDFStream> stream;  // never null
  // The object number of the reference that named the stream in the resources; none when
  // the entry was a direct object.
  std::optional<std::uint32_t> ref_objid;
  // Where the stream is written in the file; none when its dictionary was made in memory.
  std::optional<SourceKey> place;
};
using XObjectMap =
    std::unordered_map<std::string, std::optional<XObjectEntry>, BytesHash, std::equal_to<>>;

// Keys of a resource dictionary spelt otherwise than the object parser spells their bytes (only
// dictionaries made in memory have them), by those bytes, in the dictionary's order.
struct OtherSpellings {
  bool gathered = false;
  std::unordered_map<std::string, std::vector<const PDFDict::Entry*>, BytesHash, std::equal_to<>>
      by_bytes;
};

// The fonts of one "Font" dictionary as one page has taken them so far: a font is taken when
// content first selects its name, so a dictionary listing thousands of fonts costs a page only
// the ones it uses.
struct FontScope {
  std::shared_ptr<const PDFDict> dict;  // null when there is none
  std::optional<SourceKey> place;       // where `dict` is written; none for one made in memory
  FontMap found;                        // every name looked up so far
  std::size_t taken = 0;                // names taken from `dict`, against the limit
  OtherSpellings others;
};

// The XObjects of one "XObject" dictionary, taken when content first draws their names.
struct XObjectScope {
  std::shared_ptr<const PDFDict> dict;  // null when there is none
  std::optional<SourceKey> place;       // where `dict` is written; none for one made in memory
  XObjectMap found;                     // every name looked up so far; nullopt draws nothing
  OtherSpellings others;
};

// One resource dictionary as one page uses it. Every content run over the same dictionary
// within the page (the page's own, forms naming it, forms run again) shares one scope, so what
// was found once is not looked up again.
struct ResourceScope {
  std::shared_ptr<const PDFDict> dict;      // never null
  // Where `dict` is written in the file (see `place_of`); none for a dictionary made in memory.
  std::optional<SourceKey> place;
  std::shared_ptr<FontScope> fonts;         // set on the first font selection
  std::shared_ptr<XObjectScope> xobjects;   // set on the first XObject drawn
};

// What a resource dictionary can be found again by within a page: the reference that holds it,
// or the form stream that holds it in place.
struct ResourceKey {
  enum class Kind : std::uint8_t { ResourceDict, FormStream } kind;
  std::uint32_t objid;
  friend auto operator<=>(const ResourceKey&, const ResourceKey&) = default;
};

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
  std::shared_ptr<ResourceScope> scope;
  std::shared_ptr<const PDFDict> resources;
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
  std::shared_ptr<ResourceScope> scope;      // never null
  std::shared_ptr<const PDFDict> resources;  // never null: the scope's dictionary
  std::uint64_t inline_image_id = 0;
  std::vector<FormIdentity> xobj_stack;
  const ContentDocument* doc = nullptr;

  // Makes a resource dictionary the current resources. Nothing in it is read yet: fonts and
  // XObjects are taken when content names them. `owner` names the reference or form stream the
  // dictionary came from, so that a dictionary met again on the page reuses what was found in
  // it however often it is run.
  void init_resources(const PDFDict& resources, const ContentDocument* doc) {
    init_resources(std::make_shared<const PDFDict>(resources), doc);
  }
  // `place` is where the dictionary is written, when it is written in the file.
  void init_resources(std::shared_ptr<const PDFDict> resources, const ContentDocument* doc,
                      std::optional<ResourceKey> owner = std::nullopt,
                      std::optional<SourceKey> place = std::nullopt);
  // Where the current resources' `category` dictionary ("Font", "ColorSpace", "Properties",
  // ...) is written, and where its entry `name` (the key as the dictionary spells it) is:
  // none where the resources have no place, or have no such entry.
  std::optional<SourceKey> resource_category_place(std::string_view category) const;
  std::optional<SourceKey> resource_place(std::string_view category, std::string_view name) const;
  // What a name finds in the current resources, taking the entry on its first use: the font
  // (null when the name gives none) and the XObject (null when it draws nothing).
  std::shared_ptr<const PDFCIDFont> find_font(std::string_view name_bytes);
  const XObjectEntry* find_xobject(std::string_view name_bytes);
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
  // Operators run inside forms on this page.
  std::uint64_t form_operators_run() const { return form_operators_run_; }
  // Bytes charged to the forms' byte budget on this page: the content of each form read
  // (decoded once, whatever the number of draws) and what is kept of it for the later draws.
  std::uint64_t form_bytes_run() const { return form_bytes_run_; }
  // Of those, bytes of form content decoded, and bytes of it the content reader went through.
  std::uint64_t form_bytes_decoded() const { return form_bytes_decoded_; }
  std::uint64_t form_bytes_read() const { return form_bytes_read_; }
  // Bytes kept now of the forms read on this page.
  std::uint64_t form_bytes_kept() const { return form_bytes_kept_; }
  bool budget_exhausted() const { return budget_exhausted_; }
  // A forms' budget is spent: some form drew less than its content asks on this page (the
  // operators ran out, or a form was left unread past the bytes).
  bool forms_exhausted() const { return forms_exhausted_ || form_left_unread_; }
  // The call's cancel token (the one current on the thread that made the interpreter) stopped
  // the page part-way: what the device holds is incomplete and is not a page.
  bool cancelled() const { return cancelled_; }
  std::size_t cached_fonts() const { return font_cache_.size(); }
  // Entries taken from the resources on this page: font entries given to the font factory (or
  // found again in the page's font cache) and XObject entries resolved. A name that content
  // never uses is never taken.
  std::size_t fonts_taken() const { return fonts_taken_; }
  std::size_t xobjects_taken() const { return xobjects_taken_; }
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
  // The forms read on this page, by the form (its object number, or the stream written in
  // place) and the resources it runs with: a form without resources of its own runs with
  // those of the content drawing it, and names in them can change how its content reads.
  struct FormKey {
    std::optional<std::uint32_t> objid;
    const PDFStream* stream;  // when there is no object number
    const ResourceScope* scope;
    bool operator==(const FormKey&) const = default;
  };
  struct FormKeyHash {
    std::size_t operator()(const FormKey& k) const {
      std::size_t h = k.objid ? std::hash<std::uint32_t>{}(*k.objid)
                              : std::hash<const void*>{}(k.stream);
      return h * 31 + std::hash<const void*>{}(k.scope);
    }
  };
  struct KeptForm {
    std::shared_ptr<FormProgram> program;
    // Keeps the stream and the scope of the key alive, so that no other takes their address.
    std::shared_ptr<const PDFStream> stream;
    std::shared_ptr<ResourceScope> scope;
    bool running = false;
  };
  struct FormRun {
    FormIdentity identity;
    std::string name;  // text
    Rect bbox;
    Matrix matrix;
    std::shared_ptr<ResourceScope> scope;
    std::shared_ptr<FormProgram> program;  // never null for a form that runs
    std::optional<FormKey> kept_as;        // where the page keeps the program, if it does
  };
  enum class DoKind : std::uint8_t { Nothing, Image, Form };
  // Looks the XObject up and, for a form, checks the guards and gathers what the run needs:
  // the form's program as this page read it, or a new one to read.
  DoKind prepare_Do(std::string_view name_bytes, const XObjectEntry** image, FormRun* form);
  // The next step of a form's run, `*next` counting the steps taken: a kept one, or one read
  // now, kept while the forms' byte budget holds it. A step just read sets `*image` to the
  // reader's copy of its inline image's data, which the run may take. False at the content's
  // end.
  bool next_form_step(FormProgram& program, std::size_t* next, FormProgram::Step* step,
                      std::vector<std::uint8_t>** image);
  // After a form's run: a program left part-kept is let go, since no later draw can run it.
  void end_form_run(const FormRun& form);
  // The stream and name of an inline image (roots [first, end) of `tape` hold its dictionary).
  PDFStream make_inline_image(const OperandTape& tape, std::size_t first, std::size_t end,
                              std::vector<std::uint8_t>&& data, std::string* name);
  void trace(std::string_view line) const;
  // Reads an object of `doc` (empty without one), for readers that take a value given by
  // reference where it stands.
  ObjectResolver resolver() const;
  // Components of the colour space a resource name gives (0 when unknown), for inline images.
  int inline_colorspace_components(std::string_view name_bytes) const;

  // ---- marked content (ops/marked.cpp) ----
  // The tag and properties of BDC: properties written in the content go into `given`; a
  // property list named from the resources is the page's one conversion of it. Null when
  // there is no tag.
  const PDFStackDict* prepare_BDC(Operands& args, std::string* tag, PDFStackDict* given);

  // Counts one operator; false once a per-page budget is spent or the call is cancelled.
  bool count_operator() {
    if (++operators_run_ > limits::kMaxOperatorsPerPage) budget_exhausted_ = true;
    if (!xobj_stack.empty() && ++form_operators_run_ > limits::kMaxFormOperatorsPerPage)
      forms_exhausted_ = true;
    charge_work(1);
    return !halted();
  }
  // The content being run stops here: a budget is spent or the call is cancelled; once the
  // forms' budget is spent, a form stops, and the page's own content goes on.
  bool halted() const {
    return budget_exhausted_ || cancelled_ || (forms_exhausted_ && !xobj_stack.empty());
  }
  // A page can run for seconds (thousands of images, millions of operators), so the token is
  // looked at inside it too: once every kCancelCheckWork units of work, an operator counting one
  // and an image (decoded and written out by some devices) kImageWork.
  static constexpr std::uint32_t kCancelCheckWork = 256;
  static constexpr std::uint32_t kImageWork = 16;
  void charge_work(std::uint32_t units) {
    if (cancel_ == nullptr) return;
    work_since_check_ += units;
    if (work_since_check_ < kCancelCheckWork) return;
    look_at_cancel_token();
  }
  // Before work whose cost the operator count does not see: a font built from a large width
  // array takes milliseconds, and a page selecting thousands of them would otherwise run
  // seconds between two looks. True once the call is cancelled.
  bool look_at_cancel_token() {
    if (cancel_ == nullptr) return false;
    work_since_check_ = 0;
    if (!cancelled_ && cancel_requested(cancel_)) cancelled_ = true;
    return cancelled_;
  }

  InterpreterOptions options_;
  // Fonts written in the file, kept for the page by their place with the resource name a step
  // past it: a form run many times would otherwise build the same fonts again each time. Fonts
  // are immutable, so sharing one changes nothing that a device sees.
  std::unordered_map<SourceKey, std::shared_ptr<const PDFCIDFont>, SourceKeyHash> font_cache_;
  // The resource dictionaries met on this page, found again by the reference or form stream
  // that holds them and by the dictionary itself (each scope holds its dictionary, so an
  // address is never reused while the page runs).
  std::map<ResourceKey, std::shared_ptr<ResourceScope>> scopes_by_key_;
  std::unordered_map<const PDFDict*, std::shared_ptr<ResourceScope>> scopes_by_dict_;
  // "Font" and "XObject" dictionaries given by reference, which several resource dictionaries
  // may share.
  std::unordered_map<std::uint32_t, std::shared_ptr<FontScope>> font_scopes_by_ref_;
  std::unordered_map<std::uint32_t, std::shared_ptr<XObjectScope>> xobject_scopes_by_ref_;
  std::size_t fonts_taken_ = 0;
  std::size_t xobjects_taken_ = 0;
  // The scope of a dictionary, found again or made (and registered under `owner`).
  std::shared_ptr<ResourceScope> scope_for(std::shared_ptr<const PDFDict> dict,
                                           std::optional<ResourceKey> owner,
                                           std::optional<SourceKey> place);
  std::shared_ptr<ResourceScope> scope_by_key(const ResourceKey& key) const;
  FontScope& font_scope();
  XObjectScope& xobject_scope();
  std::shared_ptr<const PDFCIDFont> take_font(const std::string& fontid, const PDFObject& value,
                                              const std::optional<SourceKey>& place);
  std::vector<PDFTextSeqItem> text_seq_;
  std::size_t ignored_saves_ = 0;
  std::uint64_t operators_run_ = 0;
  std::size_t form_runs_ = 0;
  std::uint64_t form_operators_run_ = 0;
  std::uint64_t form_bytes_run_ = 0;
  std::uint64_t form_bytes_decoded_ = 0;
  std::uint64_t form_bytes_read_ = 0;
  std::uint64_t form_bytes_kept_ = 0;
  bool budget_exhausted_ = false;
  // The forms' operators ran out: the form running stops, and no form runs after it.
  bool forms_exhausted_ = false;
  // A form was not read, past the forms' bytes.
  bool form_left_unread_ = false;
  std::unordered_map<FormKey, KeptForm, FormKeyHash> forms_read_;
  const CancelToken* cancel_ = current_cancel_token();
  std::uint32_t work_since_check_ = 0;
  bool cancelled_ = false;

 private:
  // A property list named from the resources, converted (null: it names nothing); `hold`
  // keeps the entry it was read from (so that no other object takes its address while the
  // page runs).
  struct NamedProperties {
    std::shared_ptr<const void> hold;
    std::shared_ptr<const ConvertedValue> list;
  };
  // `entry` is an entry of the Properties dictionary, which `owner` keeps alive, written at
  // `place` (null: no place of its own).
  const PDFStackDict& named_properties(const PDFObject& entry, std::shared_ptr<const void> owner,
                                       const SourceKey* place);
  // Each list is converted once per document (see property_lists.hpp) and found again here
  // by the entry that names it, for every BDC of the page that names it.
  std::unordered_map<const PDFObject*, NamedProperties> named_properties_;
  // Without the document's cache (a document in memory), this interpreter's.
  std::unique_ptr<PropertyListCache> own_property_lists_;
};

}  // namespace quarnel
