// A form XObject's content as one page reads it: the operators and inline images read so far,
// each with its operands, and the reader of the rest while some is left. A form drawn many
// times on a page is decoded and read once; each later draw runs the steps kept here, so a
// form's bytes cost a page once and each draw costs the operators it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "interp/content_parser.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

class FormProgram {
 public:
  enum class StepKind : std::uint8_t { Operator, InlineImage };
  // One step as it runs: an operator, or an inline image whose dictionary's tokens are the
  // operands, the root operands [first, end) of `tape`. Borrowed: valid until the program
  // reads or keeps another step.
  struct Step {
    StepKind kind = StepKind::Operator;
    KeywordTag tag = KeywordTag::Unknown;
    const OperandTape* tape = nullptr;
    std::size_t first = 0, end = 0;
    std::span<const std::uint8_t> image;  // an inline image's data
  };

  // A program of content that could not be decoded: it draws nothing.
  FormProgram() = default;
  // Reads `content`; `lookup` gives the components of a colour space named by an inline image
  // (the form's resources at the time it is read).
  FormProgram(PdfBytes content, PDFContentParser::ColorSpaceLookup lookup);

  bool failed() const { return failed_; }
  std::uint64_t content_size() const { return content_size_; }
  // Steps kept, from the content's start; each is run again as `step(i)`.
  std::size_t kept() const { return steps_.size(); }
  Step step(std::size_t i) const;
  // Whether some of the content is left to read.
  bool reading() const { return parser_ != nullptr; }
  // Whether the steps kept are all those read: once one step is run without being kept, later
  // draws cannot run the program and it is let go after the draw reading it.
  bool whole() const { return whole_; }
  // For a program read apart from the page's kept ones: every step runs from the reader.
  void keep_nothing() { whole_ = false; }

  // Reads the next step, pending until `keep` or the next read; false at the end of the
  // content, where the reader and the content are let go. `lexed` grows by the bytes read.
  bool read(std::uint64_t* lexed);
  // What keeping the pending step costs in bytes.
  std::uint64_t pending_cost() const;
  // Keeps the pending step, as step kept() - 1.
  void keep();
  // The pending step as the reader holds it, without keeping it (and no later step): the data
  // of an inline image can be taken from `pending_image()`.
  Step pending();
  std::vector<std::uint8_t>& pending_image() { return parser_->inline_image_data(); }
  // Bytes held by the steps kept.
  std::uint64_t kept_bytes() const { return kept_bytes_; }

 private:
  struct Kept {
    std::uint32_t roots_end;  // roots of this step end here; they start where the last ended
    std::uint32_t image;      // index in images_, for an inline image
    KeywordTag tag;
    StepKind kind;
  };
  struct ImageData {
    std::size_t off, len;  // in image_bytes_
  };

  std::unique_ptr<PDFContentParser> parser_;
  PDFContentParser::Step pending_ = PDFContentParser::Step::End;
  std::uint64_t lexed_so_far_ = 0;
  std::uint64_t content_size_ = 0;
  bool failed_ = true;
  bool whole_ = true;
  std::vector<Kept> steps_;
  OperandTape tape_;  // the kept steps' operands, their roots in step order
  std::vector<ImageData> images_;
  std::vector<std::uint8_t> image_bytes_;
  std::uint64_t kept_bytes_ = 0;
  // The pending step's cost, worked out once for the budget's check and for keeping it.
  mutable bool cost_known_ = false;
  mutable bool pending_fills_ = false;
  mutable std::uint64_t pending_cost_ = 0;

  static constexpr std::uint64_t kReservedSteps = 64;
  std::uint64_t cost_of_pending(bool fills) const;
  void reserve_for_content();
};

}  // namespace quarnel
