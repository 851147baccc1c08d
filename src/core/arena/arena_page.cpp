#include "arena/arena_page.hpp"

#include <string>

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

struct Materializer {
  const ArenaLookup& arena;

  LTItem operator()(ArenaChar& c) const {
    LTChar ch = LTChar::with_colors_matrix(
        c.bbox, std::string(arena.resolve(c.text)), std::string(arena.resolve(c.fontname)), c.size,
        c.upright, c.adv, c.matrix, c.mcid, resolve_opt(arena, c.tag), color_vec(arena, c.ncolor),
        color_vec(arena, c.scolor));
    ch.set_ncs(resolve_opt(arena, c.ncs_name));
    ch.set_scs(resolve_opt(arena, c.scs_name));
    return ch;
  }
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
    return LTImage::create(std::string(arena.resolve(im.name)), im.bbox, im.srcsize, im.imagemask,
                           im.bits, std::move(cs));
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
  return std::visit(Materializer{arena}, item.v);
}

LTPage materialize_page(ArenaPage&& page, const ArenaLookup& arena) {
  LTPage out(page.pageid, page.bbox, page.rotate);
  out.container.items.reserve(page.items.size());
  for (ArenaItem& item : page.items) out.add(materialize_item(std::move(item), arena));
  return out;
}

}  // namespace quarnel
