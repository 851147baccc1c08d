// Shown text into characters: one ArenaChar per glyph, the text position advanced glyph by
// glyph with character spacing, word spacing and the position adjustments of TJ arrays.
#include <bit>
#include <charconv>
#include <cmath>
#include <string>

#include "font/cid_font.hpp"
#include "font/pdf_font.hpp"
#include "layout/device/color_components.hpp"
#include "layout/device/layout_analyzer.hpp"

namespace quarnel {

namespace {

// What stays the same for every glyph of one shown sequence, interned on first use. Interning
// happens after the first glyph's text, so keys come out in the order one glyph alone gives.
struct GlyphConstants {
  bool ready = false;
  TextKey fontname = 0;
  ColorId ncolor = 0;
  ColorId scolor = 0;
  OptTextKey ncs_name = kNoTextKey;
  OptTextKey scs_name = kNoTextKey;
  // Marked content cannot change while one sequence is shown.
  std::optional<std::int32_t> mcid;
  OptTextKey tag = kNoTextKey;
  bool marked_ready = false;
};

void read_marked_content(const PDFLayoutAnalyzer& an, GlyphConstants& k) {
  if (k.marked_ready) return;
  k.mcid = an.current_mcid();
  k.tag = an.current_tag_key();
  k.marked_ready = true;
}

bool is_upright(const Matrix& m, double scaling) {
  return (m.a * m.d * scaling > 0) && (m.c * m.b <= 0);
}

std::string cid_placeholder(std::uint32_t cid) {
  char buf[32] = "(cid:";
  auto res = std::to_chars(buf + 5, buf + sizeof buf - 1, cid);
  *res.ptr++ = ')';
  return std::string(buf, res.ptr);
}

void intern_font_constants(ArenaContext& arena, GlyphConstants& k, std::string_view fontname,
                           const PDFGraphicState& gs) {
  k.fontname = arena.intern(fontname);
  k.ncolor = arena.intern_color(ColorComponents(gs.ncolor).span());
  k.scolor = arena.intern_color(ColorComponents(gs.scolor).span());
  k.ncs_name = arena.intern(gs.ncs.name);
  k.scs_name = arena.intern(gs.scs.name);
  k.ready = true;
}

// Records one character straight into the page's item list.
[[gnu::always_inline]] inline void put_char(PDFLayoutAnalyzer& an, const Rect& bbox, TextKey text,
                                            double size, bool upright, double adv,
                                            const Matrix& matrix, const GlyphConstants& k) {
  ArenaChar* c = an.new_char();
  if (!c) return;
  *c = ArenaChar{bbox,    text,       k.fontname, size,       upright,    adv,    matrix,
                 k.mcid, k.tag,       k.ncs_name, k.scs_name, k.ncolor, k.scolor};
}

// The text of a glyph: fonts of this library hand out a view, other fonts a string.
std::optional<std::string_view> glyph_text(const PDFCIDFont& font, std::uint32_t cid,
                                           std::string& scratch) {
  return font.unichr_view(cid, scratch);
}
std::optional<std::string_view> glyph_text(const PDFFont& font, std::uint32_t cid,
                                           std::string& scratch) {
  auto text = font.to_unichr(cid);
  if (!text) return std::nullopt;
  scratch = std::move(*text);
  return std::string_view(scratch);
}

// Inlined so that the clone of render_text_sequence for processors with fused multiply-add
// covers the glyph arithmetic too.
template <typename Font>
[[gnu::always_inline]] inline double record_char(PDFLayoutAnalyzer& an, const Matrix& matrix, const Font& font,
                   double fontsize, double scaling, double rise, std::uint32_t cid,
                   const PDFGraphicState& gs, GlyphConstants& k) {
  const std::optional<std::string_view> unichr = glyph_text(font, cid, an.text_scratch);
  const double textwidth = font.char_width(cid);
  const double adv = textwidth * fontsize * scaling;
  const bool vertical = font.is_vertical();
  Rect glyph;
  const CharDisp disp = vertical ? font.char_disp(cid) : CharDisp{CharDisp::Horizontal{0}};
  if (const auto* v = std::get_if<CharDisp::Vertical>(&disp.value); vertical && v) {
    const double vx = v->vx ? *v->vx * fontsize * 0.001 : 0.5 * fontsize;
    const double vy = (1000 - v->vy) * fontsize * 0.001;
    glyph = {-vx, adv + (rise + vy), fontsize - vx, rise + vy};
  } else {
    const double descent = font.get_descent() * fontsize;
    glyph = {0, rise + descent, adv, fontsize + (rise + descent)};
  }
  const bool upright = is_upright(matrix, scaling);
  const Rect bbox = apply_matrix_rect(matrix, glyph);
  const double size = vertical ? bbox.x1 - bbox.x0 : bbox.y1 - bbox.y0;

  ArenaContext& arena = an.arena;
  const TextKey text =
      arena.intern(unichr ? *unichr : PDFLayoutAnalyzer::handle_undefined_char(cid));
  if (!k.ready) intern_font_constants(arena, k, font.fontname().value_or("unknown"), gs);
  read_marked_content(an, k);
  put_char(an, bbox, text, size, upright, adv, matrix, k);
  return adv;
}

[[gnu::always_inline]] inline double record_char_without_font(PDFLayoutAnalyzer& an, const PDFGraphicState& gs,
                                const FallbackCharRender& r, GlyphConstants& k) {
  const double w = r.fontsize * r.scaling * 0.6;
  const double y0 = -0.25 * r.fontsize + r.rise;
  const double y1 = r.fontsize + y0;
  const Rect bbox = apply_matrix_rect(r.char_matrix, {0, y0, w, y1});
  const double size = bbox.y1 - bbox.y0;
  const bool upright = is_upright(r.char_matrix, r.scaling);

  ArenaContext& arena = an.arena;
  if (!k.ready) {
    // Colours first on this path, then the text, the font name and the colour-space names.
    k.ncolor = arena.intern_color(ColorComponents(gs.ncolor).span());
    k.scolor = arena.intern_color(ColorComponents(gs.scolor).span());
  }
  TextKey text;
  if (r.cid >= 32 && r.cid <= 126) {
    const char c = static_cast<char>(r.cid);
    text = arena.intern(std::string_view(&c, 1));
  } else {
    text = arena.intern(PDFLayoutAnalyzer::handle_undefined_char(r.cid));
  }
  if (!k.ready) {
    k.fontname = arena.intern(r.fallback_fontname.value_or("unknown"));
    k.ncs_name = arena.intern(gs.ncs.name);
    k.scs_name = arena.intern(gs.scs.name);
    k.ready = true;
  }
  read_marked_content(an, k);
  put_char(an, bbox, text, size, upright, w, r.char_matrix, k);
  return w;
}

bool same_bits(std::span<const double> c, const std::vector<std::uint64_t>& bits) {
  if (c.size() != bits.size()) return false;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(c[i]) != bits[i]) return false;
  }
  return true;
}

