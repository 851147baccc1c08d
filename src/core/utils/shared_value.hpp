// SharedValue<T>: an optional, immutable T held by reference count, in one pointer. Many layout
// objects carry the same font name, tag, colour-space name or colour components (every character
// drawn in one style); a page makes each once and its objects share it, instead of each object
// holding (and allocating) its own copy.
//
// Reads look like std::optional's: has_value(), operator bool, *, ->, value(), value_or(), and
// comparison with another handle, a T, an optional T or std::nullopt (by value, never by identity).
//
// Thread-safety: the value never changes after construction, and the count is atomic, so handles
// to one value may be copied and dropped on any threads at once. A handle object itself is no
// more thread-safe than a pointer.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quarnel {

template <typename T>
class SharedValue {
 public:
  using value_type = T;

  constexpr SharedValue() noexcept = default;
  constexpr SharedValue(std::nullopt_t) noexcept {}
  SharedValue(const T& v) : node_(new Node(v)) {}
  SharedValue(T&& v) : node_(new Node(std::move(v))) {}
  // Anything a T is made from implicitly (a string literal for a string, a braced list).
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, SharedValue> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             std::is_convertible_v<U &&, T>)
  SharedValue(U&& v) : node_(new Node(T(std::forward<U>(v)))) {}
  SharedValue(const std::optional<T>& v) : node_(v ? new Node(*v) : nullptr) {}
  SharedValue(std::optional<T>&& v) : node_(v ? new Node(std::move(*v)) : nullptr) {}
  // A value kept for the life of the program (a few fixed values made once): its handles share
  // it without counting, so no two threads ever write to its count.
  static SharedValue constant(T v) {
    SharedValue s(std::move(v));
    s.node_->immortal = true;
    return s;
  }

  SharedValue(const SharedValue& o) noexcept : node_(o.node_) { retain(); }
  SharedValue(SharedValue&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  SharedValue& operator=(const SharedValue& o) noexcept {
    if (node_ != o.node_) {
      o.retain();
      release();
      node_ = o.node_;
    }
    return *this;
  }
  SharedValue& operator=(SharedValue&& o) noexcept {
    if (this != &o) {
      release();
      node_ = std::exchange(o.node_, nullptr);
    }
    return *this;
  }
  SharedValue& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  ~SharedValue() { release(); }

  void reset() noexcept {
    release();
    node_ = nullptr;
  }

  bool has_value() const noexcept { return node_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const T& operator*() const noexcept { return node_->value; }
  const T* operator->() const noexcept { return &node_->value; }
  const T& value() const {
    if (!node_) throw std::bad_optional_access();
    return node_->value;
  }
  template <typename U>
  T value_or(U&& other) const {
    return node_ ? node_->value : static_cast<T>(std::forward<U>(other));
  }
  // The value, or a default-made T when there is none.
  const T& get() const noexcept {
    // Made in static storage, so that the first call allocates nothing (it may be the one to
    // meet memory running out, and cannot throw), and never destroyed: read by any thread, up
    // to the end.
    alignas(T) static unsigned char storage[sizeof(T)];
    static const T& empty = *::new (static_cast<void*>(storage)) T{};
    return node_ ? node_->value : empty;
  }
  std::optional<T> to_optional() const {
    return node_ ? std::optional<T>(node_->value) : std::nullopt;
  }
  operator std::optional<T>() const { return to_optional(); }
  // True when both handles share one value (a cheap test before comparing values).
  bool same_as(const SharedValue& o) const noexcept { return node_ == o.node_; }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    if (a.node_ == b.node_) return true;
    if (!a.node_ || !b.node_) return false;
    return a.node_->value == b.node_->value;
  }
  friend bool operator==(const SharedValue& a, std::nullopt_t) noexcept { return !a.node_; }
  friend bool operator==(const SharedValue& a, const std::optional<T>& b) {
    if (!a.node_ || !b) return !a.node_ && !b;
    return a.node_->value == *b;
  }
  friend bool operator==(const SharedValue& a, const T& b) {
    return a.node_ && a.node_->value == b;
  }
  template <std::size_t N>
    requires std::is_same_v<T, std::string>
  friend bool operator==(const SharedValue& a, const char (&b)[N]) {
    return a.node_ && a.node_->value == b;
  }

 private:
  struct Node {
    template <typename... A>
    explicit Node(A&&... a) : value(std::forward<A>(a)...) {}
    mutable std::atomic<std::size_t> refs{1};
    bool immortal = false;
    const T value;
  };

  void retain() const noexcept {
    if (node_ && !node_->immortal) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (node_ && !node_->immortal && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete node_;
  }

  Node* node_ = nullptr;
};

// A text held the same way that is never absent: an empty handle reads as the empty text. It reads
// as a `const std::string&` or a `std::string_view` wherever one is expected.
class SharedString {
 public:
  SharedString() = default;
  SharedString(std::string s) : v_(std::move(s)) {}
  SharedString(const char* s) : v_(std::string(s)) {}
  explicit SharedString(std::string_view s) : v_(std::string(s)) {}
  explicit SharedString(SharedValue<std::string> v) : v_(std::move(v)) {}

  const std::string& str() const noexcept { return v_.get(); }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  const std::string& operator*() const noexcept { return str(); }
  const std::string* operator->() const noexcept { return &str(); }
  bool empty() const noexcept { return str().empty(); }
  std::size_t size() const noexcept { return str().size(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  bool same_as(const SharedString& o) const noexcept { return v_.same_as(o.v_); }
  static SharedString constant(std::string s) {
    return SharedString(SharedValue<std::string>::constant(std::move(s)));
  }

  friend bool operator==(const SharedString& a, const SharedString& b) {
    return a.v_.same_as(b.v_) || a.str() == b.str();
  }
  friend bool operator==(const SharedString& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedString& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedString& a, const char* b) { return a.str() == b; }
  template <typename Stream>
    requires requires(Stream& os, const std::string& t) { os << t; }
  friend Stream& operator<<(Stream& os, const SharedString& s) {
    os << s.str();
    return os;
  }

 private:
  SharedValue<std::string> v_;
};

}  // namespace quarnel
