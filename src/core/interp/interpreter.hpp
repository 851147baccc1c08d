// PDFPageInterpreter: runs the content of one page against one output device. Generic over the
// device type, so device calls are bound at compile time; one switch over the operator picks
// the handler. The state and the device-free handlers are InterpreterCore's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interp/content_parser.hpp"
#include "interp/interpreter_core.hpp"

namespace quarnel {

// A page enters through process_page, which sets resources and state and then reads the streams in
// execute. A form comes back in through do_Do and run_form, so runs nest. Both loops count a step,
// hand it to dispatch_operator or inline_image, then ask the device whether the page is full. The
// device keeps its own ctm, so each change of ctm here has to be followed by set_ctm.
template <typename Device>
class PDFPageInterpreter : public InterpreterCore {
 public:
  // The device is held by reference and not owned, so it must outlive the interpreter.
  PDFPageInterpreter(PDFResourceManager& rsrcmgr, Device& device, InterpreterOptions options = {})
      : InterpreterCore(rsrcmgr, std::move(options)), device_(device) {}

  Device& device() { return device_; }

  void process_page(const ContentPage& page, const ContentDocument* doc) {
    this->doc = doc;
    const Rect mediabox = page.mediabox.value_or(Rect{0, 0, 612, 792});
    const Matrix m = page_matrix(mediabox, page.rotate, page.user_unit);
    device_.begin_page(page.pageid, mediabox, m);
    std::optional<ResourceKey> owner;
    // The key needs both an object number and a dictionary. With it, a form that names the same
    // object shares the page's scope and the fonts already found there.
    if (page.resources_objid && page.resources.shared())
      owner = ResourceKey{ResourceKey::Kind::ResourceDict, *page.resources_objid};
    // An empty dictionary stands in for missing resources, because scope and resources must never
    // be null.
    init_resources(page.resources.shared() ? page.resources.shared()
                                           : std::make_shared<const PDFDict>(),
                   doc, owner, page.resources_place);
    init_state(m);
    std::vector<PdfBytes> content = page.contents;
    // The document is asked only when the page carries no streams. If there are still none,
    // execute returns at once and the page begins and ends with nothing drawn.
    if (content.empty() && doc) content = doc->page_contents(page.pageid);
    execute(content);
    // A page cut short by its call's cancel token is thrown away: its layout is not worth the
    // wait.
    if (cancelled_) return;
    device_.end_page(page.pageid);
  }

  // The matrix replaces the ctm and is not multiplied into it, so callers pass the full product.
  void init_state(const Matrix& m) {
    reset_state(m);
    device_.set_ctm(ctm);
  }

  // Overwrites the current state without saving it and sends no begin_page or end_page; both are
  // left to the caller. The scope must not be null.
  void render_contents(std::shared_ptr<ResourceScope> run_scope, std::vector<PdfBytes> streams,
                       const Matrix& m) {
    scope = std::move(run_scope);
    // Read through scope, since run_scope is empty after the move.
    resources = scope->dict;
    init_state(m);
    execute(streams);
  }

  // Runs content streams as one content; stops early only when a per-page budget is spent or
  // the call is cancelled.
  void execute(const std::vector<PdfBytes>& streams) {
    if (streams.empty() || halted()) return;
    PDFContentParser parser(streams);
    parser.set_colorspace_lookup([this](std::string_view n) { return inline_colorspace_components(n); });
    for (;;) {
      auto step = parser.next_operation();
      if (step == PDFContentParser::Step::End) break;
      // Counted before it is run: with a limit of N, operator N+1 is counted but not dispatched.
      if (!count_operator()) break;
      const OperandTape& tape = parser.operands();
      if (step == PDFContentParser::Step::Operator) {
        Operands args(tape);
        dispatch_operator(parser.op_tag(), args);
      } else {
        inline_image(tape, 0, tape.size(), std::move(parser.inline_image_data()));
      }
      // The operands are a view of the parser's own tape, so they may be cleared only once the
      // handler has returned.
      parser.clear_operands();
      // The flag is not part of the state that restore_state puts back, so when a form fills the
      // page, the contents that drew it stop too.
      if (device_.page_full()) budget_exhausted_ = true;
      if (halted()) break;
    }
  }

