// PDFLayoutAnalyzer: the device core shared by the page aggregator and the table collector. It
// records what a page draws (characters, painted paths, images, figures) into the compact arena
// form, in containers that follow the nesting of figures, with the marked-content sequence
// each item was drawn in.
//
// Ownership: the analyzer borrows its PageArena (valid while the arena lives and is not reset)
// and shares its image exporter with the other devices of its thread. One thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/arena_page.hpp"
#include "arena/page_arena.hpp"
#include "error/pdf_error.hpp"
#include "interp/device.hpp"
#include "interp/stack_value.hpp"
#include "layout/params.hpp"
#include "layout/types/container.hpp"
#include "limits.hpp"
#include "model/object.hpp"
#include "model/state.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

class PDFFont;
class PDFCIDFont;

// Writes placed images out as files. The image-export road supplies one; the devices call it
// once per drawn image, with the resources of the content that draws it, and ignore both its
// file name and its failure.
class ImageExporter {
 public:
  virtual ~ImageExporter() = default;
  virtual Result<std::string> export_image(
      std::string_view name, const PDFStream& stream,
      std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize,
      std::int32_t bits, const std::vector<std::string>& colorspace, const PDFDict* resources,
      const ImagePlaces& places) = 0;
};

// One operation of a painted path: its operator letter and its operands ("m", "l": 2; "c": 6;
// "h": 0).
struct PathOp {
  char op = 'h';
  std::uint8_t n = 0;
  double v[6] = {};
  friend bool operator==(const PathOp& a, const PathOp& b) {
    if (a.op != b.op || a.n != b.n) return false;
    for (int i = 0; i < a.n; ++i) {
      if (a.v[i] != b.v[i]) return false;
    }
    return true;
  }
};

std::vector<PathOp> path_segments_to_path_ops(std::span<const PathSegment> path);
void path_segments_to_path_ops(std::span<const PathSegment> path, std::vector<PathOp>& out);

struct ArenaContainer {
  Rect bbox;
  ArenaItemList items;
};

struct FigureState {
  TextKey name = 0;
  Rect bbox;  // (x, y, width, height) as begin_figure received it
  Matrix matrix;
};

struct MarkedContentState {
  TextKey tag = 0;
  std::optional<std::int32_t> mcid;
};

// Everything a glyph drawn without a font is measured from.
struct FallbackCharRender {
  Matrix char_matrix;
  double fontsize = 0.0;
  double scaling = 1.0;  // a fraction, not percent
  double rise = 0.0;
  std::uint32_t cid = 0;
  std::optional<std::string_view> fallback_fontname;
};

// The interned font name, colours and colour-space names that the glyphs of a shown sequence
// share, with what they were interned from. Kept from one sequence to the next within a page
// (fonts and colours change far less often than strings are shown), so that a sequence whose
// style matches costs no lookups in the arena's tables.
struct GlyphStyleCache {
  bool valid = false;
  std::string fontname;
  std::vector<std::uint64_t> ncolor;  // bit patterns of the components
  std::vector<std::uint64_t> scolor;
  std::string ncs_name;
  std::string scs_name;
  TextKey fontname_key = 0;
  ColorId ncolor_id = 0;
  ColorId scolor_id = 0;
  OptTextKey ncs_key = kNoTextKey;
  OptTextKey scs_key = kNoTextKey;

  // Keys issued by an arena are valid until its reset; a page begins after every reset.
  void clear() { valid = false; }
};

class PDFLayoutAnalyzer {
 public:
  PDFLayoutAnalyzer(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena,
                    std::shared_ptr<ImageExporter> image_writer = nullptr);

  std::int32_t pageno;
  std::optional<LAParams> laparams;
  std::vector<ArenaContainer> stack;
  std::vector<FigureState> figure_stack;
  std::optional<ArenaContainer> cur_item;
  Matrix ctm;
  std::shared_ptr<ImageExporter> image_writer;
  ArenaContext arena;
  std::vector<MarkedContentState> marked_content_stack;

  void set_ctm(const Matrix& m) { ctm = m; }
  void begin_page(const Rect& mediabox, const Matrix& ctm);
  std::optional<ArenaPage> end_page_arena();
  std::optional<LTPage> end_page();
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix);
  void end_figure();
  void begin_tag(std::string_view tag, const PDFStackDict* props);
  void end_tag();

  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                  std::span<const PathOp> path);
  // `resolve` reads the image's entries given by reference (empty: only direct values count).
  void render_image(std::string_view name, const PDFStream& stream,
                    const PDFDict* resources = nullptr, const ObjectResolver& resolve = {},
                    const ImagePlaces& places = {});
  double render_char(const Matrix& matrix, const PDFFont& font, double fontsize, double scaling,
                     double rise, std::uint32_t cid, const PDFGraphicState& gs);
  static std::string handle_undefined_char(std::uint32_t cid);

  bool in_figure() const { return !stack.empty(); }
  std::optional<std::int32_t> current_mcid() const;
  OptTextKey current_tag_key() const {
    return marked_content_stack.empty() ? kNoTextKey : marked_content_stack.back().tag;
  }
  // Appends to the current container; dropped when no container is open, and once the page
  // holds its limit of such items (the page is then full, and the interpreter ends its content).
  void add_item(ArenaItem&& item) {
    if (!cur_item) return;
    const bool is_char = std::holds_alternative<ArenaChar>(item.v);
    std::size_t& count = is_char ? chars_on_page_ : graphics_on_page_;
    if (count >= (is_char ? limits::kMaxCharsPerPage : limits::kMaxGraphicItemsPerPage)) {
      page_full_ = true;
      return;
    }
    ++count;
    cur_item->items.push_back(std::move(item));
  }
  // add_item for a character built in place: the slot of one more character (value-
  // initialised, for the caller to fill), or null where add_item would drop it. Characters are
  // the bulk of a page's items, and building one elsewhere first costs a copy of it.
  ArenaChar* new_char() {
    if (!cur_item) return nullptr;
    if (chars_on_page_ >= limits::kMaxCharsPerPage) {
      page_full_ = true;
      return nullptr;
    }
    ++chars_on_page_;
    return std::get_if<ArenaChar>(&cur_item->items.emplace_back().v);
  }
  bool page_full() const { return page_full_; }
  std::size_t chars_on_page() const { return chars_on_page_; }
  std::size_t graphics_on_page() const { return graphics_on_page_; }

  // Scratch buffers reused from call to call so that the hot paths allocate nothing.
  std::vector<std::uint32_t> cid_scratch;
  std::vector<PathOp> path_scratch;
  std::string text_scratch;
  GlyphStyleCache glyph_cache;

 private:
  ArenaContainer new_container(const Rect& bbox) { return {bbox, ArenaItemList(&arena.bump())}; }
  std::size_t chars_on_page_ = 0;
  std::size_t graphics_on_page_ = 0;
  bool page_full_ = false;
  void paint_subpath(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                     std::span<const PathOp> path);
};

