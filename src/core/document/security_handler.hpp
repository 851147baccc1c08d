// PDFSecurityHandler: the decryption interface of an encrypted document. The document owns at
// most one and calls it from any number of threads at once, so implementations keep no mutable
// state (each call makes its own cipher contexts). Decryption never fails: damaged data comes
// back as whatever the cipher makes of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/object.hpp"

namespace quarnel {

class PDFSecurityHandler {
 public:
  virtual ~PDFSecurityHandler() = default;
  virtual std::vector<std::uint8_t> decrypt(std::uint32_t objid, std::uint16_t genno,
                                            std::span<const std::uint8_t> data,
                                            const PDFDict* attrs) const = 0;
  // A string is decrypted as data without a stream dictionary, a stream with its own.
  virtual std::vector<std::uint8_t> decrypt_string(std::uint32_t objid, std::uint16_t genno,
                                                   std::span<const std::uint8_t> data) const {
    return decrypt(objid, genno, data, nullptr);
  }
  virtual std::vector<std::uint8_t> decrypt_stream(std::uint32_t objid, std::uint16_t genno,
                                                   std::span<const std::uint8_t> data,
                                                   const PDFDict& attrs) const {
    return decrypt(objid, genno, data, &attrs);
  }
};

}  // namespace quarnel