  // Runs a form's content as the page read it: the steps kept from its earlier draws, then
  // what is left to read. Stops where `execute` would.
  void run_form(FormProgram& program) {
    // The forms' budget halts only while xobj_stack is not empty, so do_Do pushes the form's
    // identity before it calls this.
    if (halted()) return;
    std::size_t next = 0;
    FormProgram::Step step;
    std::vector<std::uint8_t>* read_image = nullptr;
    while (next_form_step(program, &next, &step, &read_image)) {
      if (!count_operator()) break;
      if (step.kind == FormProgram::StepKind::Operator) {
        // The third argument is a count, not an end: a step over [4, 7) gives three operands.
        Operands args(*step.tape, step.first, step.end - step.first);
        dispatch_operator(step.tag, args);
      } else {
        // A buffer just read can be moved out. The bytes of a kept step are copied, because later
        // draws need them again.
        inline_image(*step.tape, step.first, step.end,
                     read_image ? std::move(*read_image)
                                : std::vector<std::uint8_t>(step.image.begin(), step.image.end()));
      }
      if (device_.page_full()) budget_exhausted_ = true;
      if (halted()) break;
    }
  }

  void dispatch_operator(KeywordTag kw, Operands& args) {
    switch (kw) {
      // Graphics state.
      case KeywordTag::Qq: do_q(); break;
      // A Q with no state to restore returns false, and the device keeps its ctm.
      case KeywordTag::Q: if (do_Q()) device_.set_ctm(ctm); break;
      case KeywordTag::Cm: if (do_cm(args)) device_.set_ctm(ctm); break;
      case KeywordTag::Ww: do_w(args); break;
      case KeywordTag::J: do_J(args); break;
      case KeywordTag::Jj: do_j(args); break;
      case KeywordTag::M: do_M(args); break;
      case KeywordTag::D: do_d(args); break;
      case KeywordTag::Ri: do_ri(args); break;
      case KeywordTag::I: do_i(args); break;
      case KeywordTag::Gs: args.pop_name(); break;  // extended graphics states are not applied
      // Paths.
      case KeywordTag::Mm: do_m(args); break;
      case KeywordTag::L: do_l(args); break;
      case KeywordTag::C: do_c(args); break;
      case KeywordTag::V: do_v(args); break;
      case KeywordTag::Y: do_y(args); break;
      case KeywordTag::H: do_h(); break;
      case KeywordTag::Re: do_re(args); break;
      case KeywordTag::S: paint_path(false, true, false, false); break;
      case KeywordTag::Ss: paint_path(true, true, false, false); break;
      case KeywordTag::Ff:
      case KeywordTag::F: paint_path(false, false, true, false); break;
      case KeywordTag::FStar: paint_path(false, false, true, true); break;
      case KeywordTag::B: paint_path(false, true, true, false); break;
      case KeywordTag::BStar: paint_path(false, true, true, true); break;
      case KeywordTag::Bb: paint_path(true, true, true, false); break;
      case KeywordTag::BbStar: paint_path(true, true, true, true); break;
      case KeywordTag::N: end_path(); break;
      // Colour.
      case KeywordTag::G: do_G(args, true); break;
      case KeywordTag::Gg: do_G(args, false); break;
      case KeywordTag::RG: do_RG(args, true); break;
      case KeywordTag::Rg: do_RG(args, false); break;
      case KeywordTag::K: do_K(args, true); break;
      case KeywordTag::Kk: do_K(args, false); break;
      case KeywordTag::SC:
      case KeywordTag::SCN: do_SC(args, true); break;
      case KeywordTag::Sc:
      case KeywordTag::Scn: do_SC(args, false); break;
      // Text.
      case KeywordTag::BT: do_BT(); break;
      case KeywordTag::Tc: do_Tc(args); break;
      case KeywordTag::Tw: do_Tw(args); break;
      case KeywordTag::Tz: do_Tz(args); break;
      case KeywordTag::TL: do_TL(args); break;
      case KeywordTag::Tf: do_Tf(args); break;
      case KeywordTag::Tr: do_Tr(args); break;
      case KeywordTag::Ts: do_Ts(args); break;
      case KeywordTag::Td: do_Td(args); break;
      case KeywordTag::TD: do_TD(args); break;
      case KeywordTag::Tm: do_Tm(args); break;
      case KeywordTag::TStar: do_T_star(); break;
      // The prepare step fills text_seq_, which show_text then reads; false means there is nothing
      // to show.
      case KeywordTag::Tj: if (prepare_Tj(args)) show_text(); break;
      case KeywordTag::TJ: if (prepare_TJ(args)) show_text(); break;
      case KeywordTag::Quote: if (prepare_quote(args)) show_text(); break;
      case KeywordTag::DoubleQuote: if (prepare_doublequote(args)) show_text(); break;
      // XObjects.
      case KeywordTag::Do: do_Do(args); break;
      // Marked content.
      case KeywordTag::BMC: {
        if (auto tag = args.pop_name()) device_.begin_tag(content_name_text(*tag), nullptr);
        break;
      }
      case KeywordTag::BDC: {
        std::string tag;
        // The result may point into this local, so it has to live until begin_tag returns.
        PDFStackDict given;
        if (const PDFStackDict* props = prepare_BDC(args, &tag, &given))
          device_.begin_tag(tag, props);
        break;
      }
      case KeywordTag::EMC: device_.end_tag(); break;
      // W, W*, ET, CS, cs, BI, ID, EI, MP, DP, sh, d0, d1, BX, EX and every other word: nothing.
      default: break;
    }
  }

