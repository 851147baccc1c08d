// SharedFonts: the fonts of one extraction call, built once and shared read-only by all of its
// workers and pages, instead of once per page (or twice, where tables probe a page for edges
// first). A font given by reference is keyed by its object number and its resource name: the
// name is the fallback font name, so the same object under two names gives two fonts. Fonts
// given directly in a resource dictionary are built where they are met, as before.
//
// Thread-safety: factory() may be called from any worker; built fonts are immutable. The cache
// lives as long as the call (or the page stream) that made it and must outlive its workers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "interp/page_input.hpp"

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
  std::map<std::pair<std::uint32_t, std::string>, std::shared_ptr<const PDFCIDFont>, std::less<>>
      fonts_;
};

}  // namespace quarnel
