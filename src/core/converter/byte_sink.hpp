// Byte sinks the converters write to: `write_all(bytes)` writes everything or reports the
// failure, `flush()` pushes buffered bytes on. ByteBuffer is the in-memory sink of the text
// road; it grows as needed and never fails.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace quarnel {

class ByteBuffer {
 public:
  bool write_all(std::string_view bytes) {
    data_.append(bytes);
    return true;
  }
  bool flush() { return true; }

  const std::string& bytes() const { return data_; }
  std::string take() { return std::move(data_); }
  std::size_t size() const { return data_.size(); }

 private:
  std::string data_;
};

// The sink a converter holds, whether it holds it by value or through a pointer.
template <typename W>
auto& sink_of(W& w) {
  if constexpr (std::is_pointer_v<W>) {
    return *w;
  } else {
    return w;
  }
}

// A borrowed reference to any byte sink, so that the bodies of the markup converters compile
// once for every sink type. Valid while the sink lives.
class SinkRef {
 public:
  SinkRef() = default;
  template <typename S>
  explicit SinkRef(S& sink)
      : obj_(&sink),
        write_(+[](void* o, std::string_view b) { return static_cast<S*>(o)->write_all(b); }) {}
  bool write_all(std::string_view bytes) const { return write_(obj_, bytes); }

 private:
  void* obj_ = nullptr;
  bool (*write_)(void*, std::string_view) = nullptr;
};

}  // namespace quarnel