 private:
  // Closing comes first so that the device receives the closing segment, and the path is cleared
  // only after the device has read it. For example, b passes true, true, true, false: close, then
  // stroke and fill without the even-odd rule.
  void paint_path(bool close, bool stroke, bool fill, bool evenodd) {
    if (close) do_h();
    device_.paint_path(graphicstate, stroke, fill, evenodd, curpath);
    end_path();
  }

  void show_text() {
    device_.render_string(textstate, text_seq_, graphicstate.ncs, graphicstate);
  }

  // `place`: where the image is written (none for an inline image).
  void figure_image(std::string_view name, const PDFStream& stream,
                    const SourceKey* place = nullptr) {
    // An image costs 17 units with its operator. From zero, fifteen images make 255, and the next
    // operator reaches 256, where the token is looked at.
    charge_work(kImageWork);
    // Leaving before begin_figure keeps the figure calls paired.
    if (cancelled_) return;
    // PDF images fill the unit square; the ctm gives them their size and position.
    device_.begin_figure(name, Rect{0, 0, 1, 1}, Matrix{});
    const SourceKey* drawn_from = scope->place ? &*scope->place : nullptr;
    device_.render_image(name, stream, resources.get(), resolver(), ImagePlaces{place, drawn_from});
    device_.end_figure(name);
  }

  // The stream is a local, alive only until this returns.
  void inline_image(const OperandTape& tape, std::size_t first, std::size_t end,
                    std::vector<std::uint8_t>&& data) {
    std::string name;
    PDFStream stream = make_inline_image(tape, first, end, std::move(data), &name);
    figure_image(name, stream);
  }

  void do_Do(Operands& args) {
    auto name = args.pop_name();
    if (!name) return;
    const XObjectEntry* image = nullptr;
    FormRun form;
    switch (prepare_Do(*name, &image, &form)) {
      case DoKind::Nothing:
        return;
      case DoKind::Image: {
        figure_image(content_name_text(*name), *image->stream,
                     image->place ? &*image->place : nullptr);
        return;
      }
      case DoKind::Form:
        break;
    }
    // Taken from the drawing content's ctm, so it must come before init_state replaces that.
    const Matrix m = mult_matrix(form.matrix, ctm);
    // Moves the saved states and the path out, so a Q inside the form cannot pop a state of the
    // content that drew it.
    InterpreterState saved = snapshot_state();
    // From here until the pop, operators also count against the forms' budget. The identity is
    // moved out, so form.identity must not be read later.
    xobj_stack.push_back(std::move(form.identity));
    device_.begin_figure(form.name, form.bbox, form.matrix);
    scope = form.scope;
    resources = scope->dict;
    init_state(m);
    run_form(*form.program);
    device_.end_figure(form.name);
    xobj_stack.pop_back();
    end_form_run(form);
    restore_state(std::move(saved));
    // restore_state changes only the interpreter, so the device is still on the form's ctm until
    // this call.
    device_.set_ctm(ctm);
  }

  Device& device_;
};

}  // namespace quarnel
