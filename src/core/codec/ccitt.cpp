/*
 * Decodes fax code bits into lines of pixels and packs them into bytes. feedbytes hands single
 * bits to parse_bit, which walks a code tree; at a leaf, act runs the coding step for the current
 * state, chooses the next tree and calls flush_line where a step may have finished a line. A
 * finished line goes to the sink or the completed list, then becomes the reference line that
 * find_b1 and find_b2 search for the next one. Tree position, state and line position are members,
 * so decoding can pause between any two bits. Work and pixel counters raise stopped_, which ends
 * feeding.
 */
#include "codec/ccitt.hpp"

#include <algorithm>

#include "limits.hpp"

namespace quarnel {

using ccitt::HuffNode;
using ccitt::HuffValue;
using ccitt::ModeKind;

namespace {
constexpr std::uint64_t kLineRecordCost = 64;
}  // namespace

CCITTG4Parser::CCITTG4Parser(std::uint64_t width, bool bytealign)
    : width_(width),
      bytealign_(bytealign),
      curline_(width, kWhite),
      refline_(width, kWhite) {
  reset();
}

Result<CCITTG4Parser> CCITTG4Parser::create(std::uint64_t width, bool bytealign) {
  // Checked before the constructor allocates two lines of this width.
  if (width > limits::kMaxFaxWidth) return fail(PdfError::invalid_argument("fax line width too large"));
  return CCITTG4Parser(width, bytealign);
}

void CCITTG4Parser::reset() {
  // A reset starts a new image: its budgets start again with it, or a long-lived parser would
  // stop for good once the images fed to it add up to the limit.
  work_ = 0;
  pixels_out_ = 0;
  stopped_ = false;
  y_ = 0;
  // Blanked before reset_line, which copies it to the reference line: the first line of an image
  // is coded against an all-white one.
  curline_.assign(width_, kWhite);
  reset_line();
  state_ = ParseState::Mode;
  huff_state_ = &ccitt::mode_tree();
  completed_lines_.clear();
}

void CCITTG4Parser::reset_line() {
  count_work(curline_.size() + width_);
  // Copies the finished line before the next statement blanks it.
  refline_ = curline_;
  curline_.assign(width_, kWhite);
  curpos_ = -1;
  color_ = kWhite;
}

void CCITTG4Parser::count_work(std::uint64_t n) {
  work_ += n;
  // Only raises the flag. The step in progress runs to its end, and feedbytes tests the flag
  // before the next bit.
  if (work_ >= limits::kMaxFaxWork) stopped_ = true;
}

void CCITTG4Parser::flush_line() {
  // A line is finished once the position reaches the width. At width 0, position 0 is enough, but
  // -1 is not.
  if (curpos_ < 0 || static_cast<std::uint64_t>(curpos_) < width_) return;
  // A line also costs its record, so narrow lines (a width of 0 even) are not free.
  pixels_out_ += curline_.size() + kLineRecordCost;
  // The line that crosses the limit is dropped, not delivered.
  if (pixels_out_ > limits::kMaxFaxPixels) {
    stopped_ = true;
    return;
  }
  if (sink_ != nullptr) {
    sink_->line(y_, curline_);
  } else {
    completed_lines_.push_back(CompletedLine{y_, curline_});
  }
  ++y_;
  reset_line();
}

// b1: the first changing element on the reference line right of a0 whose colour is opposite to
// the current colour. Positions left of 0 can never qualify, so the search starts at 0 at the
// earliest (a Python caller may set any position).
std::uint64_t CCITTG4Parser::find_b1() {
  const std::uint64_t n = refline_.size();
  std::uint64_t x = 0;
  if (curpos_ >= 0) x = static_cast<std::uint64_t>(curpos_) >= n ? n : static_cast<std::uint64_t>(curpos_) + 1;
  const std::uint64_t start = x;
  for (; x < n; ++x) {
    // The pixel left of the line counts as white, so a black first pixel is a change only while
    // the current colour is white.
    if (x == 0) {
      if (color_ == kWhite && refline_[0] != kWhite) break;
    } else if (refline_[x - 1] == color_ && refline_[x] != color_) {
      break;
    }
  }
  // The extra 1 makes a search that ends at once cost something too.
  count_work(x - start + 1);
  return x;
}

// Finds the next change after b1, back to the current colour. With white current, a reference line
// of 1 1 0 0 1 and the position at -1, b1 is 2 and b2 is 4.
std::uint64_t CCITTG4Parser::find_b2(std::uint64_t b1) {
  const std::uint64_t n = refline_.size();
  std::uint64_t x = b1;
  for (; x < n; ++x) {
    if (x == 0) {
      if (color_ == kBlack && refline_[0] == kBlack) break;
    } else if (refline_[x - 1] != color_ && refline_[x] == color_) {
      break;
    }
  }
  count_work(x - b1 + 1);
  return x;
}

void CCITTG4Parser::fill(std::uint64_t from, std::uint64_t to, std::int8_t c) {
  to = std::min<std::uint64_t>(to, curline_.size());
  if (from >= to) return;
  std::fill(curline_.begin() + static_cast<std::ptrdiff_t>(from),
            curline_.begin() + static_cast<std::ptrdiff_t>(to), c);
  count_work(to - from);
}

void CCITTG4Parser::do_vertical(std::int32_t dx) {
  const std::uint64_t b1 = find_b1();
  // Capping b1 keeps the signed addition from overflowing.
  const std::int64_t sum = static_cast<std::int64_t>(std::min<std::uint64_t>(b1, INT64_MAX / 2)) + dx;
  // A position right of the line, or a negative one, is the end of the line.
  const std::uint64_t x1 = (sum < 0 || static_cast<std::uint64_t>(sum) > width_)
                               ? width_
                               : static_cast<std::uint64_t>(sum);
  const std::uint64_t x0 = start_pos();
  if (x0 <= x1) {
    fill(x0, x1, color_);
  } else {
    // A negative offset can put the new position left of the old one. From position 5 with b1 = 6
    // and dx = -3, pixels 3 and 4 are repainted and the position goes back to 3.
    fill(x1, x0, color_);
  }
  curpos_ = static_cast<std::int64_t>(x1);
  color_ = static_cast<std::int8_t>(1 - color_);
}

void CCITTG4Parser::do_pass() {
  const std::uint64_t b1 = find_b1();
  const std::uint64_t b2 = find_b2(b1);
  fill(start_pos(), b2, color_);
  // The colour is kept, because the run goes on beyond b2.
  curpos_ = static_cast<std::int64_t>(b2);
}

void CCITTG4Parser::do_horizontal(std::uint64_t n1, std::uint64_t n2) {
  std::uint64_t x = start_pos();
  const std::uint64_t len = curline_.size();
  // Clipping the run to the space left also rules out overflow in the addition. With width 10 and
  // position 4, runs of 3 and 9 fill 4 to 6 and 7 to 9, and the position ends at 10.
  const std::uint64_t end1 = x >= len ? x : x + std::min(n1, len - x);
  fill(x, end1, color_);
  x = end1;
  const std::uint64_t end2 = x >= len ? x : x + std::min(n2, len - x);
  fill(x, end2, static_cast<std::int8_t>(1 - color_));
  x = end2;
  curpos_ = static_cast<std::int64_t>(x);
}

// Uncompressed pixels entered before the first pixel of a line go from position 0, where every
// other coding step starts such a line.
void CCITTG4Parser::do_uncompressed(std::string_view bits) {
  for (char c : bits) {
    if (curpos_ < 0) curpos_ = 0;
    // Pixels past the end of the line are skipped.
    if (static_cast<std::uint64_t>(curpos_) >= curline_.size()) continue;
    curline_[static_cast<std::size_t>(curpos_)] = c == '1' ? kWhite : kBlack;
    ++curpos_;
    count_work(1);
    // Called for each pixel, since one code's pixels may cross a line end; the rest then start the
    // next line.
    flush_line();
  }
}

std::string CCITTG4Parser::get_bits() const {
  if (curpos_ <= 0) return {};
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(curpos_), curline_.size());
  std::string out(n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    if (curline_[i] != 0) out[i] = '1';
  }
  return out;
}

