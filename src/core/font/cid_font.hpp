// PDFCIDFont: every font resource, simple (Type1, TrueType, Type3) or composite (Type0), built
// from its font dictionary (ISO 32000-1, 9.6 and 9.7). Construction reads the dictionary as it
// stands (the caller resolves the entries that matter), never fails, and falls back to a fixed
// default for every missing or malformed entry. A built font is immutable and may be read from
// any thread.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "font/cmap.hpp"
#include "font/encoding_db.hpp"
#include "font/font_metrics.hpp"
#include "font/pdf_font.hpp"
#include "font/unicode_map.hpp"
#include "font/width_map.hpp"
#include "model/object.hpp"

namespace quarnel {

// Font-program bytes supplied on demand: construction calls it at most once, and only when it
// actually reads the program, so a font that never needs its embedded TrueType data never
// decodes it. An empty function, or one returning nothing, means no data.
using FontDataSource = std::function<std::optional<PdfBytes>()>;

// Parts of a font that the caller of its builder read, and may share among the fonts built from
// one object; a part left empty is read from the dictionary and the data passed in.
struct SharedFontParts {
  // The width table.
  std::shared_ptr<const WidthMap> widths;
  // The text map of the ToUnicode data, nullptr when it gives none; with it the data passed in
  // is not read.
  std::function<std::shared_ptr<const UnicodeMap>()> tounicode_map;
  // The text map of the embedded TrueType program, nullptr when there is none or it cannot be
  // read; asked for only when the text needs it, and with it the program is not read.
  std::function<std::shared_ptr<const UnicodeMap>()> truetype_map;
};

// A displacement for vertical writing: (vx when given, vy), glyph units.
using VerticalDisp = std::pair<std::optional<double>, double>;

class PDFCIDFont final : public PDFFont {
 public:
  // The font of one font resource, with the parts the caller read in `parts`.
  static PDFCIDFont new_with_ttf_and_cid2unicode(
      const PDFDict& font_dict, std::optional<std::span<const std::uint8_t>> tounicode_data,
      const FontDataSource& ttf_data, bool is_type0, std::optional<std::string> fallback_fontname,
      std::shared_ptr<const EncodingTable> cid2unicode_override,
      const SharedFontParts& parts = {});
  // No TrueType data, simple-font encoding always built, no fallback name.
  static PDFCIDFont create(const PDFDict& font_dict,
                           std::optional<std::span<const std::uint8_t>> tounicode_data);

  PDFCIDFont(PDFCIDFont&&) noexcept = default;
  PDFCIDFont& operator=(PDFCIDFont&&) noexcept = default;

  // Character ids of a shown string: one per byte for simple fonts, else by the character map.
  std::vector<std::uint32_t> decode(std::span<const std::uint8_t> data) const;
  void decode_into(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& out) const;

  std::optional<std::string> to_unichr(std::uint32_t cid) const override;
  // The text of `cid` without building a string: for ids below kDirectIds a view into the font
  // (valid while the font lives), for the others a view of `scratch`, which receives the text.
  std::optional<std::string_view> unichr_view(std::uint32_t cid, std::string& scratch) const {
    if (cid < kDirectIds) {
      if (!direct_has_text_[cid]) return std::nullopt;
      return std::string_view(direct_texts_.data() + direct_text_at_[cid],
                              direct_text_at_[cid + 1] - direct_text_at_[cid]);
    }
    auto text = lookup_unichr(cid);
    if (!text) return std::nullopt;
    scratch = std::move(*text);
    return std::string_view(scratch);
  }
  double char_width(std::uint32_t cid) const override {
    return cid < kDirectIds ? direct_width_[cid] : lookup_width(cid);
  }
  double default_width() const override { return default_width_; }
  // In glyph units of the font's own glyph space (a Type3 font's FontMatrix is applied by
  // char_width and default_width, not here).
  const WidthMap& widths() const override { return widths_ ? *widths_ : PDFFont::widths(); }
  std::optional<std::string_view> fontname() const override;
  // Whether the name is the resource name the font was built under (it names none of its own):
  // only then is the same value under another name another font.
  bool named_by_resource() const { return named_by_resource_; }
  bool is_vertical() const override { return vertical_; }
  CharDisp char_disp(std::uint32_t cid) const override;
  double get_descent() const override { return descent_; }