void store_bits(std::span<const double> c, std::vector<std::uint64_t>& bits) {
  bits.resize(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) bits[i] = std::bit_cast<std::uint64_t>(c[i]);
}

// The constants of a sequence drawn in the cached style: the keys interned for it earlier on
// this page, so that nothing is interned again (and no key order changes).
bool take_cached_style(const GlyphStyleCache& c, std::string_view fontname,
                       const PDFGraphicState& gs, GlyphConstants& k) {
  if (!c.valid || c.fontname != fontname || c.ncs_name != gs.ncs.name ||
      c.scs_name != gs.scs.name)
    return false;
  if (!same_bits(ColorComponents(gs.ncolor).span(), c.ncolor) ||
      !same_bits(ColorComponents(gs.scolor).span(), c.scolor))
    return false;
  k.fontname = c.fontname_key;
  k.ncolor = c.ncolor_id;
  k.scolor = c.scolor_id;
  k.ncs_name = c.ncs_key;
  k.scs_name = c.scs_key;
  k.ready = true;
  return true;
}

void cache_style(GlyphStyleCache& c, std::string_view fontname, const PDFGraphicState& gs,
                 const GlyphConstants& k) {
  c.fontname.assign(fontname);
  store_bits(ColorComponents(gs.ncolor).span(), c.ncolor);
  store_bits(ColorComponents(gs.scolor).span(), c.scolor);
  c.ncs_name = gs.ncs.name;
  c.scs_name = gs.scs.name;
  c.fontname_key = k.fontname;
  c.ncolor_id = k.ncolor;
  c.scolor_id = k.scolor;
  c.ncs_key = k.ncs_name;
  c.scs_key = k.scs_name;
  c.valid = true;
}

}  // namespace

