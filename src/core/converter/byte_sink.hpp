// Byte sinks the converters write to: `write_all(bytes)` writes everything or reports the
// failure, `flush()` pushes buffered bytes on. ByteBuffer is the in-memory sink of the text
// road; it grows as needed and never fails.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace quarnel
