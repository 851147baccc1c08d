// PDFResourceManager: the per-job resource manager. The interpreter holds one for the run but
// never consults it; only the Python layer asks it for font ids.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "model/object.hpp"

namespace quarnel {

class PDFResourceManager {
 public:
  static PDFResourceManager with_caching(bool caching) { return PDFResourceManager(caching); }

  // A font id: the cached one for `objid` when caching, else the next one (ids start at 1).
  std::uint64_t get_font(std::optional<std::uint64_t> objid, const PDFDict& /*font_dict*/) {
    if (objid && caching) {
      auto it = cached_fonts.find(*objid);
      if (it != cached_fonts.end()) return it->second;
    }
    std::uint64_t id = next_font_id++;
    if (objid && caching) cached_fonts.emplace(*objid, id);
    return id;
  }

  bool caching = false;
  std::unordered_map<std::uint64_t, std::uint64_t> cached_fonts;
  std::uint64_t next_font_id = 1;

 private:
  explicit PDFResourceManager(bool c) : caching(c) {}
};

}  // namespace quarnel