std::string PDFLayoutAnalyzer::handle_undefined_char(std::uint32_t cid) {
  return cid_placeholder(cid);
}

double PDFLayoutAnalyzer::render_char(const Matrix& matrix, const PDFFont& font, double fontsize,
                                      double scaling, double rise, std::uint32_t cid,
                                      const PDFGraphicState& gs) {
  GlyphConstants k;
  return record_char(*this, matrix, font, fontsize, scaling, rise, cid, gs, k);
}

double render_char_without_font(PDFLayoutAnalyzer& analyzer, const PDFGraphicState& gs,
                                const FallbackCharRender& render) {
  GlyphConstants k;
  return record_char_without_font(analyzer, gs, render, k);
}

// Cloned for processors with fused multiply-add: glyph boxes take a dozen std::fma calls, each a
// library call without the instruction and one instruction with it; the results are the same.
// Builds whose runtime cannot resolve clones before main (ThreadSanitizer) turn them off.
#if defined(QUARNEL_NO_TARGET_CLONES)
#define QUARNEL_FMA_CLONES
#else
#define QUARNEL_FMA_CLONES __attribute__((target_clones("fma", "default")))
#endif
QUARNEL_FMA_CLONES void render_text_sequence(
    PDFLayoutAnalyzer& an, PDFTextState& ts, std::span<const PDFTextSeqItem> seq,
    const PDFGraphicState& gs) {
  // Invisible text (modes 3 and 7) makes no characters but still moves the text position, so
  // that visible text shown after it in the same text object lands where it belongs.
  const bool visible = ts.render != 3 && ts.render != 7;
  const Matrix m = mult_matrix(ts.matrix, an.ctm);
  const double scale = ts.scaling * 0.01;
  const double charspace = ts.charspace * scale;
  const double wordspace = ts.wordspace * scale;
  const double adjust = 0.001 * ts.fontsize * scale;
  const PDFCIDFont* font = ts.font.get();
  const bool vertical = font && font->is_vertical();
  const double fallback_width = ts.fontsize * scale * 0.6;

  double x = ts.linematrix.x;
  double y = ts.linematrix.y;
  bool spacing = false;
  GlyphConstants k;
  // Either path names the font the same way when it interns it.
  const std::string_view fontname =
      font ? font->fontname().value_or("unknown")
           : (ts.fontname ? std::string_view(*ts.fontname) : std::string_view("unknown"));
  const bool cached = visible && take_cached_style(an.glyph_cache, fontname, gs, k);
  std::vector<std::uint32_t>& cids = an.cid_scratch;
  for (const PDFTextSeqItem& item : seq) {
    if (item.is_number) {
      (vertical ? y : x) -= item.number * adjust;
      spacing = true;
      continue;
    }
    const auto bytes = std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(item.bytes.data()), item.bytes.size());
    cids.clear();
    if (font) {
      font->decode_into(bytes, cids);
    } else {
      cids.assign(bytes.begin(), bytes.end());
    }
    for (const std::uint32_t cid : cids) {
      if (spacing) (vertical ? y : x) += charspace;
      const Matrix gm{
          m.a, m.b, m.c, m.d, std::fma(m.a, x, m.c * y) + m.e, std::fma(m.b, x, m.d * y) + m.f};
      double adv;
      if (!visible) {
        adv = font ? font->char_width(cid) * ts.fontsize * scale : fallback_width;
      } else if (font) {
        adv = record_char(an, gm, *font, ts.fontsize, scale, ts.rise, cid, gs, k);
      } else {
        FallbackCharRender r{gm, ts.fontsize, scale, ts.rise, cid, std::nullopt};
        if (ts.fontname) r.fallback_fontname = *ts.fontname;
        adv = record_char_without_font(an, gs, r, k);
      }
      (vertical ? y : x) += adv;
      if (wordspace != 0.0 && cid == 32) (vertical ? y : x) += wordspace;
      spacing = true;
    }
  }
  ts.linematrix = {x, y};
  if (k.ready && !cached) cache_style(an.glyph_cache, fontname, gs, k);
}

}  // namespace quarnel
