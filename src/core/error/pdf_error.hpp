// PdfError: the one error type of the library. Every fallible operation returns
// `Result<T>` (a std::expected) carrying one of these; the display texts live in one place
// (pdf_error.cpp) and the Python layer turns them into exception messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quarnel {

class PdfError {
 public:
  // Declaration order is part of the contract (the Python layer and tests switch on it).
  enum class Kind : std::uint8_t {
    TokenError,
    UnexpectedEof,
    UnknownGlyph,
    InvalidUnicode,
    TypeError,
    KeyError,
    Io,
    ObjectNotFound,
    NoValidXRef,
    SyntaxError,
    NoPageLabels,
    NotInitialized,
    DecodeError,
    InvalidArgument,
    SaslPrepError,
    CMapNotFound,
    DestinationNotFound,
    EncryptionError,
    // A call stopped before its end (Ctrl-C, the process ending, workers that ended early).
    Cancelled,
    // Memory ran out while the work ran on threads that cannot throw to the caller; the Python
    // layer raises MemoryError for it.
    OutOfMemory,
    // The file is damaged (its cross-reference had to be rebuilt) and no page was found in it;
    // the page roads give this rather than read it as an empty document.
    DamagedNoPages,
  };

  static PdfError token_error(std::size_t pos, std::string msg);
  static PdfError unexpected_eof() { return PdfError(Kind::UnexpectedEof); }
  static PdfError unknown_glyph(std::string name) { return with_text(Kind::UnknownGlyph, std::move(name)); }
  static PdfError invalid_unicode(std::uint32_t value);
  // Both texts are static (string literals); the error keeps the pointers.
  static PdfError type_error(const char* expected, const char* got);
  static PdfError key_error(std::string key) { return with_text(Kind::KeyError, std::move(key)); }
  static PdfError io(std::error_code code);
  // An input/output error about a named file or folder, which the display text names.
  static PdfError io(std::error_code code, std::string path);
  static PdfError object_not_found(std::uint32_t objid);
  static PdfError no_valid_xref() { return PdfError(Kind::NoValidXRef); }
  static PdfError syntax_error(std::string msg) { return with_text(Kind::SyntaxError, std::move(msg)); }
  static PdfError no_page_labels() { return PdfError(Kind::NoPageLabels); }
  static PdfError not_initialized() { return PdfError(Kind::NotInitialized); }
  static PdfError decode_error(std::string msg) { return with_text(Kind::DecodeError, std::move(msg)); }
  static PdfError invalid_argument(std::string msg) { return with_text(Kind::InvalidArgument, std::move(msg)); }
  static PdfError saslprep_error(std::string msg) { return with_text(Kind::SaslPrepError, std::move(msg)); }
  static PdfError cmap_not_found(std::string name) { return with_text(Kind::CMapNotFound, std::move(name)); }
  static PdfError destination_not_found(std::string name) {
    return with_text(Kind::DestinationNotFound, std::move(name));
  }
  static PdfError encryption_error(std::string msg) { return with_text(Kind::EncryptionError, std::move(msg)); }
  static PdfError cancelled() { return PdfError(Kind::Cancelled); }
  // `where` completes "out of memory ...", e.g. "while working on page 3"; may be empty.
  static PdfError out_of_memory(std::string where) {
    return with_text(Kind::OutOfMemory, std::move(where));
  }

  static PdfError damaged_no_pages() { return PdfError(Kind::DamagedNoPages); }

  Kind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  // TokenError position.
  std::size_t pos() const { return pos_; }
  // The text payload: TokenError's msg, or the text of the text-carrying variants.
  const std::string& text() const { return text_; }
  // InvalidUnicode value or ObjectNotFound object number.
  std::uint32_t number() const { return static_cast<std::uint32_t>(pos_); }
  const char* expected() const { return expected_; }
  const char* got() const { return got_; }
  std::error_code io_code() const { return io_; }

  // The display text, e.g. "invalid token at position 17: invalid number".
  std::string to_string() const;

 private:
  explicit PdfError(Kind kind) : kind_(kind) {}
  static PdfError with_text(Kind kind, std::string text) {
    PdfError e(kind);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  std::size_t pos_ = 0;
  std::string text_;
  const char* expected_ = "";
  const char* got_ = "";
  std::error_code io_;
};

template <typename T>
using Result = std::expected<T, PdfError>;

// A path as error texts show it, quoted and escaped as Python writes a str (control characters,
// quotes, backslashes), so that every name reads unambiguously on one line.
std::string quote_path(std::string_view path);

inline std::unexpected<PdfError> fail(PdfError e) { return std::unexpected<PdfError>(std::move(e)); }

}  // namespace quarnel

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise
// yields the value. Keeps the happy path flat.
#define QUARNEL_TRY(expr)                                              \
  ({                                                                   \
    auto&& quarnel_try_result_ = (expr);                               \
    if (!quarnel_try_result_)                                          \
      return ::std::unexpected(std::move(quarnel_try_result_).error()); \
    std::move(*quarnel_try_result_);                                   \
  })

#define QUARNEL_TRY_VOID(expr)                                         \
  do {                                                                 \
    auto&& quarnel_try_result_ = (expr);                               \
    if (!quarnel_try_result_)                                          \
      return ::std::unexpected(std::move(quarnel_try_result_).error()); \
  } while (0)
