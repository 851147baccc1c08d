// CCITT Group 4 fax decoding (ITU-T T.6, with the T.4 uncompressed-mode extension): a streaming
// parser that turns code bits into pixel lines against a reference line, and a decoder that
// packs every finished line into bytes. Both may be fed in pieces; a code word cut by the end of
// one piece resumes with the next.
//
// Lenient: invalid bit sequences are dropped and decoding goes on; pixels are never written
// outside the current line. Hostile input: a parser stops decoding (the rest of its input is
// ignored) once its finished lines reach limits::kMaxFaxPixels pixels or its searching and
// filling reach limits::kMaxFaxWork pixel visits; the width is at most limits::kMaxFaxWidth.
//
// The four code trees are process-wide, built once on first use and read-only afterwards. A
// parser or decoder belongs to one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

namespace ccitt {

enum class ModeKind : std::uint8_t { Vertical, Horizontal, Pass, Uncompressed, Extension, Eofb };

struct Mode {
  ModeKind kind = ModeKind::Eofb;
  std::int32_t value = 0;  // the offset of Vertical, the number of Extension
};

struct HuffValue {
  enum class Kind : std::uint8_t { Int, Mode, Uncompressed };
  Kind kind = Kind::Int;
  std::int32_t run = 0;  // Int: a run length
  Mode mode;             // Mode
  std::string text;      // Uncompressed: pixels, or "T" + next colour + pixels
};

// A node of a code tree: Empty, a Branch with a child per bit, or a Leaf.
struct HuffNode {
  enum class Kind : std::uint8_t { Empty, Branch, Leaf };
  Kind kind = Kind::Empty;
  std::unique_ptr<HuffNode> child[2];
  HuffValue value;

  // Adds `value` under `code` (a text of '0' and '1'). Meeting a Leaf on the way is a broken
  // table: only the built-in tables are ever added, and they never do.
  void add(HuffValue value, std::string_view code);
};

const HuffNode& mode_tree();
const HuffNode& white_tree();
const HuffNode& black_tree();
const HuffNode& uncompressed_tree();

}  // namespace ccitt

class CCITTG4Parser {
 public:
  static constexpr std::int8_t kWhite = 1;
  static constexpr std::int8_t kBlack = 0;

  enum class ParseState : std::uint8_t { Mode = 0, Horiz1 = 1, Horiz2 = 2, Uncompressed = 3 };
  enum class ParseResult : std::uint8_t { Continue, Eofb, ByteSkip, InvalidData };

  struct CompletedLine {
    std::uint64_t y = 0;
    std::vector<std::int8_t> bits;
  };

  // Receives finished lines in place of `completed_lines` (the decoder packs them at once).
  class LineSink {
   public:
    virtual void line(std::uint64_t y, std::span<const std::int8_t> bits) = 0;

   protected:
    ~LineSink() = default;
  };

  // InvalidArgument "fax line width too large" past limits::kMaxFaxWidth.
  static Result<CCITTG4Parser> create(std::uint64_t width, bool bytealign);

  void reset();
  void reset_line();
  void flush_line();
  // Decodes the bytes, most significant bit first; returns after an end-of-block code.
  void feedbytes(std::span<const std::uint8_t> data, LineSink* sink = nullptr);

  void do_vertical(std::int32_t dx);
  void do_pass();
  void do_horizontal(std::uint64_t n1, std::uint64_t n2);
  void do_uncompressed(std::string_view bits);

  // The pixels before `curpos` as '0'/'1' (non-zero cells are '1'); "" while curpos is -1.
  std::string get_bits() const;
  void set_curline(std::vector<std::int8_t> bits) { curline_ = std::move(bits); }
  const std::vector<std::int8_t>& curline() const { return curline_; }
  const std::vector<std::int8_t>& refline() const { return refline_; }
  std::int64_t curpos() const { return curpos_; }
  void set_curpos(std::int64_t v) { curpos_ = v; }
  std::int8_t color() const { return color_; }
  void set_color(std::int8_t v) { color_ = v; }
  std::uint64_t width() const { return width_; }
  bool bytealign() const { return bytealign_; }
  std::uint64_t y() const { return y_; }
  ParseState state() const { return state_; }
  std::vector<CompletedLine> take_completed_lines() { return std::exchange(completed_lines_, {}); }

  // Hostile-input accounting (tests count work with these).
  std::uint64_t work() const { return work_; }
  std::uint64_t pixels_out() const { return pixels_out_; }
  bool stopped() const { return stopped_; }

 private:
  CCITTG4Parser(std::uint64_t width, bool bytealign);

  ParseResult parse_bit(int bit);
  ParseResult act(const ccitt::HuffValue& v);
  std::uint64_t find_b1();
  std::uint64_t find_b2(std::uint64_t b1);
  // Writes `c` into [from, to) of the current line, clipped to it.
  void fill(std::uint64_t from, std::uint64_t to, std::int8_t c);
  std::uint64_t start_pos() const { return curpos_ < 0 ? 0 : static_cast<std::uint64_t>(curpos_); }
  void count_work(std::uint64_t n);

  std::uint64_t width_ = 0;
  bool bytealign_ = false;
  std::vector<std::int8_t> curline_;
  std::vector<std::int8_t> refline_;
  std::int64_t curpos_ = -1;
  std::int8_t color_ = kWhite;
  std::uint64_t y_ = 0;
  ParseState state_ = ParseState::Mode;
  const ccitt::HuffNode* huff_state_ = nullptr;
  std::uint64_t n1_ = 0;
  std::uint64_t n2_ = 0;
  std::vector<CompletedLine> completed_lines_;
  LineSink* sink_ = nullptr;  // set only inside feedbytes
  std::uint64_t work_ = 0;
  std::uint64_t pixels_out_ = 0;
  bool stopped_ = false;
};

class CCITTFaxDecoder {
 public:
  static Result<CCITTFaxDecoder> create(std::uint64_t width, bool bytealign, bool reversed);

  void feedbytes(std::span<const std::uint8_t> data);
  // Packs one line, most significant bit first; white (1) is a 1 bit unless `reversed`.
  void output_line(std::uint64_t y, std::span<const std::int8_t> bits);
  std::vector<std::uint8_t> close() const { return buf_; }
  const std::vector<std::uint8_t>& buffer() const { return buf_; }
  CCITTG4Parser& parser() { return parser_; }
  bool reversed() const { return reversed_; }

 private:
  CCITTFaxDecoder(CCITTG4Parser parser, bool reversed)
      : parser_(std::move(parser)), reversed_(reversed) {}
  CCITTG4Parser parser_;
  bool reversed_ = false;
  std::vector<std::uint8_t> buf_;
};

}  // namespace quarnel