  // About what the font holds, in bytes, the parts it shares with other fonts included (in
  // full: the estimate never falls short).
  std::uint64_t size_estimate() const;
  // The parts of it other fonts may share (its width table, text map and text table), each with
  // about what it holds; size_estimate() less these is what the font holds of its own.
  struct SharedPartSize {
    const void* id = nullptr;
    std::uint64_t bytes = 0;
  };
  std::array<SharedPartSize, 3> shared_parts() const;

  const DynCMap& cmap() const { return cmap_; }
  const std::optional<DynUnicodeMap>& unicode_map() const { return unicode_map_; }
  const std::shared_ptr<const EncodingTable>& cid2unicode() const { return cid2unicode_; }
  const std::map<std::uint32_t, VerticalDisp>& disps() const { return disps_; }
  const VerticalDisp& default_disp() const { return default_disp_; }
  const std::optional<std::string>& basefont() const { return basefont_; }

  // The steps of construction, each reading the font dictionary alone.
  static DynCMap get_cmap_from_spec(const PDFDict& font_dict);
  static std::optional<std::string> get_cidcoding(const PDFDict& font_dict);
  static std::optional<EncodingTable> build_cid2unicode(const PDFDict& font_dict);
  static std::optional<std::vector<DiffEntry>> parse_differences(const PDFObject& value) {
    return parse_encoding_differences(value);
  }
  // "W" when it gives any width, else "Widths" from FirstChar to LastChar (at most 256 items).
  static WidthMap parse_widths(const PDFDict& font_dict);
  static double get_default_width(const PDFDict& font_dict, bool vertical);
  static std::pair<std::map<std::uint32_t, VerticalDisp>, VerticalDisp> parse_vertical_disps(
      const PDFDict& font_dict, bool vertical);
  static double get_descent_from_descriptor(const PDFDict& font_dict);
  // What one glyph unit of this font's widths is in thousandths of text space: 1 except for a
  // Type3 font, whose glyph space is given by its FontMatrix.
  static double glyph_unit_scale(const PDFDict& font_dict);

 private:
  PDFCIDFont() = default;

  // Ids below this have their text and width looked up once, when the font is built: one-byte
  // codes are the bulk of what pages show, and the maps behind them cost a search per glyph.
  static constexpr std::uint32_t kDirectIds = 256;
  std::optional<std::string> lookup_unichr(std::uint32_t cid) const;
  double lookup_width(std::uint32_t cid) const;
  // Fills the direct tables from the maps; the last step of construction.
  void build_direct_tables();

  DynCMap cmap_;
  std::optional<DynUnicodeMap> unicode_map_;
  std::shared_ptr<const EncodingTable> cid2unicode_;
  bool vertical_ = false;
  double default_width_ = 1000;
  // Shared with every font built from the same width object; never null once built.
  std::shared_ptr<const WidthMap> widths_;
  // What a width of `widths_` is multiplied by (a Type3 font's FontMatrix), so that the shared
  // table stays as read.
  double width_scale_ = 1;
  std::map<std::uint32_t, VerticalDisp> disps_;
  VerticalDisp default_disp_{std::nullopt, 0};
  double descent_ = -0.25;
  std::optional<std::string> basefont_;
  std::optional<std::string> fontname_;
  bool named_by_resource_ = false;
  // Standard metrics of `basefont_`, looked up once: the width fallback for ids without one.
  const FontMetrics* base_metrics_ = nullptr;
  // What lookup_width and lookup_unichr give for the ids below kDirectIds; the text of id i is
  // direct_texts_[direct_text_at_[i], direct_text_at_[i + 1]) when direct_has_text_[i].
  std::array<double, kDirectIds> direct_width_{};
  std::array<std::uint32_t, kDirectIds + 1> direct_text_at_{};
  std::bitset<kDirectIds> direct_has_text_;
  std::string direct_texts_;
};

}  // namespace quarnel
