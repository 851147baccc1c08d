// Fonts of real files, built the way page interpretation builds them: every entry of a page's
// "Font" resources through the document font factory, and the strings a page shows, decoded by
// the font the text state holds when they are shown.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "font/cid_font.hpp"
#include "font/font_test_util.hpp"
#include "interp/device.hpp"
#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "interp/interpreter.hpp"
#include "shared_corpus.hpp"

namespace quarnel::test {

namespace fs = std::filesystem;

inline fs::path corpus_dir() { return quarnel::testing_support::shared_corpus_dir(); }

inline fs::path fixture_dir() {
  return fs::path(QUARNEL_SOURCE_DIR) / "tests" / "fixtures" / "fonts_real";
}

// One shown string: the resource name of its font, its text (ids without text are left out)
// and its advance in text space without spacing or scaling.
struct ShownText {
  std::string font;
  std::string text;
  double width = 0;
};

struct TextRecorder : PDFDevice {
  std::vector<ShownText> shown;

  void render_string(PDFTextState& ts, std::span<const PDFTextSeqItem> seq, const PDFColorSpace&,
                     const PDFGraphicState&) {
    if (!ts.font) return;
    ShownText out{ts.fontname.value_or(""), "", 0};
    for (const PDFTextSeqItem& item : seq) {
      if (item.is_number) continue;
      const auto* p = reinterpret_cast<const std::uint8_t*>(item.bytes.data());
      for (std::uint32_t cid : ts.font->decode({p, item.bytes.size()})) {
        if (auto t = ts.font->to_unichr(cid)) out.text += *t;
        out.width += ts.font->char_width(cid);
      }
    }
    shown.push_back(std::move(out));
  }
};

class RealFile {
 public:
  // Fails the calling test (through the returned flag) when the file does not open.
  explicit RealFile(const fs::path& path, const std::string& password = "") {
    auto doc = PDFDocument::new_from_mmap_with_cache(path, password,
                                                     PDFDocument::kDefaultObjectCacheCapacity);
    if (!doc) return;
    doc_ = *doc;
    source_ = std::make_unique<DocumentContentSource>(doc_);
    auto it = PDFPage::create_pages(*doc_);
    while (auto page = it.next()) {
      if (*page) pages_.push_back(std::move(**page));
    }
  }

  bool ok() const { return doc_ && !pages_.empty(); }
  std::size_t page_count() const { return pages_.size(); }

  const std::shared_ptr<const PDFDocument>& document() const { return doc_; }

  // Every font resource of page `index`, by resource name, built through `source` (by default
  // the file's own).
  std::map<std::string, std::shared_ptr<const PDFCIDFont>> fonts(
      std::size_t index, const DocumentContentSource* source = nullptr) const {
    if (!source) source = source_.get();
    std::map<std::string, std::shared_ptr<const PDFCIDFont>> out;
    const PDFObject* fonts = pages_.at(index).resources.get("Font");
    std::shared_ptr<const PDFObject> holder;
    if (fonts && fonts->if_ref()) {
      holder = source->resolve(*fonts->if_ref());
      fonts = holder.get();
    }
    if (!fonts || !fonts->if_dict()) return out;
    const FontFactory factory = document_font_factory();
    for (const auto& [name, value] : *fonts->if_dict()) {
      if (auto font = factory(name, value, source, std::nullopt))
        out.emplace(name, std::move(font));
    }
    return out;
  }

  // The strings page `index` shows, in content order.
  std::vector<ShownText> shown(std::size_t index) const {
    TextRecorder device;
    auto mgr = PDFResourceManager::with_caching(false);
    InterpreterOptions options;
    options.font_factory = document_font_factory();
    PDFPageInterpreter<TextRecorder> interp(mgr, device, std::move(options));
    interp.process_page(content_page_from(pages_.at(index), doc_.get()), source_.get());
    return device.shown;
  }

  // The text of every shown string of page `index`, concatenated.
  std::string text(std::size_t index) const {
    std::string out;
    for (const ShownText& s : shown(index)) out += s.text;
    return out;
  }

 private:
  std::shared_ptr<const PDFDocument> doc_;
  std::unique_ptr<DocumentContentSource> source_;
  std::vector<PDFPage> pages_;
};

// The text of the ids that `bytes` decode to.
inline std::string decode_text(const PDFCIDFont& font, std::string_view bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::uint32_t cid : font.decode({p, bytes.size()})) {
    if (auto t = font.to_unichr(cid)) out += *t;
  }
  return out;
}

}  // namespace quarnel::test

namespace quarnel::test {

// The font of `fonts` whose font name ends with `suffix` (subset tags differ between runs of
// the tools); nullptr when none does.
inline std::shared_ptr<const PDFCIDFont> font_named(
    const std::map<std::string, std::shared_ptr<const PDFCIDFont>>& fonts,
    std::string_view suffix) {
  for (const auto& [name, font] : fonts) {
    const std::string_view n = font->fontname().value_or("");
    if (n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix) return font;
  }
  return nullptr;
}

// The text of every string shown in the font whose resource name is `resource`.
inline std::string text_in(const std::vector<ShownText>& shown, std::string_view resource) {
  std::string out;
  for (const ShownText& s : shown) {
    if (s.font == resource) out += s.text;
  }
  return out;
}

inline std::string resource_of(const std::map<std::string, std::shared_ptr<const PDFCIDFont>>& fonts,
                               const std::shared_ptr<const PDFCIDFont>& font) {
  for (const auto& [name, f] : fonts) {
    if (f == font) return name;
  }
  return {};
}

inline bool is_horizontal_width(const PDFCIDFont& font, std::uint32_t cid, double width) {
  const CharDisp d = font.char_disp(cid);
  const auto* h = std::get_if<CharDisp::Horizontal>(&d.value);
  return h && std::abs(h->width - width) < 1e-9;
}

}  // namespace quarnel::test