CCITTG4Parser::ParseResult CCITTG4Parser::act(const HuffValue& v) {
  switch (state_) {
    case ParseState::Mode: {
      if (v.kind != HuffValue::Kind::Mode) return ParseResult::InvalidData;
      switch (v.mode.kind) {
        case ModeKind::Vertical:
          do_vertical(v.mode.value);
          // Must follow do_vertical: when the line is finished, its reset to white overrides the
          // colour flip made there.
          flush_line();
          huff_state_ = &ccitt::mode_tree();
          return ParseResult::Continue;
        case ModeKind::Horizontal:
          n1_ = 0;
          state_ = ParseState::Horiz1;
          huff_state_ = color_ == kWhite ? &ccitt::white_tree() : &ccitt::black_tree();
          return ParseResult::Continue;
        case ModeKind::Pass:
          do_pass();
          flush_line();
          huff_state_ = &ccitt::mode_tree();
          return ParseResult::Continue;
        case ModeKind::Uncompressed:
          state_ = ParseState::Uncompressed;
          huff_state_ = &ccitt::uncompressed_tree();
          return ParseResult::Continue;
        case ModeKind::Extension:
          // The following bits are read from the node that held this code.
          return ParseResult::Continue;
        case ModeKind::Eofb:
          return ParseResult::Eofb;
      }
      return ParseResult::InvalidData;
    }
    case ParseState::Horiz1: {
      if (v.kind != HuffValue::Kind::Int) return ParseResult::InvalidData;
      n1_ += static_cast<std::uint64_t>(v.run);
      // Lengths of 64 and more are partial and wait for another code of the same colour; one below
      // 64 ends the run. Codes 128 and 5 make a run of 133, and only the 5 switches to the second
      // run.
      if (v.run < 64) {
        n2_ = 0;
        color_ = static_cast<std::int8_t>(1 - color_);
        state_ = ParseState::Horiz2;
      }
      huff_state_ = color_ == kWhite ? &ccitt::white_tree() : &ccitt::black_tree();
      return ParseResult::Continue;
    }
    case ParseState::Horiz2: {
      if (v.kind != HuffValue::Kind::Int) return ParseResult::InvalidData;
      n2_ += static_cast<std::uint64_t>(v.run);
      if (v.run >= 64) {
        huff_state_ = color_ == kWhite ? &ccitt::white_tree() : &ccitt::black_tree();
        return ParseResult::Continue;
      }
      // This second flip restores the colour of the first run, which do_horizontal expects to find
      // in color_.
      color_ = static_cast<std::int8_t>(1 - color_);
      state_ = ParseState::Mode;
      do_horizontal(n1_, n2_);
      flush_line();
      huff_state_ = &ccitt::mode_tree();
      return ParseResult::Continue;
    }
    case ParseState::Uncompressed: {
      if (v.kind != HuffValue::Kind::Uncompressed) return ParseResult::InvalidData;
      if (!v.text.empty() && v.text[0] == 'T') {
        state_ = ParseState::Mode;
        // For example, "T100" leaves uncompressed mode, makes the next colour white (1) and adds
        // two black pixels.
        color_ = static_cast<std::int8_t>(v.text[1] - '0');
        do_uncompressed(std::string_view(v.text).substr(2));
        huff_state_ = &ccitt::mode_tree();
      } else {
        do_uncompressed(v.text);
        huff_state_ = &ccitt::uncompressed_tree();
      }
      return ParseResult::Continue;
    }
  }
  return ParseResult::InvalidData;
}

