// SharedDict: a dictionary held shared and read-only. Pages that name one resource dictionary
// hold that one dictionary, not a copy each: a book whose every page shares a dictionary
// listing thousands of images would otherwise pay for the whole list on every page.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "model/object.hpp"

namespace quarnel {

class SharedDict {
 public:
  SharedDict() = default;
  // A dictionary of one's own (tests, pages whose dictionary is written in place).
  SharedDict(PDFDict dict)  // NOLINT(google-explicit-constructor): reads like the map it holds
      : p_(dict.empty() ? nullptr : std::make_shared<const PDFDict>(std::move(dict))) {}
  explicit SharedDict(std::shared_ptr<const PDFDict> dict) : p_(std::move(dict)) {}

  const PDFDict& operator*() const { return p_ ? *p_ : empty_dict(); }
  const PDFDict* operator->() const { return &**this; }
  // The shared dictionary; null for an empty one that nothing shares.
  const std::shared_ptr<const PDFDict>& shared() const { return p_; }

  const PDFObject* get(std::string_view key) const { return (**this).get(key); }
  bool contains(std::string_view key) const { return (**this).contains(key); }
  std::size_t size() const { return (**this).size(); }
  bool empty() const { return (**this).empty(); }
  auto begin() const { return (**this).begin(); }
  auto end() const { return (**this).end(); }

 private:
  static const PDFDict& empty_dict() {
    // Never destroyed: pages may be read by threads that outlive static destruction.
    static const PDFDict& kEmpty = *new PDFDict();
    return kEmpty;
  }
  std::shared_ptr<const PDFDict> p_;
};

}  // namespace quarnel