// Image attributes read from the stream dictionary: the full key first, the abbreviation only
// when the full key is missing; a value of the wrong kind gives the default. A value given by
// reference (and a colour space's names given so) is read through `resolve` where it stands.
std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> get_image_srcsize(
    const PDFStream& stream, const ObjectResolver& resolve = {});
bool get_image_mask(const PDFStream& stream, const ObjectResolver& resolve = {});
std::int32_t get_image_bits(const PDFStream& stream, const ObjectResolver& resolve = {});
std::vector<std::string> get_image_colorspace(const PDFStream& stream,
                                              const ObjectResolver& resolve = {});

// Turns one shown sequence into characters and advances the text position (`linematrix`).
void render_text_sequence(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate,
                          std::span<const PDFTextSeqItem> seq, const PDFGraphicState& gs);
double render_char_without_font(PDFLayoutAnalyzer& analyzer, const PDFGraphicState& gs,
                                const FallbackCharRender& render);

// What both layout devices do with the interpreter's calls: hand them to their analyzer. They
// differ only in what a finished page becomes.
class PDFLayoutDeviceBase : public PDFDevice {
 public:
  PDFLayoutAnalyzer analyzer;

  void set_ctm(const Matrix& m) { analyzer.set_ctm(m); }
  void begin_page(std::uint32_t, const Rect& mediabox, const Matrix& ctm) {
    analyzer.begin_page(mediabox, ctm);
  }
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) {
    analyzer.begin_figure(name, bbox, matrix);
  }
  void end_figure(std::string_view) { analyzer.end_figure(); }
  void paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                  std::span<const PathSegment> path) {
    path_segments_to_path_ops(path, analyzer.path_scratch);
    analyzer.paint_path(gs, stroke, fill, evenodd, analyzer.path_scratch);
  }
  void render_image(std::string_view name, const PDFStream& stream, const PDFDict* resources,
                    const ObjectResolver& resolve, const ImagePlaces& places = {}) {
    analyzer.render_image(name, stream, resources, resolve, places);
  }
  void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                     const PDFGraphicState& gs) {
    render_text_sequence(analyzer, ts, seq, gs);
  }
  bool page_full() const { return analyzer.page_full(); }

 protected:
  template <typename... Args>
  explicit PDFLayoutDeviceBase(Args&&... args) : analyzer(std::forward<Args>(args)...) {}
};

// Records a page and keeps it as an analysed LTPage.
class PDFPageAggregator final : public PDFLayoutDeviceBase {
 public:
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : PDFLayoutDeviceBase(std::move(laparams), pageno, arena) {}
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno,
                    std::shared_ptr<ImageExporter> image_writer, PageArena& arena)
      : PDFLayoutDeviceBase(std::move(laparams), pageno, arena, std::move(image_writer)) {}
  static PDFPageAggregator new_with_imagewriter(std::optional<LAParams> laparams,
                                                std::int32_t pageno,
                                                std::shared_ptr<ImageExporter> image_writer,
                                                PageArena& arena) {
    return PDFPageAggregator(std::move(laparams), pageno, std::move(image_writer), arena);
  }

  std::optional<LTPage> result;

  // The last finished page; an error when no page has ended yet.
  Result<const LTPage*> get_result() const;

  void end_page(std::uint32_t) {
    if (auto page = analyzer.end_page()) result = std::move(page);
  }
  void begin_tag(PDFTagName tag, const PDFStackDict* props) { analyzer.begin_tag(tag, props); }
  void end_tag() { analyzer.end_tag(); }
};

// Records a page in the compact arena form for table extraction; marked content is ignored.
class PDFTableCollector final : public PDFLayoutDeviceBase {
 public:
  PDFTableCollector(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : PDFLayoutDeviceBase(std::move(laparams), pageno, arena) {}
  std::optional<ArenaPage> result;

  std::optional<ArenaPage> take_result() { return std::exchange(result, std::nullopt); }

  void end_page(std::uint32_t) {
    if (auto page = analyzer.end_page_arena()) result = std::move(page);
  }
};

}  // namespace quarnel
