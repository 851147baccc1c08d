// Owned<T>: a heap-held value with value semantics (deep copy). Layout objects hold figures,
// pages and line characters through it so that the item union stays small.
#pragma once

#include <memory>
#include <utility>

namespace quarnel {

template <typename T>
class Owned {
 public:
  Owned() : p_(std::make_unique<T>()) {}
  explicit Owned(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Owned(const Owned& o) : p_(std::make_unique<T>(*o.p_)) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  ~Owned() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;  // never null except after a move
};

}  // namespace quarnel
