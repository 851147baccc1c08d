// Pages, figures, marked content and placed images of the layout device core.
#include "layout/device/layout_analyzer.hpp"

#include <cmath>

#include "limits.hpp"

namespace quarnel {

PDFLayoutAnalyzer::PDFLayoutAnalyzer(std::optional<LAParams> lap, std::int32_t no,
                                     PageArena& page_arena, std::shared_ptr<ImageExporter> writer)
    : pageno(no),
      laparams(std::move(lap)),
      image_writer(std::move(writer)),
      arena(page_arena.context()) {}

void PDFLayoutAnalyzer::begin_page(const Rect& mediabox, const Matrix& m) {
  const Rect box = apply_matrix_rect(m, mediabox);
  marked_content_stack.clear();
  chars_on_page_ = 0;
  graphics_on_page_ = 0;
  page_full_ = false;
  cur_item = new_container({0, 0, std::fabs(box.x1 - box.x0), std::fabs(box.y1 - box.y0)});
  glyph_cache.clear();
}

void PDFLayoutAnalyzer::begin_figure(std::string_view name, const Rect& bbox,
                                     const Matrix& matrix) {
  if (cur_item) stack.push_back(std::move(*cur_item));
  const Matrix m = mult_matrix(matrix, ctm);
  // The box arrives as origin and extent, not as two corners.
  const Rect placed =
      apply_matrix_rect(m, {bbox.x0, bbox.y0, bbox.x0 + bbox.x1, bbox.y0 + bbox.y1});
  figure_stack.push_back({arena.intern(name), bbox, m});
  cur_item = new_container(placed);
}

void PDFLayoutAnalyzer::end_figure() {
  if (!cur_item) return;
  ArenaContainer fig = std::move(*cur_item);
  cur_item.reset();
  if (figure_stack.empty() || stack.empty()) {
    // No figure or no parent to return to: the taken container is dropped.
    if (!figure_stack.empty()) figure_stack.pop_back();
    return;
  }
  const FigureState st = figure_stack.back();
  figure_stack.pop_back();
  ArenaContainer parent = std::move(stack.back());
  stack.pop_back();
  parent.items.push_back(ArenaItem{ArenaFigure{st.name, st.bbox, st.matrix, std::move(fig.items)}});
  cur_item = std::move(parent);
}

std::optional<ArenaPage> PDFLayoutAnalyzer::end_page_arena() {
  // The interpreter closes every figure it opens; should one still be open, it is closed here
  // with its items kept rather than stopping the program.
  while (!stack.empty()) {
    if (!cur_item || figure_stack.empty()) {
      cur_item = std::move(stack.back());
      stack.pop_back();
      figure_stack.clear();
      continue;
    }
    end_figure();
  }
  figure_stack.clear();
  if (!cur_item) return std::nullopt;
  ArenaContainer page = std::move(*cur_item);
  cur_item.reset();
  ArenaPage out{pageno, page.bbox, 0.0, std::move(page.items)};
  ++pageno;
  return out;
}

std::optional<LTPage> PDFLayoutAnalyzer::end_page() {
  auto page = end_page_arena();
  if (!page) return std::nullopt;
  LTPage out = materialize_page(std::move(*page), arena);
  if (laparams) out.analyze(*laparams);
  return out;
}

void PDFLayoutAnalyzer::begin_tag(std::string_view tag, const PDFStackDict* props) {
  std::optional<std::int32_t> mcid;
  if (props && !props->empty()) {
    if (const PDFStackValue* v = find_property(*props, "MCID")) {
      if (const std::int64_t* i = v->if_int()) {
        mcid = static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
      }
    }
  }
  marked_content_stack.push_back({arena.intern(tag), mcid});
}

void PDFLayoutAnalyzer::end_tag() {
  if (!marked_content_stack.empty()) marked_content_stack.pop_back();
}

std::optional<std::int32_t> PDFLayoutAnalyzer::current_mcid() const {
  for (auto it = marked_content_stack.rbegin(); it != marked_content_stack.rend(); ++it) {
    if (it->mcid) return it->mcid;
  }
  return std::nullopt;
}

Result<const LTPage*> PDFPageAggregator::get_result() const {
  if (!result) return std::unexpected(PdfError::invalid_argument("No result available"));
  return &*result;
}

// ---- images ----

namespace {

using Holder = std::vector<std::shared_ptr<const PDFObject>>;

// The entry under the full key, or, only when there is none, under the abbreviation, read
// where it stands: through the resolver when it is a reference (an image of many names, or many
// images, may name one object), never copied. Null when it is absent or its reference fails.
const PDFObject* image_entry(const PDFStream& s, std::string_view full, std::string_view abbr,
                             const ObjectResolver& resolve, Holder& hold) {
  const PDFObject* v = s.get(full);
  if (v == nullptr) v = s.get(abbr);
  return follow_refs(v, resolve, hold, limits::kMaxResolveDepth);
}

std::optional<std::int32_t> low32(const PDFObject* v) {
  const std::int64_t* i = v ? v->if_int() : nullptr;
  if (!i) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
}

}  // namespace

std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> get_image_srcsize(
    const PDFStream& s, const ObjectResolver& resolve) {
  Holder hold;
  return {low32(image_entry(s, "Width", "W", resolve, hold)),
          low32(image_entry(s, "Height", "H", resolve, hold))};
}

bool get_image_mask(const PDFStream& s, const ObjectResolver& resolve) {
  Holder hold;
  const PDFObject* v = image_entry(s, "ImageMask", "IM", resolve, hold);
  const bool* b = v ? v->if_bool() : nullptr;
  return b && *b;
}

std::int32_t get_image_bits(const PDFStream& s, const ObjectResolver& resolve) {
  Holder hold;
  return low32(image_entry(s, "BitsPerComponent", "BPC", resolve, hold)).value_or(1);
}

std::vector<std::string> get_image_colorspace(const PDFStream& s, const ObjectResolver& resolve) {
  Holder hold;
  std::vector<std::string> out;
  const PDFObject* v = image_entry(s, "ColorSpace", "CS", resolve, hold);
  if (!v) return out;
  if (const std::string* n = v->if_name()) {
    out.push_back(*n);
  } else if (const PDFArray* a = v->if_array()) {
    // Only the names count; what an item leads to past a name (an ICC stream, a lookup table)
    // is the image writer's to read.
    for (const PDFObject& e : *a) {
      const PDFObject* item = follow_refs(&e, resolve, hold, limits::kMaxResolveDepth);
      if (const std::string* en = item ? item->if_name() : nullptr) out.push_back(*en);
    }
  }
  return out;
}

void PDFLayoutAnalyzer::render_image(std::string_view name, const PDFStream& stream,
                                     const PDFDict* resources, const ObjectResolver& resolve,
                                     const ImagePlaces& places) {
  if (!in_figure()) return;
  const Rect bbox = cur_item ? cur_item->bbox : Rect{0, 0, 0, 0};
  const auto srcsize = get_image_srcsize(stream, resolve);
  const bool imagemask = get_image_mask(stream, resolve);
  const std::int32_t bits = get_image_bits(stream, resolve);
  std::vector<std::string> colorspace = get_image_colorspace(stream, resolve);
  const TextKey name_key = arena.intern(name);
  ArenaKeyList cs_keys(&arena.bump());
  cs_keys.reserve(colorspace.size());
  for (const std::string& c : colorspace) cs_keys.push_back(arena.intern(c));
  std::optional<TextKey> file;
  if (image_writer) {
    // A failed export is dropped: the page goes on and the image is still recorded, with no
    // file, which is also how a draw past the call's output bound shows.
    auto written = image_writer->export_image(name, stream, srcsize, bits, colorspace, resources,
                                              places);
    if (written) file = arena.intern(*written);
  }
  add_item(ArenaItem{
      ArenaImage{name_key, bbox, srcsize, imagemask, bits, std::move(cs_keys), file}});
}

}  // namespace quarnel
