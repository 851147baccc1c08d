// The RC4 stream cipher (ARCFOUR) of PDF encryption (ISO 32000-1, 7.6.2): one value is one
// continuing keystream, so processing "ab" equals processing "a" and then "b".
//
// An `Arcfour` is mutated by `process`; give it a single user at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

class Arcfour {
 public:
  // The key schedule. Keys come from file bytes through the security handlers, so a key of
  // the wrong length is refused with InvalidArgument "RC4 key must be 1-256 bytes" instead of
  // stopping the process.
  static Result<Arcfour> create(std::span<const std::uint8_t> key);

  // XORs `data` with the next keystream bytes; encryption and decryption are the same.
  std::vector<std::uint8_t> process(std::span<const std::uint8_t> data);
  // The same, in place (no allocation for callers that own the bytes).
  void process_in_place(std::span<std::uint8_t> data);

  const std::array<std::uint8_t, 256>& state() const { return state_; }
  std::uint8_t i() const { return i_; }
  std::uint8_t j() const { return j_; }

 private:
  Arcfour() = default;
  std::array<std::uint8_t, 256> state_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace quarnel
