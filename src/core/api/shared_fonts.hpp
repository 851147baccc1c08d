// SharedFonts: the fonts of one extraction call, built once and shared read-only by all of its
// workers and pages, instead of once per page (or twice, where tables probe a page for edges
// first). A font is keyed by where its value is written (its object when given by reference,
// else the object holding it in place and the way there) and by its resource name: the name is
// the fallback font name, so the same object under two names gives two fonts. A font with no
// such place (a dictionary made in memory) is built where it is met.
//
// Thread-safety: factory() may be called from any worker; built fonts are immutable. The cache
// lives as long as the call (or the page stream) that made it and must outlive its workers.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "interp/page_input.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class PDFCIDFont;

class SharedFonts {
 public:
  SharedFonts() = default;
  SharedFonts(const SharedFonts&) = delete;
  SharedFonts& operator=(const SharedFonts&) = delete;

  // The document's font factory with this cache in front of it.
  FontFactory factory();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  // By the font's place with its resource name a step past it: each step is self-delimiting,
  // so no other place and name give the same key.
  std::unordered_map<SourceKey, std::shared_ptr<const PDFCIDFont>, SourceKeyHash> fonts_;
};

}  // namespace quarnel
