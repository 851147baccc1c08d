#include "arena/arena_page.hpp"

#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

namespace quarnel {

namespace {

std::optional<std::string> resolve_opt(const ArenaLookup& arena, OptTextKey key) {
  if (key == kNoTextKey) return std::nullopt;
  return std::string(arena.resolve(key));
}

std::vector<double> color_vec(const ArenaLookup& arena, ColorId id) {
  auto c = arena.color(id);
  return {c.begin(), c.end()};
}

// Moves the shared paint fields onto a materialised curve.
void apply_paint(LTCurve& curve, ArenaPaint& p, const ArenaLookup& arena) {
  curve.set_marked_content(p.mcid, resolve_opt(arena, p.tag));
}

// The shared style records of one page's characters: one handle per distinct font name, tag,
// colour-space name and colour, and one record per distinct style, each made on first use.
// Consecutive characters nearly always share a style, so the last one's key is kept and a
// character in it costs six comparisons.
class CharStyles {
 public:
  explicit CharStyles(const ArenaLookup& arena) : arena_(arena) {}

  LTChar make(const ArenaChar& c) {
    const StyleKey key{c.fontname, c.tag, c.ncs_name, c.scs_name, c.ncolor, c.scolor};
    if (!style_ || key != last_key_) {
      last_key_ = key;
      SharedCharStyle& st = styles_[key];
      if (!st) {
        // One at a time: a handle from text() is copied before the next call may grow the list.
        LTCharStyle s;
        s.fontname = SharedString(text(c.fontname));
        s.tag = text(c.tag);
        s.ncs = text(c.ncs_name);
        s.scs = text(c.scs_name);
        s.non_stroking_color = color(c.ncolor);
        s.stroking_color = color(c.scolor);
        st = SharedCharStyle(std::move(s));
      }
      style_ = st;
    }
    return LTChar::with_style(c.bbox, SharedString(text(c.text)), c.size, c.upright, c.adv,
                              c.matrix, c.mcid, style_);
  }

 private:
  using StyleKey = std::tuple<TextKey, OptTextKey, OptTextKey, OptTextKey, ColorId, ColorId>;

  // Keys count up from 1 in the order the page met its texts, so they index a list.
  const SharedText& text(OptTextKey key) {
    if (key >= texts_.size()) texts_.resize(std::size_t{key} + 1);
    SharedText& t = texts_[key];
    if (!t && key != kNoTextKey) t = SharedText(std::string(arena_.resolve(key)));
    return t;
  }
  SharedColor color(ColorId id) {
    auto [it, fresh] = colors_.try_emplace(id);
    if (fresh) it->second = SharedColor(color_vec(arena_, id));
    return it->second;
  }

  const ArenaLookup& arena_;
  std::vector<SharedText> texts_;
  std::unordered_map<ColorId, SharedColor> colors_;
  std::map<StyleKey, SharedCharStyle> styles_;
  StyleKey last_key_{};
  SharedCharStyle style_;  // the style of `last_key_`; empty before the first character
};

struct Materializer {
  const ArenaLookup& arena;
  CharStyles& styles;

  LTItem operator()(ArenaChar& c) const { return styles.make(c); }
  LTItem operator()(ArenaLine& l) const {
    ArenaPaint& p = l.paint;
    LTLine line = LTLine::new_with_dashing(p.linewidth, l.p0, l.p1, p.stroke, p.fill, p.evenodd,
                                           color_vec(arena, p.stroking_color),
                                           color_vec(arena, p.non_stroking_color),
                                           std::move(p.original_path), std::move(p.dashing_style));
    apply_paint(line.curve, p, arena);
    return line;
  }
  LTItem operator()(ArenaRect& r) const {
    ArenaPaint& p = r.paint;
    LTRect rect = LTRect::new_with_dashing(p.linewidth, r.bbox, p.stroke, p.fill, p.evenodd,
                                           color_vec(arena, p.stroking_color),
                                           color_vec(arena, p.non_stroking_color),
                                           std::move(p.original_path), std::move(p.dashing_style));
    apply_paint(rect.curve, p, arena);
    return rect;
  }
  LTItem operator()(ArenaCurve& c) const {
    ArenaPaint& p = c.paint;
    LTCurve curve = LTCurve::new_with_dashing(
        p.linewidth, std::move(c.pts), p.stroke, p.fill, p.evenodd,
        color_vec(arena, p.stroking_color), color_vec(arena, p.non_stroking_color),
        std::move(p.original_path), std::move(p.dashing_style));
    apply_paint(curve, p, arena);
    return curve;
  }
  LTItem operator()(ArenaImage& im) const {
    std::vector<std::string> cs;
    cs.reserve(im.colorspace.size());
    for (TextKey k : im.colorspace) cs.emplace_back(arena.resolve(k));
    LTImage out = LTImage::create(std::string(arena.resolve(im.name)), im.bbox, im.srcsize,
                                  im.imagemask, im.bits, std::move(cs));
    if (im.file) out.file = std::string(arena.resolve(*im.file));
    return out;
  }
  // Figures nest no deeper than the interpreter's form-depth bound (plus one for an image).
  LTItem operator()(ArenaFigure& f) const {
    Owned<LTFigure> fig(LTFigure(std::string(arena.resolve(f.name)), f.bbox, f.matrix));
    fig->container.items.reserve(f.items.size());
    for (ArenaItem& child : f.items) fig->add(std::visit(*this, child.v));
    return fig;
  }
};

}  // namespace

LTItem materialize_item(ArenaItem&& item, const ArenaLookup& arena) {
  CharStyles styles(arena);
  return std::visit(Materializer{arena, styles}, item.v);
}

LTPage materialize_page(ArenaPage&& page, const ArenaLookup& arena) {
  LTPage out(page.pageid, page.bbox, page.rotate);
  out.container.items.reserve(page.items.size());
  CharStyles styles(arena);
  const Materializer m{arena, styles};
  for (ArenaItem& item : page.items) out.add(std::visit(m, item.v));
  return out;
}

}  // namespace quarnel
