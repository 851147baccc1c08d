/*
 * Builds a font from its dictionary and then answers what the text code asks of it: character ids
 * for bytes, text and advance for an id. The builder fixes the character map first, because its
 * writing direction decides which defaults are read later, then gathers the text map, the
 * simple-font encoding, widths and names. As its last step it copies text and width for the ids
 * below 256 into direct tables. Queries for those ids read the tables, while larger ids go through
 * lookup_unichr and lookup_width, so both roads have to keep giving the same answers.
 */
#include "font/cid_font.hpp"

#include <cmath>

#include "font/base_encodings.hpp"
#include "font/tounicode_parser.hpp"
#include "font/truetype_cmap.hpp"
#include "font/unicode_text.hpp"

namespace quarnel {

namespace {

// A Name's text, or a String's text when its bytes are valid UTF-8.
std::optional<std::string> read_name(const PDFObject* obj) {
  if (!obj) return std::nullopt;
  if (const std::string* n = obj->if_name()) return *n;
  if (const std::string* s = obj->if_string()) {
    // Bytes that are not valid UTF-8 count as no name at all, so the caller moves on to its next
    // source.
    if (is_valid_utf8(*s)) return *s;
  }
  return std::nullopt;
}

const PDFDict* get_dict(const PDFDict& font_dict, std::string_view key) {
  const PDFObject* obj = font_dict.get(key);
  return obj ? obj->if_dict() : nullptr;
}

std::optional<double> get_number(const PDFDict& font_dict, std::string_view key) {
  const PDFObject* obj = font_dict.get(key);
  return obj ? obj->number() : std::nullopt;
}

// Element `i` of the "DW2" array when it has at least two elements and that one is a number.
std::optional<double> dw2_element(const PDFDict& font_dict, std::size_t i) {
  const PDFObject* obj = font_dict.get("DW2");
  const PDFArray* arr = obj ? obj->if_array() : nullptr;
  if (!arr || arr->size() < 2) return std::nullopt;
  return (*arr)[i].number();
}

// Picks the text map by precedence: ToUnicode data, then a ToUnicode name containing "Identity",
// then what the CIDSystemInfo coding allows. An empty result is normal, and leaves text to the
// simple-font encoding if there is one.
std::optional<DynUnicodeMap> choose_unicode_map(
    const PDFDict& font_dict, std::optional<std::span<const std::uint8_t>> tounicode,
    const FontDataSource& ttf_data, const SharedFontParts& parts) {
  // A supplied tounicode_map replaces the raw data entirely: when it gives nullptr, the bytes in
  // `tounicode` are still not parsed and the search goes on with the dictionary.
  if (parts.tounicode_map) {
    if (auto m = parts.tounicode_map()) return DynUnicodeMap(std::move(m));
  } else if (tounicode && !tounicode->empty()) {
    UnicodeMap m = parse_tounicode_cmap(*tounicode);
    // A map that parsed to nothing is passed over, since holding it would shut out the fallbacks
    // below.
    if (!m.is_empty()) return std::optional<DynUnicodeMap>(std::in_place, std::move(m));
  }
  if (const PDFObject* tu = font_dict.get("ToUnicode")) {
    if (const std::string* n = tu->if_name(); n && n->find("Identity") != std::string::npos) {
      return DynUnicodeMap(IdentityUnicodeMap{});
    }
  }
  const std::optional<std::string> coding = PDFCIDFont::get_cidcoding(font_dict);
  if (!coding) return std::nullopt;
  // The shared TrueType map is final here: nullptr from it ends the search, and `ttf_data` is not
  // asked even if it is set.
  if ((*coding == "Adobe-Identity" || *coding == "Adobe-UCS") && parts.truetype_map) {
    auto m = parts.truetype_map();
    if (!m) return std::nullopt;
    return DynUnicodeMap(std::move(m));
  }
  if ((*coding == "Adobe-Identity" || *coding == "Adobe-UCS") && ttf_data) {
    if (std::optional<PdfBytes> data = ttf_data()) {
      auto m = create_unicode_map_from_ttf(data->span());
      if (!m) return std::nullopt;
      return DynUnicodeMap(std::move(*m));
    }
  }
  if (*coding == "Adobe-Japan1") return DynUnicodeMap(create_jis_unicode_map());
  return std::nullopt;
}

}  // namespace

// Encoding gives the map's name, either directly or, for a stream, through its CMapName entry, and
// the name alone decides which map is made. Without a name the result is an empty map.
DynCMap PDFCIDFont::get_cmap_from_spec(const PDFDict& font_dict) {
  std::optional<std::string> name;
  if (const PDFObject* enc = font_dict.get("Encoding")) {
    if (const std::string* n = enc->if_name()) {
      name = *n;
    } else if (const PDFStream* s = enc->if_stream()) {
      name = read_name(s->get("CMapName"));
    }
  }
  if (!name) return DynCMap(CMap());
  const bool vertical = CMapDB::is_vertical(*name);
  if (CMapDB::is_identity_cmap_byte(*name)) return DynCMap(IdentityCMapByte{vertical});
  if (CMapDB::is_identity_cmap(*name)) return DynCMap(IdentityCMap{vertical});
  CMap m;
  m.set_vertical(vertical);
  m.attrs["CMapName"] = *name;
  // The two-byte CJK maps keep their codes as character ids; other named maps have no data
  // here and decode nothing.
  if (CMapDB::is_cjk_2byte_cmap(*name))
    m.add_cid_range(std::string(2, '\0'), std::string(2, '\xFF'), 0);
  return DynCMap(std::move(m));
}

// Joins Registry and Ordering with a hyphen, so "Adobe" and " Identity " give "Adobe-Identity".
// Trimming matters because choose_unicode_map compares the result exactly. Both entries have to be
// Strings; otherwise there is no coding.
std::optional<std::string> PDFCIDFont::get_cidcoding(const PDFDict& font_dict) {
  const PDFDict* info = get_dict(font_dict, "CIDSystemInfo");
  if (!info) return std::nullopt;
  const PDFObject* reg = info->get("Registry");
  const PDFObject* ord = info->get("Ordering");
  const std::string* r = reg ? reg->if_string() : nullptr;
  const std::string* o = ord ? ord->if_string() : nullptr;
  if (!r || !o) return std::nullopt;
  const std::string rt = utf8_lossy(*r);
  const std::string ot = utf8_lossy(*o);
  std::string out(trim_unicode_whitespace(rt));
  out += '-';
  out += trim_unicode_whitespace(ot);
  return out;
}

std::optional<EncodingTable> PDFCIDFont::build_cid2unicode(const PDFDict& font_dict) {
  const PDFObject* enc = font_dict.get("Encoding");
  if (!enc) return EncodingDB::get_encoding("StandardEncoding", std::nullopt);
  return build_font_encoding(*enc, encoding_font_kind(font_dict));
}

WidthMap PDFCIDFont::parse_widths(const PDFDict& font_dict) {
  WidthMap widths;
  if (const PDFObject* w = font_dict.get("W")) widths = get_widths(*w);
  // An empty W, or one that yields no widths, does not hide Widths.
  if (!widths.empty()) return widths;
  const PDFObject* ws = font_dict.get("Widths");
  if (!ws || ws->type() != PDFObject::Type::Array) return widths;
  // Id of the first item of Widths; it stays 0 when FirstChar is missing or not an integer.
  std::int64_t first = 0;
  if (const PDFObject* fc = font_dict.get("FirstChar")) {
    if (const std::int64_t* i = fc->if_int()) first = *i;
  }
  return get_simple_widths(*ws, first);
}

// The vertical default is the second DW2 element, an advance down the page and therefore negative
// (-1000). The horizontal one is DW or 1000. The result is in glyph units, before any Type3 scale.
double PDFCIDFont::get_default_width(const PDFDict& font_dict, bool vertical) {
  if (vertical) return dw2_element(font_dict, 1).value_or(-1000);
  return get_number(font_dict, "DW").value_or(1000);
}

std::pair<std::map<std::uint32_t, VerticalDisp>, VerticalDisp> PDFCIDFont::parse_vertical_disps(
    const PDFDict& font_dict, bool vertical) {
  // The first DW2 element is the vertical displacement, 880 when absent. Horizontal fonts get 0,
  // which char_disp does not read for them.
  const double vy = vertical ? dw2_element(font_dict, 0).value_or(880) : 0;
  return {{}, VerticalDisp{std::nullopt, vy}};
}

double PDFCIDFont::get_descent_from_descriptor(const PDFDict& font_dict) {
  const PDFDict* desc = get_dict(font_dict, "FontDescriptor");
  if (!desc) return -0.25;
  // Descent is in thousandths, so -250 becomes -0.25, the same value a missing entry gets.
  if (auto d = get_number(*desc, "Descent")) return *d / 1000;
  return -0.25;
}

// Gives the factor that turns a glyph-space width into thousandths. With a FontMatrix starting at
// 0.01 the scale is 10, so a width of 50 counts as 500 and char_width gives 0.5.
double PDFCIDFont::glyph_unit_scale(const PDFDict& font_dict) {
  const PDFObject* st = font_dict.get("Subtype");
  const std::string* subtype = st ? st->if_name() : nullptr;
  if (!subtype || *subtype != "Type3") return 1;
  const PDFObject* fm = font_dict.get("FontMatrix");
  const PDFArray* arr = fm ? fm->if_array() : nullptr;
  if (!arr || arr->size() != 6) return 1;
  // Widths of a Type3 font are in its own glyph space; the matrix's horizontal scale maps them
  // to text space (the usual 0.001 leaves them as they are).
  const std::optional<double> a = (*arr)[0].number();
  if (!a || !std::isfinite(*a)) return 1;
  const double scale = *a * 1000;
  // A finite but huge matrix entry such as 1e306 overflows to infinity when multiplied, hence the
  // second check.
  return std::isfinite(scale) ? scale : 1;
}

PDFCIDFont PDFCIDFont::new_with_ttf_and_cid2unicode(
    const PDFDict& font_dict, std::optional<std::span<const std::uint8_t>> tounicode_data,
    const FontDataSource& ttf_data, bool is_type0, std::optional<std::string> fallback_fontname,
    std::shared_ptr<const EncodingTable> cid2unicode_override, const SharedFontParts& parts) {
  PDFCIDFont f;
  f.cmap_ = get_cmap_from_spec(font_dict);
  // Has to be set before the default width and the displacements are read, as both depend on it.
  f.vertical_ = f.cmap_.is_vertical();
  f.unicode_map_ = choose_unicode_map(font_dict, tounicode_data, ttf_data, parts);
  // A composite font keeps cid2unicode_ null. That null is what sends decode_into to the character
  // map instead of taking one id per byte.
  if (!is_type0) {
    const PDFObject* enc = font_dict.get("Encoding");
    // An encoding handed in by the caller wins over whatever the dictionary says.
    if (cid2unicode_override) {
      f.cid2unicode_ = std::move(cid2unicode_override);
    } else if (!enc || enc->if_name()) {
      // A base encoding by its name: one table shared by every font.
      f.cid2unicode_ = shared_base_encoding(enc ? *enc->if_name() : "StandardEncoding");
    } else if (auto table = build_cid2unicode(font_dict)) {
      f.cid2unicode_ = std::make_shared<const EncodingTable>(std::move(*table));
    }
  }
  f.widths_ = parts.widths ? parts.widths
                           : std::make_shared<const WidthMap>(parse_widths(font_dict));
  f.default_width_ = get_default_width(font_dict, f.vertical_);
  // The scale goes into default_width_ once, here, so later code must not apply it to the default
  // again. The widths in widths_ stay unscaled because other fonts may share the table; they are
  // multiplied when read.
  if (const double scale = glyph_unit_scale(font_dict); scale != 1) {
    f.width_scale_ = scale;
    f.default_width_ *= scale;
  }
  auto [disps, default_disp] = parse_vertical_disps(font_dict, f.vertical_);
  f.disps_ = std::move(disps);
  f.default_disp_ = default_disp;
  f.descent_ = get_descent_from_descriptor(font_dict);
  f.basefont_ = read_name(font_dict.get("BaseFont"));
  if (const PDFDict* desc = get_dict(font_dict, "FontDescriptor"))
    f.fontname_ = read_name(desc->get("FontName"));
  // The name comes from the descriptor, then BaseFont, then the caller's fallback. BaseFont is
  // copied, not moved, because the metrics lookup below still needs it.
  if (!f.fontname_) {
    f.named_by_resource_ = !f.basefont_ && fallback_fontname;
    f.fontname_ = f.basefont_ ? f.basefont_ : std::move(fallback_fontname);
  }
  if (f.basefont_) f.base_metrics_ = get_font_metrics(*f.basefont_);
  // Reads the maps, widths, scale, default and metrics set above, so a field changed after this
  // call would not reach the ids below 256.
  f.build_direct_tables();
  return f;
}

void PDFCIDFont::build_direct_tables() {
  // What lookup_width gives, with the table read in one pass rather than searched for each id.
  std::bitset<kDirectIds> given;
  widths_->for_each_below(kDirectIds, [&](std::uint32_t id, double w) {
    direct_width_[id] = w * width_scale_ * 0.001;
    // Marks ids with a width of their own, so that the second loop does not replace them with a
    // fallback.
    given.set(id);
  });
  for (std::uint32_t cid = 0; cid < kDirectIds; ++cid) {
    if (given[cid]) continue;
    double w = default_width_ * 0.001;
    if (base_metrics_) {
      // No is_unicode_scalar check is needed as in lookup_width: ids below 256 lie far under the
      // surrogates.
      if (auto b = base_metrics_->width(static_cast<char32_t>(cid))) w = *b * 0.001;
    }
    direct_width_[cid] = w;
  }
  // What lookup_unichr gives, appended where it stands.
  direct_texts_.clear();
  for (std::uint32_t cid = 0; cid < kDirectIds; ++cid) {
    // The start is noted before anything is appended, so an id without text gets an empty span. If
    // 65 is the first id with text, "A", 66 has none and 67 has "fi", the starts from 65 to 68 are
    // 0, 1, 1, 3.
    direct_text_at_[cid] = static_cast<std::uint32_t>(direct_texts_.size());
    bool has = false;
    if (unicode_map_) {
      if (auto text = unicode_map_->get_unichr(cid)) {
        direct_texts_ += *text;
        has = true;
      }
    }
    if (!has && cid2unicode_) {
      if (const std::string* t = cid2unicode_->get(static_cast<std::uint8_t>(cid))) {
        direct_texts_ += *t;
        has = true;
      }
    }
    // Kept apart from the span's length, because a map may give an empty text, which differs from
    // having none.
    direct_has_text_[cid] = has;
  }
  // One entry past the last id, so that unichr_view can read the end of id 255 like that of the
  // others.
  direct_text_at_[kDirectIds] = static_cast<std::uint32_t>(direct_texts_.size());
}

PDFCIDFont PDFCIDFont::create(const PDFDict& font_dict,
                              std::optional<std::span<const std::uint8_t>> tounicode_data) {
  return new_with_ttf_and_cid2unicode(font_dict, tounicode_data, {}, false, std::nullopt, nullptr);
}

// Appends to `out` without clearing it. With a simple-font encoding each byte is its own id, so
// bytes 0x41 0x42 give 65 and 66, and the character map is not consulted.
void PDFCIDFont::decode_into(std::span<const std::uint8_t> data,
                             std::vector<std::uint32_t>& out) const {
  if (cid2unicode_) {
    out.insert(out.end(), data.begin(), data.end());
    return;
  }
  cmap_.decode_into(data, out);
}

std::vector<std::uint32_t> PDFCIDFont::decode(std::span<const std::uint8_t> data) const {
  std::vector<std::uint32_t> out;
  decode_into(data, out);
  return out;
}

std::optional<std::string> PDFCIDFont::to_unichr(std::uint32_t cid) const {
  std::string scratch;
  const auto view = unichr_view(cid, scratch);
  if (!view) return std::nullopt;
  // Below kDirectIds the view points into the font and scratch is still empty, so the text is
  // copied. For larger ids the view is of scratch itself, which can be moved out.
  return cid < kDirectIds ? std::string(*view) : std::move(scratch);
}

std::optional<std::string> PDFCIDFont::lookup_unichr(std::uint32_t cid) const {
  if (unicode_map_) {
    if (auto text = unicode_map_->get_unichr(cid)) return text;
  }
  // The bound keeps the cast from wrapping: without it id 0x141 would be given the text of 0x41.
  if (cid2unicode_ && cid < 256) {
    if (const std::string* t = cid2unicode_->get(static_cast<std::uint8_t>(cid))) return *t;
  }
  return std::nullopt;
}

// Tries the font's own widths, then the standard metrics, then the default, and returns text space
// units: 500 gives 0.5. The Type3 scale applies to the first alone, as the metrics are already in
// thousandths and the default was scaled during construction. build_direct_tables repeats this
// order and has to change with it.
double PDFCIDFont::lookup_width(std::uint32_t cid) const {
  if (auto w = widths_->find(cid)) return *w * width_scale_ * 0.001;
  if (base_metrics_ && is_unicode_scalar(cid)) {
    if (auto w = base_metrics_->width(static_cast<char32_t>(cid))) return *w * 0.001;
  }
  return default_width_ * 0.001;
}

std::uint64_t PDFCIDFont::size_estimate() const {
  // About what one entry of a map costs (a node with its key and value).
  constexpr std::uint64_t kEntryBytes = 64;
  std::uint64_t bytes = sizeof(PDFCIDFont) + direct_texts_.capacity() +
                        kEntryBytes * disps_.size();
  // Null for the identity maps, which hold no tables to count.
  if (const CMap* m = cmap_.as_cmap()) {
    bytes += sizeof(CMap) + kEntryBytes * (m->attrs.size() + m->code1_to_cid.size() +
                                           m->code2_to_cid.size() + m->code_to_cid.size() +
                                           m->ranges.size());
  }
  if (unicode_map_) {
    if (const UnicodeMap* m = unicode_map_->as_unicode_map()) bytes += m->size_estimate();
  }
  if (cid2unicode_) bytes += cid2unicode_->size_estimate();
  if (widths_) bytes += widths_->size_estimate();
  return bytes;
}

// Slots are fixed: widths, text map, encoding. A part that is absent, or a text map without a
// table of its own, leaves a null id and 0 bytes. The sizes come from the same calls as in
// size_estimate, so subtracting them from its total cannot go below zero.
std::array<PDFCIDFont::SharedPartSize, 3> PDFCIDFont::shared_parts() const {
  std::array<SharedPartSize, 3> parts{};
  if (widths_) parts[0] = {widths_.get(), widths_->size_estimate()};
  if (unicode_map_) {
    if (const UnicodeMap* m = unicode_map_->as_unicode_map()) parts[1] = {m, m->size_estimate()};
  }
  if (cid2unicode_) parts[2] = {cid2unicode_.get(), cid2unicode_->size_estimate()};
  return parts;
}

std::optional<std::string_view> PDFCIDFont::fontname() const {
  if (fontname_) return *fontname_;
  if (basefont_) return *basefont_;
  return std::nullopt;
}

// Horizontal advances come from char_width, already in text space, whereas vertical displacements
// are handed out in glyph units as read.
CharDisp PDFCIDFont::char_disp(std::uint32_t cid) const {
  if (!vertical_) return CharDisp{CharDisp::Horizontal{char_width(cid)}};
  const auto it = disps_.find(cid);
  const VerticalDisp& d = it != disps_.end() ? it->second : default_disp_;
  return CharDisp{CharDisp::Vertical{d.first, d.second}};
}

}  // namespace quarnel