CCITTG4Parser::ParseResult CCITTG4Parser::parse_bit(int bit) {
  const HuffNode* child = huff_state_->child[bit].get();
  // huff_state_ does not move here, so the bad bit is dropped and the next one is tried from the
  // same node.
  if (child == nullptr || child->kind == HuffNode::Kind::Empty) return ParseResult::InvalidData;
  if (child->kind == HuffNode::Kind::Branch) {
    huff_state_ = child;
    return ParseResult::Continue;
  }
  return act(child->value);
}

void CCITTG4Parser::feedbytes(std::span<const std::uint8_t> data, LineSink* sink) {
  // Cleared again on each way out, because the sink may be a local object of the caller, as the
  // decoder's Packer is.
  sink_ = sink;
  for (std::uint8_t byte : data) {
    for (int shift = 7; shift >= 0; --shift) {
      if (stopped_) {
        sink_ = nullptr;
        return;
      }
      if (parse_bit((byte >> shift) & 1) == ParseResult::Eofb) {
        sink_ = nullptr;
        return;
      }
    }
  }
  sink_ = nullptr;
}

Result<CCITTFaxDecoder> CCITTFaxDecoder::create(std::uint64_t width, bool bytealign,
                                                bool reversed) {
  CCITTG4Parser parser = QUARNEL_TRY(CCITTG4Parser::create(width, bytealign));
  return CCITTFaxDecoder(std::move(parser), reversed);
}

void CCITTFaxDecoder::feedbytes(std::span<const std::uint8_t> data) {
  struct Packer final : CCITTG4Parser::LineSink {
    CCITTFaxDecoder* self;
    explicit Packer(CCITTFaxDecoder* d) : self(d) {}
    void line(std::uint64_t y, std::span<const std::int8_t> bits) override {
      self->output_line(y, bits);
    }
  } packer(this);
  // Lines finished by the parser's own steps before this call (never by feeding) come first.
  for (auto& line : parser_.take_completed_lines()) output_line(line.y, line.bits);
  parser_.feedbytes(data, &packer);
}

void CCITTFaxDecoder::output_line(std::uint64_t, std::span<const std::int8_t> bits) {
  const std::size_t start = buf_.size();
  // Each line starts on a new byte: 10 pixels take 2 bytes, and the 6 unused bits stay 0 even when
  // reversed.
  buf_.resize(start + (bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const int v = reversed_ ? 1 - bits[i] : bits[i];
    // Pixel 9 lands in the line's second byte under mask 0x40.
    if (v != 0) buf_[start + i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
}

}  // namespace quarnel
